// Growth with one folder's size: a folder of 100, 1,000 and 10,000 files,
// each size against its storage floor measured in the same run (alternated,
// medians), so that a cost that grows with the folder shows as a ratio that
// grows with it.
//
//   plain walk       find first / next over the folder; the floor reads the
//                    folder (readdir, fstatat, getxattrat, 8.3 names, sort)
//   walk + writes    the same with a 16-byte write to a file of the folder
//                    between find next calls (the first 2,000 steps); the
//                    floor is the folder's floor and as many host writes
//   missing names    2,000 existence tests of names the folder does not
//                    hold; the floor is a stat() of each
//
// Each layer measurement is a run of the program of its own: what the layer
// learns about the folder (its name index) is paid for inside it.
//
//   bench_folder_growth [ROUNDS]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host_walk.h"
#include "platform/pc.h"
#include "support/temp_machine.h"
#include "timing.h"

namespace {

constexpr int kSizes[] = {100, 1000, 10000};
constexpr int kWriteSteps = 2000;
constexpr int kMissing = 2000;

template <typename F>
double Time(F f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return bench::Seconds(std::chrono::steady_clock::now() - start);
}

void MakeFolder(const std::string& folder, int size) {
  char name[32];
  for (int i = 0; i < size; ++i) {
    snprintf(name, sizeof name, "/F%05d.DAT", i);
    int fd = open((folder + name).c_str(), O_CREAT | O_WRONLY, 0666);
    if (fd >= 0) close(fd);
  }
}

const uint8_t kEveryEntry = ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY;
const char kLog[] = "\\LOG.TXT";   // the file written during the walk
const char kRecord[17] = "one more record.";

// Find first / next over the folder; with log open, a write between steps,
// for at most steps steps. Returns the entries found.
long LayerWalk(const std::string& dos, int16_t log, int steps) {
  DosFindData r;
  long found = 0;
  uint16_t done;
  for (uint16_t e = DosFindFirst((dos + "\\*.*").c_str(), kEveryEntry, &r);
       e == 0 && found < steps; e = DosFindNext(&r)) {
    ++found;
    if (log >= 0) DosWrite(log, kRecord, 16, &done);
  }
  return found;
}

long MissingNames(const std::string& dos) {
  long absent = 0;
  char path[64];
  for (int i = 0; i < kMissing; ++i) {
    snprintf(path, sizeof path, "%s\\M%05d.DAT", dos.c_str(), i);
    if (RtAccess(path) != 0) ++absent;
  }
  return absent;
}

long FloorMissing(const std::string& host) {
  long absent = 0;
  char path[4096];
  struct stat st;
  for (int i = 0; i < kMissing; ++i) {
    snprintf(path, sizeof path, "%s/M%05d.DAT", host.c_str(), i);
    if (stat(path, &st) != 0) ++absent;
  }
  return absent;
}

struct Row {
  double walk, walkFloor, write, writeFloor, missing, missingFloor;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  TempMachine m;
  std::vector<Row> rows;
  for (int size : kSizes) {
    std::string dos = "C:\\F" + std::to_string(size);
    m.MakeDirectory(dos);
    std::string host = m.HostPath(dos);
    MakeFolder(host, size);
    m.WriteFile(dos + kLog, "");
    auto pc = m.Boot();
    if (!pc) return 1;
    int steps = std::min(size, kWriteSteps);
    std::vector<double> walk, walkFloor, write, writeFloor, missing, missingFloor;
    std::vector<bench::FloorEntry> listing;
    for (int round = 0; round < rounds; ++round) {
      walkFloor.push_back(Time([&] { bench::FloorList(host, &listing); }));
      long walked = 0;
      pc->Run([&] { walk.push_back(Time([&] { walked = LayerWalk(dos, -1, size + 1); })); });
      if (walked != size + 1 || static_cast<long>(listing.size()) != walked) {
        fprintf(stderr, "the walks disagree: %ld and %zu entries\n", walked, listing.size());
        return 1;
      }

      int fd = open((host + "/LOG.TXT").c_str(), O_WRONLY | O_APPEND);
      writeFloor.push_back(Time([&] {
        bench::FloorList(host, &listing);
        for (int i = 0; i < steps; ++i)
          if (::write(fd, kRecord, 16) != 16) abort();
      }));
      close(fd);
      pc->Run([&] {
        int16_t log;
        if (DosOpen((dos + kLog).c_str(), OPEN_WRITE, &log) != 0) abort();
        write.push_back(Time([&] { walked = LayerWalk(dos, log, steps); }));
        DosClose(log);
      });
      if (walked != steps) {
        fprintf(stderr, "the walk with writes found %ld of %d\n", walked, steps);
        return 1;
      }

      long absent = 0;
      missingFloor.push_back(Time([&] { absent = FloorMissing(host); }));
      if (absent != kMissing) return 1;
      pc->Run([&] { missing.push_back(Time([&] { absent = MissingNames(dos); })); });
      if (absent != kMissing) {
        fprintf(stderr, "the layer found %ld of %d missing names missing\n", absent, kMissing);
        return 1;
      }
    }
    rows.push_back({bench::Median(walk), bench::Median(walkFloor), bench::Median(write),
                    bench::Median(writeFloor), bench::Median(missing),
                    bench::Median(missingFloor)});
  }

  printf("One folder, each size against its storage floor (median of %d rounds)\n\n", rounds);
  printf("%-8s %-14s %12s %12s %9s\n", "entries", "case", "layer ms", "floor ms", "ratio");
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    int size = kSizes[i];
    printf("%-8d %-14s %12.3f %12.3f %9.2f\n", size, "plain walk", r.walk * 1e3,
           r.walkFloor * 1e3, r.walk / r.walkFloor);
    char label[32];
    snprintf(label, sizeof label, "walk+%d wr", std::min(size, kWriteSteps));
    printf("%-8s %-14s %12.3f %12.3f %9.2f\n", "", label, r.write * 1e3, r.writeFloor * 1e3,
           r.write / r.writeFloor);
    printf("%-8s %-14s %12.3f %12.3f %9.2f\n", "", "2000 missing", r.missing * 1e3,
           r.missingFloor * 1e3, r.missing / r.missingFloor);
  }
  return 0;
}
