// INT 21h 4Eh / 4Fh: find first and find next.
//
// Directory order is a deterministic stand-in for the FAT slot order: the
// volume label (root, when asked for), "." and ".." (outside the root), then
// the entries by upper-case name.
//
// The search state lives in the caller's record (DosFindData::reserved), as
// DOS keeps it in the DTA: a serial number naming the listing that find first
// made, the folder (its id in the machine's table of host folders), the
// position, the pattern and the mask, and the last name returned. The
// listings themselves sit in a small cache (most recently used first), so
// nested searches cost one cache slot each, and a search that is left
// unfinished costs nothing but its slot until it is pushed out.
//
// A search sees its folder as it is at each find next, as DOS does, which
// reads the directory's slots afresh: a name removed before the search
// reaches it is not returned, one added after the search's place is, and an
// entry shows its size and attributes as they are when it is returned. The
// listing is not read again for that: the names the layer changed in the
// folder since the listing was made (its log, see HostFolder) are marked in
// it, and only those are looked up again, when the search reaches them. A
// listing that was pushed out of the cache, or whose folder changed more
// than its log holds, is read again whole, and the search goes on after the
// last name it returned.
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
  uint32_t dirId;     // the folder's id
  uint32_t next;
  uint8_t mask;
  uint8_t drive;
  uint8_t isRoot;
  char fcb[11];
  uint8_t lastRank;
  char lastName[13];
};
static_assert(sizeof(SearchState) <= sizeof(DosFindData::reserved));

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

// The local time of a file date. A day whose first and last seconds have the
// same offset from UTC has that offset all day, so the offset is asked of
// the C library once per day met (a small cache) and the fields computed
// from it; a day on which the offset changes asks for every date.
bool LocalTime(time_t when, struct tm* t) {
  int64_t day = FloorDiv(when, 86400);
  Machine::DayOffset& slot = M().dayOffsets[day & 15];
  if (slot.day != day) {
    time_t first = static_cast<time_t>(day * 86400), last = first + 86399;
    struct tm a, b;
    if (localtime_r(&first, &a) == nullptr || localtime_r(&last, &b) == nullptr) return false;
    if (a.tm_gmtoff != b.tm_gmtoff) return localtime_r(&when, t) != nullptr;
    slot.day = day;
    slot.offset = a.tm_gmtoff;
  }
  int64_t local = static_cast<int64_t>(when) + slot.offset;
  int64_t days = FloorDiv(local, 86400);
  int64_t seconds = local - days * 86400;
  // The civil date of a day count from 1970-01-01, in 400-year eras of
  // 146,097 days counted from 0000-03-01.
  days += 719468;
  int64_t era = FloorDiv(days, 146097);
  int64_t dayOfEra = days - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  t->tm_year = static_cast<int>(year - 1900);
  t->tm_mon = static_cast<int>(month - 1);
  t->tm_mday = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
  t->tm_hour = static_cast<int>(seconds / 3600);
  t->tm_min = static_cast<int>(seconds / 60 % 60);
  t->tm_sec = static_cast<int>(seconds % 60);
  return true;
}

void PackDate(time_t when, uint16_t* time, uint16_t* date) {
  // Files written together share their second: the last one is kept.
  Machine::LastDate& last = M().lastDate;
  if (last.valid && last.when == when) {
    *time = last.time;
    *date = last.date;
    return;
  }
  struct tm t;
  if (!LocalTime(when, &t) || t.tm_year < 80) {   // DOS dates start in 1980
    *time = 0;
    *date = (1 << 5) | 1;
  } else {
    if (t.tm_year > 80 + 127) t.tm_year = 80 + 127;
    *time = static_cast<uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    *date = static_cast<uint16_t>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
  }
  last = Machine::LastDate{true, when, *time, *date};
}

