// The DOS calls of the broken machine's whole repair, per database record:
// every call that names a path (open, find, access, stat, attributes,
// create, delete, rename, stream open) is counted on its way into the
// virtual PC (the link wraps them, see bench/CMakeLists.txt), and so are
// the lookups that miss (the file or directory is not there), which DOS
// answers only after reading the whole directory. Prints, for 240 and
// 2,400 kind-1 records (mkmachine --size), the calls and misses of the run
// and per record, and the difference between the two sizes per record
// added: what one more verified file costs.
//
//   bench_dos_calls [SIZE...]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/main_flow.h"
#include "mkmachine/machine.h"
#include "platform/host/vpc.h"
#include "platform/pc.h"

namespace fs = std::filesystem;

namespace {

struct Counts {
  long calls = 0;
  long misses = 0;
};
Counts counted;

bool Missing(uint16_t error) {
  return error == DOSERR_FILE_NOT_FOUND || error == DOSERR_PATH_NOT_FOUND ||
         error == DOSERR_NO_MORE_FILES;
}

uint16_t Count(uint16_t error) {
  ++counted.calls;
  if (Missing(error)) ++counted.misses;
  return error;
}

}  // namespace

// The wrapped calls: __real_ is the layer's own, __wrap_ what the program's
// code calls instead.
#define REAL_AND_WRAP(ret, name, mangled, params, args) \
  ret Real##name params __asm__("__real_" mangled);     \
  ret Wrap##name params __asm__("__wrap_" mangled);     \
  ret Wrap##name params { return Count(Real##name args); }
REAL_AND_WRAP(uint16_t, Open, "_Z7DosOpenPKchPs", (const char* p, uint8_t m, int16_t* h), (p, m, h))
REAL_AND_WRAP(uint16_t, FindFirst, "_Z12DosFindFirstPKchP11DosFindData",
              (const char* p, uint8_t m, DosFindData* d), (p, m, d))
REAL_AND_WRAP(uint16_t, Create, "_Z9DosCreatePKchPs", (const char* p, uint8_t a, int16_t* h),
              (p, a, h))
REAL_AND_WRAP(uint16_t, GetAttributes, "_Z16DosGetAttributesPKcPh", (const char* p, uint8_t* a),
              (p, a))
REAL_AND_WRAP(uint16_t, SetAttributes, "_Z16DosSetAttributesPKch", (const char* p, uint8_t a),
              (p, a))
REAL_AND_WRAP(uint16_t, Delete, "_Z9DosDeletePKc", (const char* p), (p))
REAL_AND_WRAP(uint16_t, Rename, "_Z9DosRenamePKcS0_", (const char* a, const char* b), (a, b))

int16_t RealAccess(const char* path) __asm__("__real__Z8RtAccessPKc");
int16_t WrapAccess(const char* path) __asm__("__wrap__Z8RtAccessPKc");
int16_t WrapAccess(const char* path) {
  int16_t result = RealAccess(path);
  Count(result == 0 ? DOSERR_OK : DOSERR_FILE_NOT_FOUND);
  return result;
}
int16_t RealStat(const char* path, RtStatInfo* info) __asm__("__real__Z6RtStatPKcP10RtStatInfo");
int16_t WrapStat(const char* path, RtStatInfo* info) __asm__("__wrap__Z6RtStatPKcP10RtStatInfo");
int16_t WrapStat(const char* path, RtStatInfo* info) {
  int16_t result = RealStat(path, info);
  Count(result == 0 ? DOSERR_OK : DOSERR_FILE_NOT_FOUND);
  return result;
}
RtStream* RealOpenStream(const char* path,
                         const char* mode) __asm__("__real__Z12RtOpenStreamPKcS0_");
RtStream* WrapOpenStream(const char* path,
                         const char* mode) __asm__("__wrap__Z12RtOpenStreamPKcS0_");
RtStream* WrapOpenStream(const char* path, const char* mode) {
  RtStream* stream = RealOpenStream(path, mode);
  Count(stream != nullptr ? uint16_t(DOSERR_OK) : RtErrno());
  return stream;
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
  pc->RunProgram(RescueMain, {});
  return counted;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {240, 2400};
  std::string root = (fs::temp_directory_path() / "bench-dos-calls-XXXXXX").string();
  if (mkdtemp(root.data()) == nullptr) return 1;
  std::vector<Counts> results;
  for (int size : sizes) {
    Counts c = RepairAt(size, root + "/m" + std::to_string(size));
    results.push_back(c);
    std::printf(
        "%5d records: %ld path calls (%.2f per record), %ld of them misses (%.2f per record)\n",
        size, c.calls, double(c.calls) / size, c.misses, double(c.misses) / size);
  }
  if (results.size() >= 2) {
    int added = sizes.back() - sizes.front();
    std::printf("each record added: %.2f path calls, %.2f misses\n",
                double(results.back().calls - results.front().calls) / added,
                double(results.back().misses - results.front().misses) / added);
  }
  fs::remove_all(root);
  return 0;
}
