// Pieces shared by the benchmarks that set a search of the virtual PC
// against a plain host walk of the same tree: the readdir reference walk and
// the bare find first/next walk through the layer.
#pragma once

#include <dirent.h>

#include <cstring>
#include <string>

#include "dos/name_rules.h"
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