FindEntry MakeEntry(uint8_t rank, const char* name, uint8_t attributes,
                    const struct stat& st) {
  FindEntry e{};
  e.rank = rank;
  memcpy(e.name, name, strnlen(name, sizeof e.name - 1));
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

// An entry that is not a host entry of the folder (the label, "." and
// "..": no size), dated as the folder.
FindEntry FolderEntry(uint8_t rank, const char* name, uint8_t attributes, const HostFolder& f) {
  FindEntry e{};
  e.rank = rank;
  memcpy(e.name, name, strnlen(name, sizeof e.name - 1));
  e.attributes = attributes;
  e.time = f.time;
  e.date = f.date;
  return e;
}

// The volume label, spelled in the DTA as a name with a dot after 8.
void AddLabel(const std::string& label, const char fcb[11], const HostFolder& root,
              std::vector<FindEntry>* out) {
  char labelFcb[11];
  memset(labelFcb, ' ', 11);
  memcpy(labelFcb, label.data(), std::min<size_t>(label.size(), 11));
  if (!FcbMatch(fcb, labelFcb)) return;
  std::string name = label.size() > 8 ? label.substr(0, 8) + "." + label.substr(8) : label;
  out->push_back(FolderEntry(0, name.c_str(), ATTR_LABEL, root));
}

// The volume label (root, when the mask asks for it) and "." and ".."
// (outside the root, for a mask with the directory bit), which come first.
// They carry the folder's own date: the one its parent's listing showed,
// else statDir() is asked for the folder's stat, only when one is listed.
template <typename StatDir>
void AddSpecialEntries(const SearchState& s, StatDir&& statDir, std::vector<FindEntry>* out) {
  HostFolder& f = Folder(s.dirId);
  auto dated = [&] {
    if (!f.dated) {
      const struct stat* st = statDir();
      if (st == nullptr) return false;
      PackDate(st->st_mtime, &f.time, &f.date);
      f.dated = true;
    }
    return true;
  };
  const std::string& label = M().config.drives[s.drive].label;
  if (s.isRoot && (s.mask & ATTR_LABEL) && !label.empty() && dated())
    AddLabel(label, s.fcb, f, out);
  if (!s.isRoot && (s.mask & ATTR_DIRECTORY)) {
    static const char* const kDots[] = {".", ".."};
    for (uint8_t i = 0; i < 2; ++i) {
      char dots[11];
      ToFcb(kDots[i], dots);
      if (FcbMatch(s.fcb, dots) && dated())
        out->push_back(FolderEntry(static_cast<uint8_t>(1 + i), kDots[i], ATTR_DIRECTORY, f));
    }
  }
}

// The one entry of a pattern without wildcards: looked up, not listed.
void ListOneName(const SearchState& s, const std::string& hostDir, std::vector<FindEntry>* out) {
  struct stat dirSt;
  bool statted = false;
  AddSpecialEntries(s, [&]() -> const struct stat* {
    if (!statted && stat(hostDir.c_str(), &dirSt) != 0) return nullptr;
    statted = true;
    return &dirSt;
  }, out);
  std::string name = NameFromFcb(s.fcb);
  if (name.empty() || name[0] == '.') return;
  struct stat st;
  std::string host = LookupName(s.dirId, name, &st);
  if (host.empty()) return;
  uint8_t attributes = ReadAttributes(hostDir + "/" + host, S_ISDIR(st.st_mode));
  if (MaskAdmits(s.mask, attributes)) out->push_back(MakeEntry(3, name.c_str(), attributes, st));
}

// Every entry of the folder that the pattern and the mask admit, in order.
// With dosKey (the folder's key in the cache of resolved folders), the
// sub-directories met are entered there, so that a search of one of them
// resolves its path without a host call.
void BuildListing(const SearchState& s, const std::string* dosKey, std::vector<FindEntry>* out) {
  out->clear();
  const std::string& hostDir = Folder(s.dirId).hostPath;
  if (!HasWildcard(s.fcb)) return ListOneName(s, hostDir, out);
  DIR* dir = opendir(hostDir.c_str());
  if (dir == nullptr) return;
  int dirFd = dirfd(dir);
  struct stat dirSt;
  bool statted = false;
  AddSpecialEntries(s, [&]() -> const struct stat* {
    if (!statted && fstat(dirFd, &dirSt) != 0) return nullptr;
    statted = true;
    return &dirSt;
  }, out);
  // Each candidate keeps its host name, to choose among several spellings of
  // one DOS name: the bytewise smallest is the one the layer opens.
  // (One list for every listing, so that its room is made once.)
  struct Candidate {
    FindEntry entry;
    char host[13];
  };
  static std::vector<Candidate> found;
  found.clear();
  char entryFcb[11];
  while (struct dirent* d = readdir(dir)) {
    char dosName[13];
    if (!HostNameToDos(d->d_name, dosName)) continue;
    ToFcb(dosName, entryFcb);
    if (!FcbMatch(s.fcb, entryFcb)) continue;
    struct stat st;
    if (fstatat(dirFd, d->d_name, &st, 0) != 0) continue;   // a dangling link
    bool isDir = S_ISDIR(st.st_mode);
    uint8_t attributes = ReadAttributesAt(dirFd, hostDir, d->d_name, isDir);
    if (!MaskAdmits(s.mask, attributes)) continue;
    Candidate c;
    c.entry = MakeEntry(3, dosName, attributes, st);
    memcpy(c.host, d->d_name, strlen(d->d_name) + 1);   // as long as dosName
    found.push_back(c);
  }
  closedir(dir);
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    int order = strcmp(a.entry.name, b.entry.name);
    return order != 0 ? order < 0 : strcmp(a.host, b.host) < 0;
  });
  out->reserve(out->size() + found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    if (i > 0 && strcmp(found[i].entry.name, found[i - 1].entry.name) == 0) continue;
    const FindEntry& e = found[i].entry;
    out->push_back(e);
    if (dosKey == nullptr || !(e.attributes & ATTR_DIRECTORY)) continue;
    uint32_t sub = FolderId(hostDir + "/" + found[i].host);
    RememberFolder(*dosKey + "\\" + e.name, sub);
    HostFolder& f = Folder(sub);
    f.dated = true;
    f.time = e.time;
    f.date = e.date;
  }
}

