// SearchHardDisks on a C: of about 50,000 files where the one copy with
// the expected fingerprint is the last file the walk meets, against a
// plain host program that walks the same tree with readdir, compares every
// name, fingerprints the match and copies it, measured in the same run.
// Prints both times and their ratio; the target is within 3. The search and
// a bare find first/next walk are also set against the storage floor: the
// same walk doing only readdir, fstatat, getxattrat, 8.3 names and a sort
// per folder, then the fingerprint and the copy of the match.
//
//   bench_search_hard_disks [REPETITIONS]
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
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

#include "console/screen.h"
#include "driver/settings.h"
#include "engine/fingerprint.h"
#include "engine/verify.h"
#include "host_walk.h"
#include "base/state.h"
#include "support/start_state.h"
#include "timing.h"
#include "platform/pc.h"
#include "support/temp_machine.h"

namespace {

namespace fs = std::filesystem;

// C:\Gaa\Pbb\cc.DAT: 20 groups of 25 folders of 100 files, then the good
// copy in C:\ZZZ, which sorts after every group.
const int kGroups = 20;
const int kFoldersPerGroup = 25;
const int kFilesPerFolder = 100;
const char kTargetName[] = "TARGET.DRV";

std::string Payload(int seed) {
  std::string text(2048, '\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = char((seed * 131 + int(i) * 7) & 0xFF);
  return text;
}

void Put(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

long MakeTree(const fs::path& root) {
  long files = 0;
  char name[32];
  for (int g = 0; g < kGroups; ++g) {
    for (int p = 0; p < kFoldersPerGroup; ++p) {
      snprintf(name, sizeof name, "G%02d/P%02d", g, p);
      fs::path folder = root / name;
      fs::create_directories(folder);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        snprintf(name, sizeof name, "%02d.DAT", f);
        Put(folder / name, "");
        ++files;
      }
    }
  }
  fs::create_directories(root / "ZZZ");
  Put(root / "ZZZ" / kTargetName, Payload(7));
  return files + 1;
}

// The reference: a depth-first readdir walk that compares every name and,
// on a match with the right fingerprint, copies the file.
uint32_t HostFingerprint(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  struct stat st;
  fstat(fd, &st);
  uint8_t block[FINGERPRINT_BLOCK_SIZE] = {};
  uint32_t total = 0;
  if (pread(fd, block, sizeof block, 0) > 0)
    total = BlockSum(block, FINGERPRINT_BLOCK_SIZE);
  if (pread(fd, block, sizeof block, st.st_size / 2) > 0)
    total += BlockSum(block, FINGERPRINT_BLOCK_SIZE);
  close(fd);
  return total;
}

// readdir's order is not the layer's sorted order, so a host walk that
// stopped at its first match could skip most of the tree. The reference
// walks all of it, as the layer does with the match sorted last, and copies
// the first good copy it meets.
bool HostSearch(const std::string& root, uint32_t expected,
                const std::string& destination) {
  bool found = false;
  bench::HostWalk(root, [&](const std::string& directory,
                            const dirent& entry) {
    if (found || entry.d_type == DT_DIR ||
        strcasecmp(entry.d_name, kTargetName) != 0)
      return false;
    std::string path = directory + "/" + entry.d_name;
    if (HostFingerprint(path) != expected) return false;
    fs::copy_file(path, destination, fs::copy_options::overwrite_existing);
    found = true;
    return false;
  });
  return found;
}

// The storage floor of the search: the tree in DOS order at the floor, the
// fingerprint and copy of the first good copy.
bool FloorSearch(const std::string& root, uint32_t expected, const std::string& destination) {
  bool found = false;
  bench::FloorWalk(root, [&](const std::string& directory, const bench::FloorEntry& entry) {
    if (found || entry.isDir || strcmp(entry.name, kTargetName) != 0) return;
    std::string path = directory + "/" + entry.host;
    if (HostFingerprint(path) != expected) return;
    fs::copy_file(path, destination, fs::copy_options::overwrite_existing);
    found = true;
  });
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  TempMachine machine;
  machine.MakeDirectory("C:\\TMP");
  machine.MakeDirectory("C:\\HOSTCOPY");
  fs::path root = fs::path(machine.HostPath("C:\\TMP")).parent_path();
  long files = MakeTree(root);
  uint32_t expected = HostFingerprint((root / "ZZZ" / kTargetName).string());
  std::string hostCopy = machine.HostPath("C:\\HOSTCOPY\\TARGET.DRV");
  auto pc = machine.Boot();
  if (!pc) return 1;

  SystemFileRecord record = {};
  strcpy(record.name, kTargetName);
  record.location = 2;
  std::vector<double> hostTimes, floorTimes, searchTimes, layerTimes;
  long layerEntries = 0;
  for (int i = 0; i < repetitions; ++i) {
    fs::remove(hostCopy);
    auto start = std::chrono::steady_clock::now();
    bool hostFound = HostSearch(root.string(), expected, hostCopy);
    hostTimes.push_back(bench::Seconds(std::chrono::steady_clock::now() - start));

    fs::remove(hostCopy);
    start = std::chrono::steady_clock::now();
    bool floorFound = FloorSearch(root.string(), expected, hostCopy);
    floorTimes.push_back(bench::Seconds(std::chrono::steady_clock::now() - start));
    if (!floorFound) {
      fprintf(stderr, "the floor search found nothing\n");
      return 1;
    }

    fs::remove(machine.HostPath("C:\\TMP\\TARGET.DRV"));
    int16_t result = 0;
    double search = 0;
    pc->Run([&] {
      SetStartState();
      auto begin = std::chrono::steady_clock::now();
      result = SearchHardDisks(expected, &record, "C:\\TMP");
      search = bench::Seconds(std::chrono::steady_clock::now() - begin);
    });
    if (result != 1 || !hostFound ||
        !fs::exists(machine.HostPath("C:\\TMP\\TARGET.DRV"))) {
      fprintf(stderr, "search failed: result %d, host %d\n", result, hostFound);
      return 1;
    }
    searchTimes.push_back(search);

    double layer = 0;
    pc->Run([&] {
      auto begin = std::chrono::steady_clock::now();
      layerEntries = bench::LayerWalk("C:\\*.*");
      layer = bench::Seconds(std::chrono::steady_clock::now() - begin);
    });
    layerTimes.push_back(layer);
  }
  double host = bench::Median(hostTimes);
  double search = bench::Median(searchTimes);
  printf("tree: %ld files; the match last; median of %d runs\n", files,
         repetitions);
  printf("host readdir walk:  %8.2f ms\n", host * 1e3);
  printf("SearchHardDisks:    %8.2f ms\n", search * 1e3);
  double layer = bench::Median(layerTimes);
  printf("bare layer walk:    %8.2f ms  (%ld entries through find first/next)\n",
         layer * 1e3, layerEntries);
  double floor = bench::Median(floorTimes);
  printf("storage floor:      %8.2f ms\n", floor * 1e3);
  printf("ratio: %.2f (target within 3); search over bare layer walk: %.2f\n",
         search / host, search / layer);
  printf("over the storage floor: SearchHardDisks %.3f, bare layer walk %.3f\n",
         search / floor, layer / floor);
  return 0;
}
