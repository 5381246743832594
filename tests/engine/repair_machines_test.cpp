// The engine under the main flow on whole machine folders written by
// mkmachine: the product's databases and index, the setup CD's cabinets
// (split entries among them) and SYSTEM.INI, as the product's Windows side
// and the setup media have them.
#include "mkmachine/machine.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "driver/main_flow.h"
#include "support/engine_machine.h"
#include "support/machine_folders.h"
#include "base/state.h"
#include "support/vpc_host_files.h"

namespace {

using namespace engine_test;
using machine_folders::ScenarioMachine;
namespace fs = std::filesystem;

// What a repair run did on a scenario machine.
struct Repair {
  int status = -1;
  int rebuilt = -1;
  int restartNeeded = -1;
  size_t extracts = 0;
};

// Boots the machine with the key script and runs the program's main flow
// on it, as the program starts (its command line empty: the repair
// scenario the machine's EDiskUsed selects).
Repair RunRepair(const ScenarioMachine& m, const std::string& keys) {
  Repair repair;
  std::unique_ptr<vpc::Session> pc = m.Boot(keys);
  if (!pc) return repair;
  repair.status = pc->RunProgram(RescueMain, {});
  repair.rebuilt = Vmm32Rebuilt;
  repair.restartNeeded = RestartNeeded;
  for (const std::string& line : pc->TraceLines())
    if (line.rfind("exec ", 0) == 0 && line.find("EXTRACT") != std::string::npos)
      ++repair.extracts;
  return repair;
}

// Every installed system file of the machine as the good machine has it.
void ExpectSystemFilesGood(const ScenarioMachine& m) {
  for (const mkmachine::SystemFile& f : m.machine.files) {
    if (!f.installed) continue;
    EXPECT_EQ(Brief(vpc_test::ReadHost(m.Host(f.dosPath))), Brief(f.content)) << f.dosPath;
  }
}

const char kYesToAll[] = "{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}";

TEST(ScenarioMachines, HealthyMachineIsLeftAlone) {
  ScenarioMachine m("healthy");
  Repair r = RunRepair(m, kYesToAll);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.rebuilt, 0);
  EXPECT_EQ(r.restartNeeded, 0);
  EXPECT_EQ(r.extracts, 0u);
  ExpectSystemFilesGood(m);
}

// The damaged kind-1 file, the file whose cabinet entry names an inner
// name, the missing [boot] driver and VMM32.VXD all come back from the CD
// with the one source question; the kind-2 pass is left to the rebuild.
TEST(ScenarioMachines, BrokenMachineIsRepaired) {
  ScenarioMachine m("broken");
  Repair r = RunRepair(m, kYesToAll);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.rebuilt, 1);
  EXPECT_EQ(r.restartNeeded, 1);
  size_t systemFiles = 0;
  for (const mkmachine::Damage& damage : m.machine.damage) {
    const mkmachine::SystemFile* file = nullptr;
    for (const mkmachine::SystemFile& f : m.machine.files)
      if (f.dosPath == damage.dosPath) file = &f;
    if (file == nullptr) continue;  // the boot files, checked below
    ++systemFiles;
    EXPECT_EQ(Brief(vpc_test::ReadHost(m.Host(damage.dosPath))),
              Brief(file->content))
        << damage.dosPath << " (" << damage.what << ")";
  }
  EXPECT_EQ(systemFiles, 4u);
  EXPECT_GE(r.extracts, 4u);
  ExpectSystemFilesGood(m);
  for (const char* boot : {"C:\\CONFIG.SYS", "C:\\IO.SYS"})
    EXPECT_TRUE(fs::exists(m.Host(boot))) << boot;
}

}  // namespace
