// Fault sweeps over the runs of `rescue` that write: the broken machine's
// full repair, the registry restore from an imploded snapshot, the HIMEM
// edit of CONFIG.SYS and the undo. Each runs every disk call number with
// each fault knob (see sweep_harness.h) and allows no violation: no file
// lost, shortened or emptied without a copy, and after a power cut a second
// run that ends where the uncut run ended, file for file. Findings of the
// open class (OpenClass in sweep_harness.cpp: attributes no later run can
// tell are missing) are counted and printed, not failed; anything else
// fails.
//
// SWEEP_STRIDE=K runs every Kth call number only (SWEEP_OFFSET=rotate moves
// the first one with the day); scripts/sweep.sh runs them all.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mkmachine/formats.h"
#include "mkmachine/hostfs.h"
#include "mkmachine/machine.h"
#include "sweep_harness.h"

namespace fs = std::filesystem;

namespace {

// Every question answered with its first answer; keys left over are never
// typed.
const char kYesToAll[] = "{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}";

class ScenarioBuilder {
 public:
  explicit ScenarioBuilder(const std::string& scenario) {
    std::string pattern = (fs::temp_directory_path() / "rescue-sweep-src-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    root_ = pattern;
    mkmachine::MachineOptions options;
    options.scenario = scenario;
    machine_ = mkmachine::BuildMachine(root_ + "/machine", options);
  }
  ~ScenarioBuilder() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const mkmachine::Machine& Info() const { return machine_; }
  void Write(const std::string& dosPath, const std::string& content, uint8_t attributes = 0x20) {
    mkmachine::WriteHostFile(machine_.HostPath(dosPath), content, attributes);
  }
  void SetMachineLine(const std::string& from, const std::string& to) {
    std::string path = machine_.dir + "/MACHINE.INI";
    std::ifstream in(path);
    std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = ini.find(from);
    if (at == std::string::npos) throw std::runtime_error("MACHINE.INI has no " + from);
    ini.replace(at, from.size(), to);
    std::ofstream(path, std::ios::trunc) << ini;
  }
  sweep::Scenario Make(const std::string& name, const std::string& keys,
                       std::vector<std::string> args = {}) const {
    sweep::Scenario s;
    s.name = name;
    s.machine = sweep::Capture(machine_.dir);
    s.keys = keys;
    s.args = std::move(args);
    s.backupFolder =
        fs::relative(machine_.HostPath(machine_.EDiskDir() + "\\BACKUP"), machine_.dir).string();
    return s;
  }

 private:
  std::string root_;
  mkmachine::Machine machine_;
};

void ExpectNoViolation(const sweep::Scenario& scenario) {
  sweep::SweepReport report = sweep::Sweep(scenario, sweep::SelectionFromEnvironment());
  std::cout << "[ sweep    ] " << scenario.name << ": " << report.Summary() << std::endl;
  report.WriteLog(scenario.name);
  EXPECT_GT(report.calls, 0u) << "the normal run wrote nothing";
  EXPECT_GT(report.points[0], 0);
  EXPECT_TRUE(report.Violations().empty()) << report.Summary();
}

TEST(FaultSweep, BrokenMachineRepair) {
  ScenarioBuilder b("broken");
  // No EDiskUsed line: the repair scenario; the marker is there to be
  // deleted.
  b.Write(b.Info().windowsDir + "\\MEDICBOX.INI", mkmachine::MedicboxIni(b.Info().productDir, -1));
  b.Write(b.Info().windowsDir + "\\WNBOOTNG.STS", "");
  ExpectNoViolation(b.Make("broken repair", kYesToAll));
}

TEST(FaultSweep, RegistryRestoreFromAnImplodedSnapshot) {
  ScenarioBuilder b("registry");
  b.Write(b.Info().windowsDir + "\\WNBOOTNG.STS", "");
  ExpectNoViolation(b.Make("registry restore", kYesToAll));
}

TEST(FaultSweep, HimemLineInConfigSys) {
  ScenarioBuilder b("healthy");
  b.SetMachineLine("xms=1", "xms=0");
  ExpectNoViolation(b.Make("HIMEM edit", "N{Enter}"));
}

TEST(FaultSweep, Undo) {
  ScenarioBuilder b("undo");
  ExpectNoViolation(b.Make("undo", "", {"/UNDO"}));
}

}  // namespace
