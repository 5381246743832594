// The verification pass over a large healthy machine (mkmachine --size:
// thousands of index entries, every file good), against the floor of a
// plain host program that opens each target and reads its two 512-byte
// blocks (the 1024 bytes a fingerprint takes), and against the storage floor
// of an entry (open, one read of 1 KiB, close, and the user.DOSATTRIB read),
// measured in the same run. Prints the costs per entry and the ratios; the
// targets are within 3 of the first and within 1.3 of the floor.
//
//   bench_verify_pass [SIZE [REPETITIONS]]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/name_rules.h"
#include "base/replace_file.h"
#include "console/message_ids.h"
#include "console/progress.h"
#include "console/screen.h"
#include "driver/settings.h"
#include "console/messages.h"
#include "engine/databases.h"
#include "engine/fingerprint.h"
#include "platform/pc.h"
#include "engine/verify.h"
#include "mkmachine/machine.h"
#include "platform/host/vpc.h"
#include "base/state.h"
#include "support/start_state.h"
#include "timing.h"

namespace {

using bench::Median;
using bench::Seconds;

// Open, the length, the block at 0 and the block at the middle, close; a
// sum of two bytes, so that the reads are not optimised away.
uint64_t TwoBlocks(const std::string& path) {
  unsigned char block[512];
  uint64_t sum = 0;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  struct stat st;
  fstat(fd, &st);
  ssize_t n = pread(fd, block, sizeof block, 0);
  if (n > 0) sum += block[0];
  n = pread(fd, block, sizeof block, st.st_size / 2);
  if (n > 0) sum += block[n - 1];
  close(fd);
  return sum;
}

// The floor: open, take the length, read the block at 0 and the block at
// the middle, close. Returns a sum so the reads are not optimised away.
uint64_t HostReads(const std::vector<std::string>& paths) {
  uint64_t sum = 0;
  for (const std::string& path : paths) sum += TwoBlocks(path);
  return sum;
}

// The storage floor of an entry: what any check of a file's two blocks and
// its DOS attributes needs of the host.
uint64_t FloorReads(const std::vector<std::string>& paths) {
  uint64_t sum = 0;
  unsigned char block[1024];
  char attributes[32];
  for (const std::string& path : paths) {
    ssize_t a = getxattr(path.c_str(), "user.DOSATTRIB", attributes, sizeof attributes);
    if (a > 0) sum += static_cast<unsigned char>(attributes[0]);
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) continue;
    ssize_t n = read(fd, block, sizeof block);
    if (n > 0) sum += block[n - 1];
    close(fd);
  }
  return sum;
}

// The host calls the pass makes for a good entry, made directly: open, the
// length, the block at 0 and the block at the middle, close.
uint64_t PassCalls(const std::vector<std::string>& paths) {
  uint64_t sum = 0;
  for (const std::string& path : paths) {
    sum += TwoBlocks(path);
  }
  return sum;
}

// The process's CPU time in user space and in the host's kernel.
struct CpuTimes {
  double user;
  double system;
};
CpuTimes ProcessCpu() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return CpuTimes{double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6,
                  double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6};
}

void SetUpGlobals(const mkmachine::Machine& machine) {
  SetStartState(machine.windowsDir, machine.productDir);
}

}  // namespace

