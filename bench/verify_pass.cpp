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

// The floor: open, take the length, read the block at 0 and the block at
// the middle, close. Returns a sum so the reads are not optimised away.
uint64_t HostReads(const std::vector<std::string>& paths) {
  uint64_t sum = 0;
  unsigned char block[512];
  for (const std::string& path : paths) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) continue;
    struct stat st;
    fstat(fd, &st);
    ssize_t n = pread(fd, block, sizeof block, 0);
    if (n > 0) sum += block[0];
    n = pread(fd, block, sizeof block, st.st_size / 2);
    if (n > 0) sum += block[n - 1];
    close(fd);
  }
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

  std::vector<double> hostTimes, floorTimes, passTimes;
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
      auto begin = std::chrono::steady_clock::now();
      for (int16_t kind = 1; kind <= 3; ++kind) results[kind] = VerifyDatabase(kind);
      pass = Seconds(std::chrono::steady_clock::now() - begin);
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
  // Where the time goes: the single services of one entry, over every
  // entry, in one more run.
  double fingerprints = 0, records = 0, messages = 0, exists = 0;
  pc->Run([&] {
    SetUpGlobals(machine);
    SystemFileRecord record;
    auto begin = std::chrono::steady_clock::now();
    for (const mkmachine::SystemFile& file : machine.files)
      sink += FileFingerprint(file.dosPath.c_str());
    fingerprints = Seconds(std::chrono::steady_clock::now() - begin);
    begin = std::chrono::steady_clock::now();
    for (const mkmachine::SystemFile& file : machine.files)
      sink += RtAccess(file.dosPath.c_str());
    exists = Seconds(std::chrono::steady_clock::now() - begin);
    begin = std::chrono::steady_clock::now();
    for (const mkmachine::SystemFile& file : machine.files)
      sink += file.added ? ReadAddedRecord(int16_t(file.kind), int16_t(file.listIndex), &record)
                         : ReadRecord(int16_t(file.kind), int16_t(file.listIndex), &record);
    records = Seconds(std::chrono::steady_clock::now() - begin);
    begin = std::chrono::steady_clock::now();
    for (size_t i = 0; i < entries; ++i) sink += LoadMessage(200);
    messages = Seconds(std::chrono::steady_clock::now() - begin);
  });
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
  printf("single calls per entry (each opening its own files): FileFingerprint "
         "%.2f us, existence test %.2f us, ReadRecord %.2f us, LoadMessage "
         "%.2f us\n",
         fingerprints * 1e6 / double(entries), exists * 1e6 / double(entries),
         records * 1e6 / double(entries), messages * 1e6 / double(entries));
  return 0;
}
