// Pieces shared by the benchmarks that set a search of the virtual PC
// against a plain host walk of the same tree: the readdir reference walk,
// the storage floor, and the bare find first/next walk through the layer.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/name_rules.h"
#include "platform/pc.h"

namespace bench {

// The reference: a depth-first readdir walk of a host tree. visit(directory,
// entry) sees every entry but "." and ".." (directories before the walk goes
// into them) and returns true to end the whole walk; HostWalk then returns
// true. Entry types come from d_type, as a plain walk takes them.
template <typename Visit>
bool HostWalk(const std::string& directory, Visit&& visit) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return false;
  bool stop = false;
  while (!stop) {
    dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
      continue;
    stop = visit(directory, *entry);
    if (!stop && entry->d_type == DT_DIR)
      stop = HostWalk(directory + "/" + entry->d_name, visit);
  }
  closedir(dir);
  return stop;
}

// The storage floor of one DOS folder listing: what any program that shows
// a host folder as DOS sees it has to do. Read the folder, keep the names
// that are 8.3 names (upper-cased), stat each (size, date, type), read its
// user.DOSATTRIB relative to the open folder, and sort the names.
struct FloorEntry {
  char name[13];
  char host[13];
  bool isDir;
  uint32_t size;
  uint8_t attributes;
};

inline bool FloorDosName(const char* host, char out[13]) {
  size_t base = 0, ext = 0, n = 0;
  bool dot = false;
  for (const char* p = host; *p; ++p) {
    if (n >= 12) return false;
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '.') {
      if (dot || base == 0) return false;
      dot = true;
    } else {
      if (!isalnum(c) && strchr("!#$%&'()-@^_`{}~", c) == nullptr) return false;
      if (dot ? ++ext > 3 : ++base > 8) return false;
    }
    out[n++] = static_cast<char>(toupper(c));
  }
  if (base == 0 || (dot && ext == 0)) return false;
  out[n] = 0;
  return true;
}

inline uint8_t FloorAttributes(int dirFd, const char* name) {
  char text[32];
  struct {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
  } args = {reinterpret_cast<uintptr_t>(text), sizeof text - 1, 0};
#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif
  long n = syscall(SYS_getxattrat, dirFd, name, 0, "user.DOSATTRIB", &args, sizeof args);
  return n >= 3 ? static_cast<uint8_t>(strtoul(text + 2, nullptr, 16)) : 0x20;
}

// One folder at the floor, into out (sorted); false when it cannot be read.
inline bool FloorList(const std::string& directory, std::vector<FloorEntry>* out) {
  out->clear();
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return false;
  int fd = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    FloorEntry e;
    if (!FloorDosName(entry->d_name, e.name)) continue;
    struct stat st;
    if (fstatat(fd, entry->d_name, &st, 0) != 0) continue;
    e.isDir = S_ISDIR(st.st_mode);
    e.size = static_cast<uint32_t>(st.st_size);
    e.attributes = FloorAttributes(fd, entry->d_name);
    memcpy(e.host, entry->d_name, strlen(entry->d_name) + 1);
    out->push_back(e);
  }
  closedir(dir);
  std::sort(out->begin(), out->end(), [](const FloorEntry& a, const FloorEntry& b) {
    return strcmp(a.name, b.name) < 0;
  });
  return true;
}

// The floor of a whole tree, depth-first in DOS order: visit(directory,
// entry) sees every entry. Returns the number of entries.
template <typename Visit>
long FloorWalk(const std::string& directory, Visit&& visit) {
  std::vector<FloorEntry> entries;
  if (!FloorList(directory, &entries)) return 0;
  long count = 0;
  for (const FloorEntry& e : entries) {
    ++count;
    visit(directory, e);
    if (e.isDir) count += FloorWalk(directory + "/" + e.host, visit);
  }
  return count;
}

inline long FloorWalk(const std::string& directory) {
  return FloorWalk(directory, [](const std::string&, const FloorEntry&) {});
}

// The virtual PC's own cost: a depth-first walk through find first and next
// with every attribute in the mask, nothing done per entry but counting it.
// Returns the number of entries found. Runs inside Session::Run.
inline long LayerWalk(const char* pattern) {
  DosFindData entry;
  const uint8_t everyEntry = ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM |
                             ATTR_LABEL | ATTR_DIRECTORY | ATTR_ARCHIVE;
  if (DosFindFirst(pattern, everyEntry, &entry) != DOSERR_OK) return 0;
  long entries = 0;
  do {
    ++entries;
    if (!(entry.attributes & ATTR_DIRECTORY) || IsDotEntry(entry.name))
      continue;
    char sub[260];
    if (SubdirPattern(pattern, sub, entry.name)) entries += LayerWalk(sub);
  } while (DosFindNext(&entry) == DOSERR_OK);
  return entries;
}

}  // namespace bench
