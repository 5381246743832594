// The DOS calls of the broken machine's whole repair, per database record,
// and the directory entries DOS reads to answer them. Every call that names
// a path (open, create, find, access, stat, attributes, delete, rename,
// make directory, stream open) is counted on its way into the virtual PC
// (the link wraps them, see bench/CMakeLists.txt), and so are the lookups
// that miss (the file or directory is not there).
//
// Entries scanned are counted as a FAT file system without a directory
// cache answers: every component of a path is a search of its directory
// from the first entry until the name is found, or through every entry up
// to the end (deleted ones included) when it is not there; a FindFirst
// reads up to its first match and a FindNext goes on from the last. The
// directories are kept here in the order of a FAT image written from the
// machine folder ("." and ".." first, then the names in upper case; the
// order the virtual PC lists them in), loaded when the run first touches
// them, and changed as the run changes them: a new name takes the first
// deleted slot or goes at the end, a deleted one leaves its slot behind, a
// renamed file takes a new slot before its old one is freed.
//
// Prints, for 240 and 2,400 kind-1 records (mkmachine --size), the calls,
// misses and entries scanned of the run and per record, and the difference
// between the two sizes per record added: what one more verified file
// costs. --log FILE writes every path call of the last size with its
// result and the entries it scanned, for finding out where they go.
//
//   bench_dos_calls [--log FILE] [SIZE...]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "driver/main_flow.h"
#include "mkmachine/machine.h"
#include "platform/host/vpc.h"
#include "platform/pc.h"

namespace fs = std::filesystem;

uint16_t RealFindFirst(const char* p, uint8_t m,
                       DosFindData* d) __asm__("__real__Z12DosFindFirstPKchP11DosFindData");
uint16_t RealFindNext(DosFindData* d) __asm__("__real__Z11DosFindNextP11DosFindData");

