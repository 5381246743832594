// The whole headless repair of a `broken` machine, at 500, 5,000 and 20,000
// database records (mkmachine --size: --base 500 --factors 1,10,40), with the wall time split by step
// of the repair scenario. Each step's share of the trace (the child
// programs it ran: EXTRACT, move, ...) is shown next to its time, so that a
// step whose time grows can be told from one that merely runs more
// programs. The growth must be linear: the time per record is printed for
// every size, and the ratio of the largest to the smallest.
//
//   bench_repair_run [--base N] [--factors 1,10,40]
//
// Every size runs in a child process of its own, so that nothing one run
// left in the program's globals (the located setup CD, the answered source
// question) helps the next; the machine is written before the clock starts.
// Each size runs three times and the median run is reported.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "console/messages.h"
#include "console/progress.h"
#include "console/screen.h"
#include "driver/boot_section.h"
#include "driver/boot_files.h"
#include "driver/msdos_sys.h"
#include "driver/pre_repair.h"
#include "driver/settings.h"
#include "engine/databases.h"
#include "engine/verify.h"
#include "mkmachine/machine.h"
#include "platform/host/vpc.h"
#include "base/state.h"

namespace fs = std::filesystem;

namespace {

struct StepTime {
  std::string name;
  double ms = 0;
  int programs = 0;  // exec lines of the trace during the step
};

struct SizeResult {
  int size = 0;
  int records = 0;   // basic records of the three databases
  std::vector<StepTime> steps;
  double total = 0;
};

// The steps of the repair scenario, in its order, each one call of the
// driver. The start-up sequence is the first.
std::vector<std::pair<std::string, std::function<void()>>> RepairSteps() {
  return {
      {"start-up", [] {
         ResetRescueState();
         InitRescue();
       }},
      {"disk checker", [] { RunScandisk(); }},
      {"virus scanner", [] { RunVirusScan(); }},
      {"boot files", [] {
         if (FindMissingBootFiles()) {
           RestartNeeded = 1;
           RepairBootFiles();
         }
       }},
      {"MSDOS.SYS", [] { RepairMsdosSys(); }},
      {"pass kind 1", [] { VerifyDatabase(1); }},
      {"pass kind 2", [] {
         if (Vmm32Rebuilt == 0) VerifyDatabase(2);
       }},
      {"pass kind 3", [] { VerifyDatabase(3); }},
      {"[boot] check", [] { CheckBootSection(); }},
      {"bookkeeping", [] {
         WriteEDiskUsed(1);
         AddRunEntry();
       }},
  };
}

int CountPrograms(const std::vector<std::string>& trace, size_t from) {
  int n = 0;
  for (size_t i = from; i < trace.size(); ++i)
    if (trace[i].rfind("exec ", 0) == 0) ++n;
  return n;
}

// One size, in the child: writes "records N" and "step NAME MS PROGRAMS"
// lines to out.
int MeasureSize(int size, FILE* out) {
  std::string dir = (fs::temp_directory_path() /
                     ("rescue-bench-" + std::to_string(getpid())))
                        .string();
  mkmachine::MachineOptions options;
  options.scenario = "broken";
  options.size = size;
  mkmachine::BuildMachine(dir, options);

  vpc::BootOptions boot;
  boot.machineDir = dir;
  boot.keysGiven = true;
  boot.keys = "{Enter}{Enter}{Enter}{Enter}";  // the source question: the CD
  std::string error;
  auto pc = vpc::Session::Boot(boot, &error);
  if (!pc) {
    std::fprintf(stderr, "bench: %s\n", error.c_str());
    return 1;
  }
  int status = pc->Run([&] {
    for (auto& [name, step] : RepairSteps()) {
      size_t before = pc->TraceLines().size();
      auto start = std::chrono::steady_clock::now();
      step();
      std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - start;
      std::fprintf(out, "step\t%s\t%.3f\t%d\n", name.c_str(), took.count(),
                   CountPrograms(pc->TraceLines(), before));
    }
    std::fprintf(out, "records\t%d\n",
                 BasicRecordCount[1] + BasicRecordCount[2] + BasicRecordCount[3]);
  });
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}

bool RunChild(int size, SizeResult* result) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    FILE* out = fdopen(pipeFds[1], "w");
    int status = MeasureSize(size, out);
    std::fclose(out);
    _exit(status);
  }
  close(pipeFds[1]);
  FILE* in = fdopen(pipeFds[0], "r");
  char line[512];
  result->size = size;
  while (std::fgets(line, sizeof line, in) != nullptr) {
    std::istringstream fields(line);
    std::string kind;
    std::getline(fields, kind, '\t');
    if (kind == "records") {
      fields >> result->records;
    } else if (kind == "step") {
      StepTime t;
      std::getline(fields, t.name, '\t');
      fields >> t.ms >> t.programs;
      result->total += t.ms;
      result->steps.push_back(t);
    }
  }
  std::fclose(in);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  return WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0 && !result->steps.empty();
}

std::vector<int> ParseFactors(const std::string& text) {
  std::vector<int> factors;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ',');) factors.push_back(std::atoi(part.c_str()));
  return factors;
}

}  // namespace

int main(int argc, char** argv) {
  int base = 500;
  std::vector<int> factors = {1, 10, 40};
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--base") base = std::atoi(argv[i + 1]);
    if (option == "--factors") factors = ParseFactors(argv[i + 1]);
  }

  // Each size runs three times; the run with the median total is shown, so
  // that one slow run (a cold page cache) does not bend the growth.
  std::vector<SizeResult> results;
  for (int factor : factors) {
    std::vector<SizeResult> runs(3);
    for (SizeResult& r : runs) {
      if (!RunChild(base * factor, &r)) {
        std::fprintf(stderr, "bench: the run at size %d failed\n", base * factor);
        return 1;
      }
    }
    std::sort(runs.begin(), runs.end(),
              [](const SizeResult& a, const SizeResult& b) { return a.total < b.total; });
    results.push_back(runs[1]);
  }

  std::printf("Headless repair of a broken machine, wall time by step (ms; programs run)\n\n");
  std::printf("%-14s", "step");
  for (const SizeResult& r : results) std::printf(" %9dx%-8s", r.size / base, "");
  std::printf("\n%-14s", "records");
  for (const SizeResult& r : results) std::printf(" %18d", r.records);
  std::printf("\n");
  for (size_t s = 0; s < results.front().steps.size(); ++s) {
    std::printf("%-14s", results.front().steps[s].name.c_str());
    for (const SizeResult& r : results)
      std::printf(" %10.1f (%3d)   ", r.steps[s].ms, r.steps[s].programs);
    std::printf("\n");
  }
  std::printf("%-14s", "total");
  for (const SizeResult& r : results) std::printf(" %10.1f         ", r.total);
  std::printf("\n%-14s", "us per record");
  for (const SizeResult& r : results) std::printf(" %10.2f         ", 1000.0 * r.total / r.records);
  const SizeResult& small = results.front();
  const SizeResult& large = results.back();
  double perSmall = small.total / small.records, perLarge = large.total / large.records;
  std::printf("\n\ngrowth: %.1fx the records took %.1fx the time; time per record at the "
              "largest size is %.2fx that at the smallest (1.00 = linear)\n",
              double(large.records) / small.records, large.total / small.total,
              perLarge / perSmall);
  return 0;
}
