// INT 21h 4Eh / 4Fh: find first and find next.
//
// Directory order is a deterministic stand-in for the FAT slot order: the
// volume label (root, when asked for), "." and ".." (outside the root), then
// the entries by upper-case name.
//
// The search state lives in the caller's record (DosFindData::reserved), as
// DOS keeps it in the DTA: a serial number naming the listing that find first
// made, the directory (an index into the machine's table of searched host
// folders), the position, the pattern and the mask, and the last name
// returned. The listings themselves sit in a small cache (most recently used
// first); a record whose listing has been dropped, or whose directory changed
// through the layer since, has it read again and goes on after the last name
// it returned. So nested searches cost one cache slot each, and a search that
// is left unfinished costs nothing but its slot until it is pushed out.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstring>

#include "platform/host/vpc_internal.h"

namespace vpc::detail {
namespace {

constexpr uint32_t kMagic = 0x46435056;   // "VPCF"
constexpr size_t kCacheSlots = 64;

struct SearchState {
  uint32_t magic;
  uint32_t serial;
  uint32_t dirId;
  uint32_t next;
  uint8_t mask;
  uint8_t drive;
  uint8_t isRoot;
  char fcb[11];
  uint8_t lastRank;
  char lastName[13];
};
static_assert(sizeof(SearchState) <= sizeof(DosFindData::reserved));

void PackDate(time_t when, uint16_t* time, uint16_t* date) {
  struct tm t;
  localtime_r(&when, &t);
  if (t.tm_year < 80) {   // DOS dates start in 1980
    *time = 0;
    *date = (1 << 5) | 1;
    return;
  }
  if (t.tm_year > 80 + 127) t.tm_year = 80 + 127;
  *time = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
  *date = static_cast<uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

FindEntry MakeEntry(uint8_t rank, const char* name, uint8_t attributes,
                    const struct stat& st) {
  FindEntry e{};
  e.rank = rank;
  snprintf(e.name, sizeof e.name, "%s", name);
  e.attributes = attributes;
  PackDate(st.st_mtime, &e.time, &e.date);
  e.size = (attributes & (ATTR_DIRECTORY | ATTR_LABEL)) ? 0
           : st.st_size > 0xFFFFFFFFll ? 0xFFFFFFFFu
                                       : static_cast<uint32_t>(st.st_size);
  return e;
}

// Hidden, system and directory entries only when their bits are in the mask.
bool MaskAdmits(uint8_t mask, uint8_t attributes) {
  return (attributes & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY) & ~mask) == 0;
}

bool EntryBefore(const FindEntry& a, const FindEntry& b) {
  if (a.rank != b.rank) return a.rank < b.rank;
  return strcmp(a.name, b.name) < 0;
}

bool HasWildcard(const char fcb[11]) { return memchr(fcb, '?', 11) != nullptr; }

std::string NameFromFcb(const char fcb[11]) {
  std::string base(fcb, 8), ext(fcb + 8, 3);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  return ext.empty() ? base : base + "." + ext;
}

void AddLabel(const std::string& label, const char fcb[11], const struct stat& rootSt,
              std::vector<FindEntry>* out) {
  char labelFcb[11];
  memset(labelFcb, ' ', 11);
  memcpy(labelFcb, label.data(), std::min<size_t>(label.size(), 11));
  if (!FcbMatch(fcb, labelFcb)) return;
  // The DTA spells an 11-character label as a name with a dot after 8.
  std::string name = label.size() > 8 ? label.substr(0, 8) + "." + label.substr(8) : label;
  out->push_back(MakeEntry(0, name.c_str(), ATTR_LABEL, rootSt));
}

// The volume label (root, when the mask asks for it) and "." and ".."
// (outside the root, for a mask with the directory bit), which come first.
void AddSpecialEntries(bool isRoot, uint8_t drive, const char fcb[11], uint8_t mask,
                       const struct stat& dirSt, std::vector<FindEntry>* out) {
  const std::string& label = M().config.drives[drive].label;
  if (isRoot && (mask & ATTR_LABEL) && !label.empty()) AddLabel(label, fcb, dirSt, out);
  if (!isRoot && (mask & ATTR_DIRECTORY)) {
    char dots[11];
    ToFcb(".", dots);
    if (FcbMatch(fcb, dots)) out->push_back(MakeEntry(1, ".", ATTR_DIRECTORY, dirSt));
    ToFcb("..", dots);
    if (FcbMatch(fcb, dots)) out->push_back(MakeEntry(2, "..", ATTR_DIRECTORY, dirSt));
  }
}

// Every entry of the directory that the pattern and the mask admit, in order.
void BuildListing(const std::string& hostDir, bool isRoot, uint8_t drive,
                  const char fcb[11], uint8_t mask, std::vector<FindEntry>* out) {
  out->clear();
  if (!HasWildcard(fcb)) {
    // One name: look it up instead of reading the whole directory.
    struct stat dirSt;
    if (stat(hostDir.c_str(), &dirSt) != 0) return;
    AddSpecialEntries(isRoot, drive, fcb, mask, dirSt, out);
    std::string name = NameFromFcb(fcb);
    if (name.empty() || name[0] == '.') return;
    struct stat st;
    std::string host = FindHostName(hostDir, name, &st);
    if (host.empty()) return;
    uint8_t attributes = ReadAttributes(hostDir + "/" + host, S_ISDIR(st.st_mode));
    if (MaskAdmits(mask, attributes)) out->push_back(MakeEntry(3, name.c_str(), attributes, st));
    return;
  }
  DIR* dir = opendir(hostDir.c_str());
  if (dir == nullptr) return;
  int dirFd = dirfd(dir);
  struct stat dirSt;
  if (fstat(dirFd, &dirSt) != 0) {
    closedir(dir);
    return;
  }
  AddSpecialEntries(isRoot, drive, fcb, mask, dirSt, out);
  // Each candidate keeps its host name, to choose among several spellings of
  // one DOS name: the bytewise smallest is the one the layer opens.
  struct Candidate {
    FindEntry entry;
    char host[13];
  };
  std::vector<Candidate> found;
  char entryFcb[11];
  while (struct dirent* d = readdir(dir)) {
    Candidate c;
    if (!HostNameToDos(d->d_name, c.entry.name)) continue;
    ToFcb(c.entry.name, entryFcb);
    if (!FcbMatch(fcb, entryFcb)) continue;
    struct stat st;
    if (fstatat(dirFd, d->d_name, &st, 0) != 0) continue;   // a dangling link
    bool isDir = S_ISDIR(st.st_mode);
    uint8_t attributes = ReadAttributesAt(dirFd, hostDir, d->d_name, isDir);
    if (!MaskAdmits(mask, attributes)) continue;
    c.entry = MakeEntry(3, c.entry.name, attributes, st);
    memcpy(c.host, d->d_name, strlen(d->d_name) + 1);
    found.push_back(c);
  }
  closedir(dir);
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    int order = strcmp(a.entry.name, b.entry.name);
    return order != 0 ? order < 0 : strcmp(a.host, b.host) < 0;
  });
  for (size_t i = 0; i < found.size(); ++i) {
    if (i > 0 && strcmp(found[i].entry.name, found[i - 1].entry.name) == 0) continue;
    out->push_back(found[i].entry);
  }
}