namespace {

struct Counts {
  long calls = 0;
  long misses = 0;
  long long scanned = 0;
};
Counts counted;
FILE* logFile = nullptr;
int depth = 0;  // a wrapped call made inside another is not the program's

bool Missing(uint16_t error) {
  return error == DOSERR_FILE_NOT_FOUND || error == DOSERR_PATH_NOT_FOUND ||
         error == DOSERR_NO_MORE_FILES;
}

// One directory as the FAT image holds it: its slots in order, a deleted
// one kept as an empty name.
using Slots = std::vector<std::string>;
std::map<std::string, Slots> directories;

std::string Canonical(const char* path) {
  char out[DOS_TRUENAME_SIZE];
  if (DosTruename(path, out) == DOSERR_OK) return out;
  std::string upper(path);
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

std::string Parent(const std::string& path) {
  size_t slash = path.rfind('\\');
  if (slash == std::string::npos) return path;
  if (slash == 2) return path.substr(0, 3);  // "C:\"
  return path.substr(0, slash);
}

std::string LastName(const std::string& path) {
  size_t slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The directory's slots, read through the layer's own search the first
// time (with the label, which the root of an image holds first).
Slots* Directory(const std::string& dir) {
  auto found = directories.find(dir);
  if (found != directories.end()) return &found->second;
  std::string pattern = dir + (dir.back() == '\\' ? "*.*" : "\\*.*");
  DosFindData data;
  uint8_t mask = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY | ATTR_ARCHIVE | ATTR_READONLY;
  if (dir.size() == 3) mask |= ATTR_LABEL;
  uint16_t error = RealFindFirst(pattern.c_str(), mask, &data);
  if (error == DOSERR_PATH_NOT_FOUND || error == DOSERR_INVALID_DRIVE) return nullptr;
  Slots& slots = directories[dir];
  for (; error == DOSERR_OK; error = RealFindNext(&data)) slots.push_back(data.name);
  return &slots;
}

// The slot of name in dir, or -1.
long SlotOf(const Slots& slots, const std::string& name) {
  for (size_t i = 0; i < slots.size(); ++i)
    if (slots[i] == name) return long(i);
  return -1;
}

// Searches of every directory on the way to path's last name, and of its
// own directory for that name; returns the entries read. The root of a
// drive is found without a search.
long ScanPath(const std::string& path) {
  if (path.size() < 3 || path[1] != ':' || path[2] != '\\') return 0;
  long scanned = 0;
  std::string dir = path.substr(0, 3);
  size_t at = 3;
  while (at < path.size()) {
    size_t end = path.find('\\', at);
    std::string name = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
    Slots* slots = Directory(dir);
    if (slots == nullptr) return scanned;
    long slot = SlotOf(*slots, name);
    scanned += slot < 0 ? long(slots->size()) : slot + 1;
    if (slot < 0 || end == std::string::npos) return scanned;
    dir = dir.size() == 3 ? dir + name : dir + "\\" + name;
    at = end + 1;
  }
  return scanned;
}

void AddName(const std::string& path) {
  Slots* slots = Directory(Parent(path));
  if (slots == nullptr || SlotOf(*slots, LastName(path)) >= 0) return;
  long free = SlotOf(*slots, "");
  if (free < 0)
    slots->push_back(LastName(path));
  else
    (*slots)[size_t(free)] = LastName(path);
}

void RemoveName(const std::string& path) {
  Slots* slots = Directory(Parent(path));
  if (slots == nullptr) return;
  long slot = SlotOf(*slots, LastName(path));
  if (slot >= 0) (*slots)[size_t(slot)].clear();
}

// The state of a search of the program's, by its record: the directory
// searched and the slot after the last entry it gave.
struct Search {
  std::string dir;
  long next = 0;
};
std::map<const DosFindData*, Search> searches;

void Note(const char* call, const std::string& path, uint16_t error, long scanned) {
  ++counted.calls;
  if (Missing(error)) ++counted.misses;
  counted.scanned += scanned;
  if (logFile != nullptr)
    std::fprintf(logFile, "%s %s %u %ld\n", call, path.c_str(), error, scanned);
}

// What a call that names one path costs before it runs (the path's
// directories are loaded as they were before the call changes them).
struct PathCall {
  const char* call;
  std::string path;
  long scanned = 0;
  bool counting;
  // A search names a pattern, not a name: its last component is scanned
  // by the search itself (below), so only the path is made.
  PathCall(const char* name, const char* raw, bool scan = true) : call(name), counting(depth == 0) {
    ++depth;
    if (!counting) return;
    path = Canonical(raw);
    scanned = scan ? ScanPath(path) : 0;
  }
  ~PathCall() { --depth; }
  uint16_t Done(uint16_t error) {
    if (counting) Note(call, path, error, scanned);
    return error;
  }
};

}  // namespace

// The wrapped calls: __real_ is the layer's own, __wrap_ what the program's
// code calls instead.
#define WRAPPED(ret, name, mangled, params)         \
  ret Real##name params __asm__("__real_" mangled); \
  ret Wrap##name params __asm__("__wrap_" mangled); \
  ret Wrap##name params

WRAPPED(uint16_t, Open, "_Z7DosOpenPKchPs", (const char* p, uint8_t m, int16_t* h)) {
  PathCall call("open", p);
  return call.Done(RealOpen(p, m, h));
}
WRAPPED(uint16_t, Create, "_Z9DosCreatePKchPs", (const char* p, uint8_t a, int16_t* h)) {
  PathCall call("create", p);
  uint16_t error = RealCreate(p, a, h);
  if (call.counting && error == DOSERR_OK) AddName(call.path);
  return call.Done(error);
}
WRAPPED(uint16_t, CreateNew, "_Z12DosCreateNewPKchPs", (const char* p, uint8_t a, int16_t* h)) {
  PathCall call("create-new", p);
  uint16_t error = RealCreateNew(p, a, h);
  if (call.counting && error == DOSERR_OK) AddName(call.path);
  return call.Done(error);
}
WRAPPED(uint16_t, MakeDirectory, "_Z16DosMakeDirectoryPKc", (const char* p)) {
  PathCall call("mkdir", p);
  uint16_t error = RealMakeDirectory(p);
  if (call.counting && error == DOSERR_OK) AddName(call.path);
  return call.Done(error);
}
WRAPPED(uint16_t, GetAttributes, "_Z16DosGetAttributesPKcPh", (const char* p, uint8_t* a)) {
  PathCall call("get-attributes", p);
  return call.Done(RealGetAttributes(p, a));
}
WRAPPED(uint16_t, SetAttributes, "_Z16DosSetAttributesPKch", (const char* p, uint8_t a)) {
  PathCall call("set-attributes", p);
  return call.Done(RealSetAttributes(p, a));
}
WRAPPED(uint16_t, Delete, "_Z9DosDeletePKc", (const char* p)) {
  PathCall call("delete", p);
  uint16_t error = RealDelete(p);
  if (call.counting && error == DOSERR_OK) RemoveName(call.path);
  return call.Done(error);
}
WRAPPED(uint16_t, Rename, "_Z9DosRenamePKcS0_", (const char* a, const char* b)) {
  PathCall call("rename", a);
  std::string to;
  if (call.counting) {
    to = Canonical(b);
    call.scanned += ScanPath(to);
  }
  uint16_t error = RealRename(a, b);
  if (call.counting && error == DOSERR_OK) {
    AddName(to);
    RemoveName(call.path);
  }
  return call.Done(error);
}
WRAPPED(int16_t, Access, "_Z8RtAccessPKc", (const char* p)) {
  PathCall call("access", p);
  int16_t result = RealAccess(p);
  call.Done(result == 0 ? DOSERR_OK : DOSERR_FILE_NOT_FOUND);
  return result;
}
WRAPPED(int16_t, Stat, "_Z6RtStatPKcP10RtStatInfo", (const char* p, RtStatInfo* i)) {
  PathCall call("stat", p);
  int16_t result = RealStat(p, i);
  call.Done(result == 0 ? DOSERR_OK : DOSERR_FILE_NOT_FOUND);
  return result;
}
WRAPPED(RtStream*, OpenStream, "_Z12RtOpenStreamPKcS0_", (const char* p, const char* mode)) {
  PathCall call("stream", p);
  RtStream* stream = RealOpenStream(p, mode);
  if (call.counting && stream != nullptr && mode[0] != 'r') AddName(call.path);
  call.Done(stream != nullptr ? uint16_t(DOSERR_OK) : RtErrno());
  return stream;
}

// A search: up to its first match from the start of the directory, or
// through all of it when nothing matches; the next ones go on from there.
WRAPPED(uint16_t, FindFirst, "_Z12DosFindFirstPKchP11DosFindData",
        (const char* p, uint8_t m, DosFindData* d)) {
  PathCall call("find", p, false);
  if (!call.counting) return RealFindFirst(p, m, d);
  // Every directory on the way; the pattern itself is matched below.
  call.scanned = ScanPath(Parent(call.path));
  uint16_t error = RealFindFirst(p, m, d);
  Search& search = searches[d];
  search.dir = Parent(call.path);
  search.next = 0;
  if (Slots* slots = Directory(search.dir)) {
    long slot = error == DOSERR_OK ? SlotOf(*slots, d->name) : long(slots->size()) - 1;
    if (slot < 0) slot = long(slots->size()) - 1;
    call.scanned += slot + 1;
    search.next = slot + 1;
  }
  return call.Done(error);
}

WRAPPED(uint16_t, FindNext, "_Z11DosFindNextP11DosFindData", (DosFindData * d)) {
  uint16_t error = RealFindNext(d);
  if (depth > 0) return error;
  auto found = searches.find(d);
  if (found == searches.end()) return error;
  Search& search = found->second;
  Slots* slots = Directory(search.dir);
  if (slots == nullptr) return error;
  long slot = long(slots->size()) - 1;
  if (error == DOSERR_OK) {
    for (size_t i = size_t(search.next); i < slots->size(); ++i)
      if ((*slots)[i] == d->name) {
        slot = long(i);
        break;
      }
  }
  long scanned = slot + 1 - search.next;
  if (scanned < 0) scanned = 0;
  search.next = slot + 1;
  counted.scanned += scanned;
  if (logFile != nullptr)
    std::fprintf(logFile, "next %s %u %ld\n", search.dir.c_str(), error, scanned);
  return error;
}

namespace {

Counts RepairAt(int size, const std::string& dir) {
  mkmachine::MachineOptions options;
  options.scenario = "broken";
  options.size = size;
  mkmachine::BuildMachine(dir, options);
  vpc::BootOptions boot;
  boot.machineDir = dir;
  boot.keysGiven = true;
  boot.keys = "{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}";
  std::string error;
  std::unique_ptr<vpc::Session> pc = vpc::Session::Boot(boot, &error);
  if (!pc) {
    std::fprintf(stderr, "bench_dos_calls: %s\n", error.c_str());
    std::exit(1);
  }
  counted = Counts();
  directories.clear();
  searches.clear();
  pc->RunProgram(RescueMain, {});
  return counted;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  const char* logPath = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc)
      logPath = argv[++i];
    else
      sizes.push_back(std::atoi(argv[i]));
  }
  if (sizes.empty()) sizes = {240, 2400};
  std::string root = (fs::temp_directory_path() / "bench-dos-calls-XXXXXX").string();
  if (mkdtemp(root.data()) == nullptr) return 1;
  std::vector<Counts> results;
  for (size_t s = 0; s < sizes.size(); ++s) {
    int size = sizes[s];
    if (logPath != nullptr && s + 1 == sizes.size()) logFile = std::fopen(logPath, "w");
    Counts c = RepairAt(size, root + "/m" + std::to_string(size));
    if (logFile != nullptr) std::fclose(logFile);
    logFile = nullptr;
    results.push_back(c);
    std::printf(
        "%5d records: %ld path calls (%.2f per record), %ld of them misses (%.2f per record), "
        "%lld directory entries scanned (%.0f per record)\n",
        size, c.calls, double(c.calls) / size, c.misses, double(c.misses) / size, c.scanned,
        double(c.scanned) / size);
  }
  if (results.size() >= 2) {
    int added = sizes.back() - sizes.front();
    std::printf("each record added: %.2f path calls, %.2f misses, %.0f entries scanned\n",
                double(results.back().calls - results.front().calls) / added,
                double(results.back().misses - results.front().misses) / added,
                double(results.back().scanned - results.front().scanned) / added);
  }
  fs::remove_all(root);
  return 0;
}
