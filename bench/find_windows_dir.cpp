// FindWindowsDir on a machine whose C: holds about 50,000 files in 5,050
// directories, with the Windows directory the last one the walk meets (a
// full scan), against a plain readdir walk of the same host tree that
// applies the same four tests, measured in the same run. Prints both times
// and their ratio (the target is a ratio within 3), and, to tell the search's
// own cost from the virtual PC's, a bare find first/next walk of the tree
// through the layer; both also against the storage floor (readdir, fstatat,
// getxattrat, 8.3 names and a sort per folder).
//
//   bench_find_windows_dir [REPETITIONS]
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/windows_dir.h"
#include "host_walk.h"
#include "base/state.h"
#include "timing.h"
#include "platform/pc.h"
#include "support/temp_machine.h"

namespace {

namespace fs = std::filesystem;

const int kTopDirectories = 50;
const int kSubdirectories = 100;
const int kFilesPerDirectory = 10;

void Touch(const fs::path& path, const char* content = "") {
  std::ofstream(path, std::ios::binary) << content;
}

// C:\Dnn\Smmm\Fk.TXT, then C:\ZWINDOWS, which sorts after every Dnn.
void MakeTree(const fs::path& root, long* files, long* directories) {
  char name[32];
  for (int top = 0; top < kTopDirectories; ++top) {
    snprintf(name, sizeof name, "D%02d", top);
    fs::path topPath = root / name;
    fs::create_directory(topPath);
    ++*directories;
    for (int sub = 0; sub < kSubdirectories; ++sub) {
      snprintf(name, sizeof name, "S%03d", sub);
      fs::path subPath = topPath / name;
      fs::create_directory(subPath);
      ++*directories;
      for (int file = 0; file < kFilesPerDirectory; ++file) {
        snprintf(name, sizeof name, "F%d.TXT", file);
        Touch(subPath / name);
        ++*files;
      }
    }
  }
  fs::path windows = root / "ZWINDOWS";
  fs::create_directories(windows / "SYSTEM");
  Touch(windows / "WIN.COM", "MZ");
  Touch(windows / "WIN.INI", "[windows]\r\n");
  Touch(windows / "SYSTEM.INI", "[boot]\r\n");
  *directories += 2;
  *files += 3;
}

// The reference: every directory read once with readdir, WIN.COM looked
// for in each, and the other three tests made where it is found.
void HostSearch(const std::string& root, std::string* found) {
  bench::HostWalk(root, [&](const std::string& directory, const dirent& entry) {
    if (entry.d_type != DT_DIR && strcasecmp(entry.d_name, "WIN.COM") == 0 &&
        access((directory + "/WIN.INI").c_str(), F_OK) == 0 &&
        access((directory + "/SYSTEM.INI").c_str(), F_OK) == 0 &&
        access((directory + "/SYSTEM").c_str(), F_OK) == 0)
      *found = directory;
    return false;
  });
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  TempMachine machine;
  fs::path root = machine.HostPath("C:\\X");
  root = root.parent_path();
  fs::create_directories(root);
  long files = 0, directories = 0;
  MakeTree(root, &files, &directories);
  auto pc = machine.Boot();
  if (!pc) return 1;

  std::vector<double> hostTimes, floorTimes, searchTimes, layerTimes;
  long floorEntries = 0;
  long layerEntries = 0;
  std::string hostFound;
  int16_t result = 0;
  for (int i = 0; i < repetitions; ++i) {
    auto start = std::chrono::steady_clock::now();
    hostFound.clear();
    HostSearch(root.string(), &hostFound);
    hostTimes.push_back(bench::Seconds(std::chrono::steady_clock::now() - start));

    start = std::chrono::steady_clock::now();
    floorEntries = bench::FloorWalk(root.string());
    floorTimes.push_back(bench::Seconds(std::chrono::steady_clock::now() - start));

    ResetRescueState();
    start = std::chrono::steady_clock::now();
    pc->Run([&] { result = FindWindowsDir(); });
    searchTimes.push_back(bench::Seconds(std::chrono::steady_clock::now() - start));

    start = std::chrono::steady_clock::now();
    pc->Run([&] { layerEntries = bench::LayerWalk("C:\\*.*"); });
    layerTimes.push_back(bench::Seconds(std::chrono::steady_clock::now() - start));
  }
  if (result != 1 || strcmp(WindowsDir, "C:\\ZWINDOWS") != 0 ||
      hostFound.empty()) {
    fprintf(stderr, "search failed: result %d, WindowsDir \"%s\"\n", result,
            WindowsDir);
    return 1;
  }
  double host = bench::Median(hostTimes);
  double search = bench::Median(searchTimes);
  printf("tree: %ld files, %ld directories; median of %d runs\n", files,
         directories, repetitions);
  printf("host readdir walk:  %8.2f ms\n", host * 1e3);
  printf("FindWindowsDir:     %8.2f ms  (found %s)\n", search * 1e3,
         WindowsDir);
  double layer = bench::Median(layerTimes);
  printf("bare layer walk:    %8.2f ms  (%ld entries)\n", layer * 1e3,
         layerEntries);
  double floor = bench::Median(floorTimes);
  printf("storage floor walk: %8.2f ms  (%ld entries)\n", floor * 1e3, floorEntries);
  printf("ratio: %.2f (target within 3); search over bare layer walk: %.2f\n",
         search / host, search / layer);
  printf("over the storage floor: FindWindowsDir %.3f, bare layer walk %.3f\n",
         search / floor, layer / floor);
  return 0;
}