int main(int argc, char** argv) {
  int size = argc > 1 ? atoi(argv[1]) : 4000;
  int repetitions = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
  std::string dir = (std::filesystem::temp_directory_path() /
                     ("bench-verify-" + std::to_string(getpid())))
                        .string();
  mkmachine::MachineOptions options;
  options.scenario = "healthy";
  options.size = size;
  mkmachine::Machine machine = mkmachine::BuildMachine(dir, options);

  std::vector<std::string> targets;
  for (const mkmachine::SystemFile& file : machine.files)
    if (file.installed) targets.push_back(machine.HostPath(file.dosPath));
  size_t entries = machine.files.size();

  vpc::BootOptions boot;
  boot.machineDir = dir;
  boot.keysGiven = true;
  std::string error;
  auto pc = vpc::Session::Boot(boot, &error);
  if (!pc) {
    fprintf(stderr, "boot failed: %s\n", error.c_str());
    return 1;
  }

  std::vector<double> hostTimes, floorTimes, passTimes, passUser, passSystem;
  uint64_t sink = 0;
  int16_t results[4] = {};
  int16_t restart = -1;
  for (int i = 0; i < repetitions; ++i) {
    auto start = std::chrono::steady_clock::now();
    sink += HostReads(targets);
    hostTimes.push_back(Seconds(std::chrono::steady_clock::now() - start));
    start = std::chrono::steady_clock::now();
    sink += FloorReads(targets);
    floorTimes.push_back(Seconds(std::chrono::steady_clock::now() - start));

    double pass = 0;
    int status = pc->Run([&] {
      SetUpGlobals(machine);
      const CpuTimes before = ProcessCpu();
      auto begin = std::chrono::steady_clock::now();
      for (int16_t kind = 1; kind <= 3; ++kind) results[kind] = VerifyDatabase(kind);
      pass = Seconds(std::chrono::steady_clock::now() - begin);
      const CpuTimes after = ProcessCpu();
      passUser.push_back(after.user - before.user);
      passSystem.push_back(after.system - before.system);
      restart = RestartNeeded;
    });
    if (status != 0 || restart != 0 || results[1] != 1 || results[2] != 1 ||
        results[3] != 1) {
      fprintf(stderr, "the pass did not run clean: status %d, results %d %d %d, "
                      "restart %d\n", status, results[1], results[2], results[3],
              restart);
      return 1;
    }
    passTimes.push_back(pass);
  }
  // Where the time goes: each step the pass takes for an entry, over every
  // entry in one more run, the same services in the same order as the walk;
  // and the host calls those steps make, made directly.
  double records = 0, status = 0, fingerprints = 0, keys = 0;
  pc->Run([&] {
    SetUpGlobals(machine);
    RecordFiles files;
    StartRecordFiles(&files);
    SystemFileRecord record;
    std::vector<std::string> dosTargets;
    auto begin = std::chrono::steady_clock::now();
    for (const mkmachine::SystemFile& file : machine.files) {
      char directory[DOS_PATH_SIZE];
      char target[DOS_PATH_SIZE];
      if (ReadListRecord(&files, int16_t(file.kind), file.added ? 1 : 0, int16_t(file.listIndex),
                         &record) &&
          RecordDirectory(&record, directory) && BuildPath(target, directory, record.name))
        dosTargets.push_back(target);
    }
    records = Seconds(std::chrono::steady_clock::now() - begin);
    CloseRecordFiles(&files);
    LoadMessage(MSG_CHECKING_FILE);
    char format[DOS_PATH_SIZE];
    memcpy(format, MessageText, sizeof format);
    begin = std::chrono::steady_clock::now();
    for (const std::string& target : dosTargets) {
      FormatStatus(format, target.c_str());
      ShowStatus(StatusText);
    }
    status = Seconds(std::chrono::steady_clock::now() - begin);
    begin = std::chrono::steady_clock::now();
    for (size_t i = 0; i < dosTargets.size(); ++i) sink += CheckForAbort();
    keys = Seconds(std::chrono::steady_clock::now() - begin);
    begin = std::chrono::steady_clock::now();
    for (const std::string& target : dosTargets) sink += FileFingerprint(target.c_str());
    fingerprints = Seconds(std::chrono::steady_clock::now() - begin);
  });
  auto begin = std::chrono::steady_clock::now();
  sink += PassCalls(targets);
  const double passCalls = Seconds(std::chrono::steady_clock::now() - begin);
  std::filesystem::remove_all(dir);

  double host = Median(hostTimes);
  double pass = Median(passTimes);
  printf("machine: %zu index entries, %zu files present; median of %d runs "
         "(checksum %llu)\n",
         entries, targets.size(), repetitions,
         static_cast<unsigned long long>(sink % 1000));
  printf("host open + 1024 bytes:  %8.2f ms  %6.2f us/entry\n", host * 1e3,
         host * 1e6 / double(entries));
  printf("VerifyDatabase 1-3:      %8.2f ms  %6.2f us/entry\n", pass * 1e3,
         pass * 1e6 / double(entries));
  double floor = Median(floorTimes);
  printf("storage floor:           %8.2f ms  %6.2f us/entry  (open, read 1 KiB, close, "
         "attribute read)\n", floor * 1e3, floor * 1e6 / double(entries));
  printf("ratio: %.2f (target within 3); over the storage floor: %.2f (target within 1.3)\n",
         pass / host, pass / floor);
  const double n = double(entries);
  printf(
      "the pass's CPU time per entry: %.2f us in user space (the program and the layer), "
      "%.2f us in the host's kernel\n",
      Median(passUser) * 1e6 / n, Median(passSystem) * 1e6 / n);
  printf(
      "where the time goes, per entry: records and path %.2f us, key check %.2f us, "
      "status line %.2f us, fingerprint %.2f us (sum %.2f us)\n",
      records * 1e6 / n, keys * 1e6 / n, status * 1e6 / n, fingerprints * 1e6 / n,
      (records + keys + status + fingerprints) * 1e6 / n);
  printf(
      "the host calls of those steps made directly (open, length, two blocks, close): "
      "%.2f us/entry; the pass over them: %.2f\n",
      passCalls * 1e6 / n, pass / passCalls);
  return 0;
}