uint32_t InternDirectory(Machine& m, const std::string& hostDir) {
  auto it = m.findDirIds.find(hostDir);
  if (it != m.findDirIds.end()) return it->second;
  uint32_t id = static_cast<uint32_t>(m.findDirs.size());
  m.findDirs.push_back(hostDir);
  m.findDirIds.emplace(hostDir, id);
  return id;
}

FindListing& StoreListing(Machine& m, uint32_t serial, std::vector<FindEntry>&& entries) {
  while (m.findSlots.size() >= kCacheSlots) {
    m.findSlots.erase(m.findLru.back());
    m.findLru.pop_back();
  }
  m.findLru.push_front(serial);
  FindListing& listing = m.findSlots[serial];
  listing.entries = std::move(entries);
  listing.generation = m.generation;
  listing.lru = m.findLru.begin();
  return listing;
}

void DropListing(Machine& m, uint32_t serial) {
  auto it = m.findSlots.find(serial);
  if (it == m.findSlots.end()) return;
  m.findLru.erase(it->second.lru);
  m.findSlots.erase(it);
}

void FillRecord(const FindEntry& e, SearchState* s, DosFindData* record) {
  record->attributes = e.attributes;
  record->time = e.time;
  record->date = e.date;
  record->size = e.size;
  memcpy(record->name, e.name, sizeof record->name);
  s->lastRank = e.rank;
  memcpy(s->lastName, e.name, sizeof s->lastName);
}

}  // namespace
}  // namespace vpc::detail

