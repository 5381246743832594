// The virtual PC's directory search against the host's: a generated tree of
// 5,000 directories and 50,000 files is walked with find first / next
// through the layer (every entry: name, attributes from user.DOSATTRIB,
// size, date and time, in DOS order) and with a plain readdir walk of the
// same tree in the same run, and with the storage floor (readdir, fstatat,
// getxattrat, 8.3 names and a sort per folder: what the layer cannot avoid).
// Prints the medians of the alternated runs and the ratios; the targets are
// the layer within 3x of the plain walk and within 1.05x of the floor.
//
//   bench_vpc_walk [ROUNDS]
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host_walk.h"
#include "timing.h"
#include "platform/pc.h"
#include "support/temp_machine.h"

namespace {

constexpr int kTop = 50;         // top-level directories
constexpr int kSub = 99;         // sub-directories in each: 50 + 50 x 99 = 5,000
constexpr int kFiles = 10;       // files in each directory: 50,000

void MakeTree(const std::string& root) {
  char name[32];
  for (int t = 0; t < kTop; ++t) {
    snprintf(name, sizeof name, "/D%03d", t);
    std::string top = root + name;
    mkdir(top.c_str(), 0777);
    for (int f = 0; f < kFiles; ++f) {
      snprintf(name, sizeof name, "/F%03d.TXT", f);
      int fd = open((top + name).c_str(), O_CREAT | O_WRONLY, 0666);
      if (fd >= 0) close(fd);
    }
    for (int s = 0; s < kSub; ++s) {
      snprintf(name, sizeof name, "/S%03d", s);
      std::string sub = top + name;
      mkdir(sub.c_str(), 0777);
      for (int f = 0; f < kFiles; ++f) {
        snprintf(name, sizeof name, "/F%03d.TXT", f);
        int fd = open((sub + name).c_str(), O_CREAT | O_WRONLY, 0666);
        if (fd >= 0) {
          if (f == 0 && write(fd, "data", 4) != 4) abort();
          close(fd);
        }
      }
    }
  }
}

struct Count {
  long dirs = 0;
  long files = 0;
  uint64_t bytes = 0;
};

// The plain walk: readdir, the entry type from d_type, nothing else.
void HostWalk(const std::string& dir, Count* count) {
  bench::HostWalk(dir, [count](const std::string&, const dirent& e) {
    if (e.d_type == DT_DIR)
      ++count->dirs;
    else
      ++count->files;
    return false;
  });
}

// The same with the size of every entry, as a DTA carries it.
void HostStatWalk(const std::string& dir, Count* count) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  int fd = dirfd(d);
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat st;
    if (fstatat(fd, e->d_name, &st, 0) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      ++count->dirs;
      HostStatWalk(dir + "/" + e->d_name, count);
    } else {
      ++count->files;
      count->bytes += static_cast<uint64_t>(st.st_size);
    }
  }
  closedir(d);
}

// Through the layer, one search record per level.
void DosWalk(const std::string& dir, Count* count) {
  DosFindData r;
  std::string pattern = dir + "\\*.*";
  for (uint16_t e = DosFindFirst(pattern.c_str(), ATTR_DIRECTORY | ATTR_HIDDEN | ATTR_SYSTEM, &r);
       e == 0; e = DosFindNext(&r)) {
    if (r.name[0] == '.') continue;
    if (r.attributes & ATTR_DIRECTORY) {
      ++count->dirs;
      DosWalk(dir + "\\" + r.name, count);
    } else {
      ++count->files;
      count->bytes += r.size;
    }
  }
}

template <typename F>
double Time(F f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return bench::Seconds(std::chrono::steady_clock::now() - start);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
  TempMachine m;
  m.MakeDirectory("C:\\TREE");
  std::string root = m.HostPath("C:\\TREE");
  MakeTree(root);
  auto pc = m.Boot();
  if (!pc) return 1;

  std::vector<double> hosts, hostStats, floors, layers;
  Count hostCount, statCount, layerCount;
  long floorEntries = 0;
  // Warm the caches once, then alternate. Each layer walk is a run of its
  // own, as a program's search is: nothing it learnt helps the next.
  pc->Run([&] {
    Count warm;
    HostWalk(root, &warm);
    DosWalk("C:\\TREE", &warm);
  });
  for (int i = 0; i < rounds; ++i) {
    hostCount = statCount = layerCount = Count();
    hosts.push_back(Time([&] { HostWalk(root, &hostCount); }));
    hostStats.push_back(Time([&] { HostStatWalk(root, &statCount); }));
    floors.push_back(Time([&] { floorEntries = bench::FloorWalk(root); }));
    int status = pc->Run([&] { layers.push_back(Time([&] { DosWalk("C:\\TREE", &layerCount); })); });
    if (status != 0) return 1;
  }
  double host = bench::Median(hosts), hostStat = bench::Median(hostStats);
  double floor = bench::Median(floors), layer = bench::Median(layers);
  printf("tree: %ld directories, %ld files\n", hostCount.dirs, hostCount.files);
  printf("host readdir walk            %8.1f ms\n", host * 1000);
  printf("host readdir + stat walk     %8.1f ms\n", hostStat * 1000);
  printf("storage floor walk           %8.1f ms  (%ld entries)\n", floor * 1000, floorEntries);
  printf("layer find first/next walk   %8.1f ms  (%ld directories, %ld files, %llu bytes)\n",
         layer * 1000, layerCount.dirs, layerCount.files,
         static_cast<unsigned long long>(layerCount.bytes));
  printf("ratio layer / readdir walk          %.2f  (target: within 3x)\n", layer / host);
  printf("ratio layer / readdir + stat walk   %.2f\n", layer / hostStat);
  printf("ratio layer / storage floor         %.3f  (target: within 1.05x)\n", layer / floor);
  bool same = layerCount.dirs == hostCount.dirs && layerCount.files == hostCount.files &&
              layerCount.bytes == statCount.bytes;
  if (!same) {
    printf("the walks disagree\n");
    return 1;
  }
  return 0;
}
