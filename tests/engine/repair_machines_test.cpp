// The engine on whole machine folders written by mkmachine: the product's
// databases and index, the setup CD's cabinets (split entries among them)
// and SYSTEM.INI, as the product's Windows side and the setup media have
// them.
#include "mkmachine/machine.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "driver/boot_section.h"
#include "support/engine_machine.h"
#include "support/machine_folders.h"
#include "base/state.h"
#include "support/vpc_host_files.h"

namespace {

using namespace engine_test;
using machine_folders::ScenarioMachine;
namespace fs = std::filesystem;

// What the repair part of the engine did on a scenario machine.
struct Repair {
  int status = -1;
  int16_t results[4] = {-1, -1, -1, -1};
  int rebuilt = -1;
  int restartNeeded = -1;
  size_t extracts = 0;
};

// Boots the machine with the key script and runs, from the start state of
// a repair run on it, the three kinds (kind 2 not after a rebuild) and the
// [boot] check.
Repair RunRepair(const ScenarioMachine& m, const std::string& keys) {
  Repair repair;
  fs::create_directories(m.Host("C:\\TMP"));
  std::unique_ptr<vpc::Session> pc = m.Boot(keys);
  if (!pc) return repair;
  repair.status = pc->Run([&] {
    ResetEngineState(m.machine.windowsDir, m.machine.productDir);
    repair.results[1] = VerifyDatabase(1);
    if (!Vmm32Rebuilt) repair.results[2] = VerifyDatabase(2);
    repair.results[3] = VerifyDatabase(3);
    CheckBootSection();
    repair.rebuilt = Vmm32Rebuilt;
    repair.restartNeeded = RestartNeeded;
  });
  for (const std::string& line : pc->TraceLines())
    if (line.rfind("exec ", 0) == 0 && line.find("EXTRACT") != std::string::npos)
      ++repair.extracts;
  return repair;
}

TEST(ScenarioMachines, HealthyMachineIsLeftAlone) {
  ScenarioMachine m("healthy");
  Repair r = RunRepair(m, "");
  EXPECT_EQ(r.status, 0);  // no box
  EXPECT_EQ(r.results[1], 1);
  EXPECT_EQ(r.results[2], 1);
  EXPECT_EQ(r.results[3], 1);
  EXPECT_EQ(r.rebuilt, 0);
  EXPECT_EQ(r.restartNeeded, 0);
  EXPECT_EQ(r.extracts, 0u);
}

// The damaged kind-1 file, the file whose cabinet entry names an inner
// name, the missing [boot] driver and VMM32.VXD all come back from the CD
// with the one source question; the kind-2 pass is left to the rebuild.
TEST(ScenarioMachines, BrokenMachineIsRepaired) {
  ScenarioMachine m("broken");
  Repair r = RunRepair(m, "{Enter}");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.results[1], 1);
  EXPECT_EQ(r.results[2], -1);  // skipped after the rebuild
  EXPECT_EQ(r.results[3], 1);
  EXPECT_EQ(r.rebuilt, 1);
  EXPECT_EQ(r.restartNeeded, 1);
  size_t systemFiles = 0;
  for (const mkmachine::Damage& damage : m.machine.damage) {
    const mkmachine::SystemFile* file = nullptr;
    for (const mkmachine::SystemFile& f : m.machine.files)
      if (f.dosPath == damage.dosPath) file = &f;
    if (file == nullptr) continue;  // the boot files are not the engine's
    ++systemFiles;
    EXPECT_EQ(Brief(vpc_test::ReadHost(m.Host(damage.dosPath))),
              Brief(file->content))
        << damage.dosPath << " (" << damage.what << ")";
  }
  EXPECT_EQ(systemFiles, 4u);
  EXPECT_GE(r.extracts, 4u);
}

}  // namespace