using namespace vpc::detail;

uint16_t DosFindFirst(const char* pattern, uint8_t mask, DosFindData* record) {
  memset(record, 0, sizeof *record);
  DosPath path;
  if (uint16_t e = ParseDosPath(pattern, &path, true)) return e;
  if (path.parts.empty() || path.trailingSlash) {
    if (uint16_t e = AccessDrive(path.drive)) return e;
    return DOSERR_NO_MORE_FILES;
  }
  std::string last = path.parts.back();
  path.parts.pop_back();
  Resolved dir;
  if (uint16_t e = ResolvePath(path, &dir)) return e;
  if (!dir.exists || !dir.isDir) return DOSERR_PATH_NOT_FOUND;

  Machine& m = M();
  SearchState s{};
  s.magic = kMagic;
  s.serial = ++m.findSerial;
  s.dirId = InternDirectory(m, dir.hostPath);
  s.mask = mask;
  s.drive = path.drive;
  s.isRoot = path.parts.empty();
  ToFcb(last, s.fcb);
  std::vector<FindEntry> entries;
  BuildListing(dir.hostPath, s.isRoot, s.drive, s.fcb, mask, &entries);
  if (entries.empty()) return DOSERR_NO_MORE_FILES;
  FindListing& listing = StoreListing(m, s.serial, std::move(entries));
  FillRecord(listing.entries[0], &s, record);
  s.next = 1;
  memcpy(record->reserved, &s, sizeof s);
  return 0;
}

uint16_t DosFindNext(DosFindData* record) {
  SearchState s;
  memcpy(&s, record->reserved, sizeof s);
  Machine& m = M();
  if (s.magic != kMagic || s.dirId >= m.findDirs.size()) return DOSERR_NO_MORE_FILES;
  auto it = m.findSlots.find(s.serial);
  if (it == m.findSlots.end() || it->second.generation != m.generation) {
    // Read the directory again and go on after the last name returned.
    std::vector<FindEntry> entries;
    BuildListing(m.findDirs[s.dirId], s.isRoot, s.drive, s.fcb, s.mask, &entries);
    FindEntry last{};
    last.rank = s.lastRank;
    memcpy(last.name, s.lastName, sizeof last.name);
    last.name[12] = 0;
    s.next = static_cast<uint32_t>(
        std::upper_bound(entries.begin(), entries.end(), last, EntryBefore) - entries.begin());
    DropListing(m, s.serial);
    StoreListing(m, s.serial, std::move(entries));
    it = m.findSlots.find(s.serial);
  } else {
    m.findLru.splice(m.findLru.begin(), m.findLru, it->second.lru);
  }
  FindListing& listing = it->second;
  if (s.next >= listing.entries.size()) {
    DropListing(m, s.serial);
    return DOSERR_NO_MORE_FILES;
  }
  FillRecord(listing.entries[s.next], &s, record);
  ++s.next;
  memcpy(record->reserved, &s, sizeof s);
  return 0;
}
