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

#include "dos/boot_section.h"
#include "engine_machine.h"
#include "state.h"
#include "support/vpc_host_files.h"

namespace {

using namespace engine_test;
namespace fs = std::filesystem;

class ScenarioMachine {
 public:
  explicit ScenarioMachine(const std::string& scenario) {
    char pattern[] = "/tmp/engine-machine-XXXXXX";
    dir_ = mkdtemp(pattern);
    mkmachine::MachineOptions options;
    options.scenario = scenario;
    machine = mkmachine::BuildMachine(dir_, options);
    fs::create_directories(machine.HostPath("C:\\TMP"));
  }
  ~ScenarioMachine() { fs::remove_all(dir_); }

  // The start-up state of a repair run on this machine, then body.
  int Run(const std::string& keys, const std::function<void()>& body) {
    vpc::BootOptions options;
    options.machineDir = dir_;
    options.keysGiven = true;
    options.keys = keys;
    std::string error;
    pc = vpc::Session::Boot(options, &error);
    if (!pc) {
      ADD_FAILURE() << error;
      return -1;
    }
    return pc->Run([&] {
      ResetEngineState(machine.windowsDir, machine.productDir);
      body();
    });
  }

  // The repair scenario's part of the engine: the three kinds (kind 2 not
  // after a rebuild), then the [boot] check.
  void Repair() {
    results[1] = VerifyDatabase(1);
    if (!Vmm32Rebuilt) results[2] = VerifyDatabase(2);
    results[3] = VerifyDatabase(3);
    CheckBootSection();
    rebuilt = Vmm32Rebuilt;
    restartNeeded = RestartNeeded;
  }

  std::string Host(const std::string& dosPath) const {
    return vpc_test::ReadHost(machine.HostPath(dosPath));
  }

  size_t Extracts() const {
    size_t n = 0;
    for (const std::string& line : pc->TraceLines())
      if (line.rfind("exec ", 0) == 0 &&
          line.find("EXTRACT") != std::string::npos)
        ++n;
    return n;
  }

  mkmachine::Machine machine;
  std::unique_ptr<vpc::Session> pc;
  int16_t results[4] = {-1, -1, -1, -1};
  int rebuilt = -1;
  int restartNeeded = -1;

 private:
  std::string dir_;
};

TEST(ScenarioMachines, HealthyMachineIsLeftAlone) {
  ScenarioMachine m("healthy");
  int status = m.Run("", [&] { m.Repair(); });
  EXPECT_EQ(status, 0);  // no box
  EXPECT_EQ(m.results[1], 1);
  EXPECT_EQ(m.results[2], 1);
  EXPECT_EQ(m.results[3], 1);
  EXPECT_EQ(m.rebuilt, 0);
  EXPECT_EQ(m.restartNeeded, 0);
  EXPECT_EQ(m.Extracts(), 0u);
}

// The damaged kind-1 file, the file whose cabinet entry names an inner
// name, the missing [boot] driver and VMM32.VXD all come back from the CD
// with the one source question; the kind-2 pass is left to the rebuild.
TEST(ScenarioMachines, BrokenMachineIsRepaired) {
  ScenarioMachine m("broken");
  int status = m.Run("{Enter}", [&] { m.Repair(); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(m.results[1], 1);
  EXPECT_EQ(m.results[2], -1);  // skipped after the rebuild
  EXPECT_EQ(m.results[3], 1);
  EXPECT_EQ(m.rebuilt, 1);
  EXPECT_EQ(m.restartNeeded, 1);
  size_t systemFiles = 0;
  for (const mkmachine::Damage& damage : m.machine.damage) {
    const mkmachine::SystemFile* file = nullptr;
    for (const mkmachine::SystemFile& f : m.machine.files)
      if (f.dosPath == damage.dosPath) file = &f;
    if (file == nullptr) continue;  // the boot files are not the engine's
    ++systemFiles;
    EXPECT_EQ(Brief(m.Host(damage.dosPath)), Brief(file->content))
        << damage.dosPath << " (" << damage.what << ")";
  }
  EXPECT_EQ(systemFiles, 4u);
  EXPECT_GE(m.Extracts(), 4u);
}

}  // namespace