// Reads again an entry whose name changed: false when it is gone or the
// mask no longer admits it.
bool RefreshEntry(const SearchState& s, FindEntry* e) {
  struct stat st;
  std::string host = LookupName(s.dirId, e->name, &st);
  if (host.empty()) return false;
  bool isDir = S_ISDIR(st.st_mode);
  uint8_t attributes = ReadAttributes(Folder(s.dirId).hostPath + "/" + host, isDir);
  if (!MaskAdmits(s.mask, attributes)) return false;
  *e = MakeEntry(3, e->name, attributes, st);
  return true;
}

// Marks in the listing the names changed in its folder since it was made:
// those it holds are read again when reached, those it lacks that the
// pattern admits are added, to be read when reached. False when the folder's
// log no longer reaches back to the listing.
bool CatchUp(const SearchState& s, FindListing* listing) {
  const HostFolder& folder = Folder(s.dirId);
  std::vector<FindEntry>& entries = listing->entries;
  bool complete = ChangesSince(folder, listing->version, [&](const char* name) {
    FindEntry key{};
    key.rank = 3;
    memcpy(key.name, name, sizeof key.name);
    auto it = std::lower_bound(entries.begin(), entries.end(), key, EntryBefore);
    if (it != entries.end() && it->rank == 3 && strcmp(it->name, name) == 0) {
      it->stale = 1;
      return;
    }
    char fcb[11];
    ToFcb(name, fcb);
    if (!FcbMatch(s.fcb, fcb)) return;
    key.stale = 1;
    entries.insert(it, key);
  });
  if (complete) listing->version = folder.version;
  return complete;
}

FindListing& StoreListing(Machine& m, uint32_t serial, uint32_t folder,
                          std::vector<FindEntry>&& entries) {
  while (m.findSlots.size() >= kCacheSlots) {
    m.findSlots.erase(m.findLru.back());
    m.findLru.pop_back();
  }
  m.findLru.push_front(serial);
  FindListing& listing = m.findSlots[serial];
  listing.entries = std::move(entries);
  listing.version = Folder(folder).version;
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

// The place after the last name returned.
uint32_t PlaceAfterLast(const SearchState& s, const std::vector<FindEntry>& entries) {
  FindEntry last{};
  last.rank = s.lastRank;
  memcpy(last.name, s.lastName, sizeof last.name);
  last.name[12] = 0;
  return static_cast<uint32_t>(
      std::upper_bound(entries.begin(), entries.end(), last, EntryBefore) - entries.begin());
}

}  // namespace
}  // namespace vpc::detail

using namespace vpc::detail;

uint16_t DosFindFirst(const char* pattern, uint8_t mask, DosFindData* record) {
  memset(record, 0, sizeof *record);
  DosPath path;
  if (uint16_t e = ParseDosPath(pattern, &path, true)) return e;
  if (uint16_t e = AccessDrive(path.drive)) return e;
  if (path.parts.empty() || path.trailingSlash) return DOSERR_NO_MORE_FILES;
  size_t depth = path.parts.size() - 1;
  std::string dosKey = FolderKey(path, depth);
  SearchState s{};
  if (uint16_t e = ResolveFolder(path, depth, dosKey, &s.dirId)) return e;

  Machine& m = M();
  s.magic = kMagic;
  s.serial = ++m.findSerial;
  s.mask = mask;
  s.drive = path.drive;
  s.isRoot = depth == 0;
  ToFcb(path.parts.back(), s.fcb);
  std::vector<FindEntry> entries;
  BuildListing(s, &dosKey, &entries);
  if (entries.empty()) return DOSERR_NO_MORE_FILES;
  FindListing& listing = StoreListing(m, s.serial, s.dirId, std::move(entries));
  FillRecord(listing.entries[0], &s, record);
  s.next = 1;
  memcpy(record->reserved, &s, sizeof s);
  return 0;
}

uint16_t DosFindNext(DosFindData* record) {
  SearchState s;
  memcpy(&s, record->reserved, sizeof s);
  Machine& m = M();
  if (s.magic != kMagic || s.dirId >= m.folders.size()) return DOSERR_NO_MORE_FILES;
  auto it = m.findSlots.find(s.serial);
  if (it == m.findSlots.end()) {
    std::vector<FindEntry> entries;
    BuildListing(s, nullptr, &entries);
    StoreListing(m, s.serial, s.dirId, std::move(entries));
    it = m.findSlots.find(s.serial);
    s.next = PlaceAfterLast(s, it->second.entries);
  } else {
    m.findLru.splice(m.findLru.begin(), m.findLru, it->second.lru);
    FindListing& listing = it->second;
    if (listing.version != Folder(s.dirId).version) {
      if (!CatchUp(s, &listing)) {
        BuildListing(s, nullptr, &listing.entries);
        listing.version = Folder(s.dirId).version;
      }
      s.next = PlaceAfterLast(s, listing.entries);
    }
  }
  std::vector<FindEntry>& entries = it->second.entries;
  while (s.next < entries.size()) {
    FindEntry& e = entries[s.next];
    if (e.stale && !RefreshEntry(s, &e)) {
      entries.erase(entries.begin() + s.next);
      continue;
    }
    FillRecord(e, &s, record);
    ++s.next;
    memcpy(record->reserved, &s, sizeof s);
    return 0;
  }
  DropListing(m, s.serial);
  return DOSERR_NO_MORE_FILES;
}
