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
#include "scenario_builder.h"
#include "sweep_harness.h"

namespace fs = std::filesystem;

namespace {

// Every question answered with its first answer; keys left over are never
// typed.
const char kYesToAll[] = "{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}";

// Every class of finding (sweep_harness.h) is counted apart, and each must
// be 0; open findings (attributes no later run can tell) are printed.
void ExpectNoViolation(sweep::Scenario scenario, bool staleJournal = false, bool writes = true) {
  scenario.staleJournal = staleJournal;
  sweep::SweepReport report = sweep::Sweep(scenario, sweep::SelectionFromEnvironment());
  std::cout << "[ sweep    ] " << scenario.name << ": " << report.Summary() << std::endl;
  report.WriteLog(scenario.name);
  if (writes) {
    EXPECT_GT(report.calls, 0u) << "the normal run wrote nothing";
    EXPECT_GT(report.points[0], 0);
  } else {
    EXPECT_EQ(report.calls, 0u) << "a run that changes nothing wrote";
  }
  EXPECT_FALSE(report.planted.empty());
  for (char cls : {'a', 'b', 'c', 'd'}) EXPECT_EQ(report.Count(cls), 0) << "class " << cls;
}

// The repair scenario's machine: no EDiskUsed line, and the marker there to
// be deleted.
void RepairSetting(ScenarioBuilder& b) {
  b.Write(b.Info().windowsDir + "\\MEDICBOX.INI", mkmachine::MedicboxIni(b.Info().productDir, -1));
  b.Write(b.Info().windowsDir + "\\WNBOOTNG.STS", "");
}

TEST(FaultSweep, BrokenMachineRepair) {
  ScenarioBuilder b("broken");
  RepairSetting(b);
  ExpectNoViolation(b.Make("broken repair", kYesToAll), true);
}

TEST(FaultSweep, OldDosRepair) {
  ScenarioBuilder b("olddos");
  RepairSetting(b);
  ExpectNoViolation(b.Make("olddos repair", kYesToAll), true);
}

TEST(FaultSweep, RepairFromTheRescueDiskette) {
  ScenarioBuilder b("floppy");
  RepairSetting(b);
  ExpectNoViolation(b.Make("floppy repair", kYesToAll), true);
}

TEST(FaultSweep, RegistryRestoreFromAnImplodedSnapshot) {
  ScenarioBuilder b("registry");
  b.Write(b.Info().windowsDir + "\\WNBOOTNG.STS", "");
  ExpectNoViolation(b.Make("registry restore", kYesToAll), true);
}

TEST(FaultSweep, RegistryQuestionAnsweredNo) {
  ScenarioBuilder b("registry");
  ExpectNoViolation(b.Make("registry answered no", "N{Enter}{Enter}{Enter}"), false, false);
}

TEST(FaultSweep, MarkerScenario) {
  ScenarioBuilder b("marker");
  ExpectNoViolation(b.Make("marker", kYesToAll), true);
}

TEST(FaultSweep, HimemLineInConfigSys) {
  ScenarioBuilder b("healthy");
  b.SetMachineLine("xms=1", "xms=0");
  ExpectNoViolation(b.Make("HIMEM edit", "N{Enter}"));
}

TEST(FaultSweep, Undo) {
  ScenarioBuilder b("undo");
  ExpectNoViolation(b.Make("undo", kYesToAll, {"/UNDO"}), true);
}

// The undo of what a real repair saved: the broken machine repaired once,
// then undone.
TEST(FaultSweep, UndoAfterARepair) {
  ScenarioBuilder b("broken");
  RepairSetting(b);
  sweep::Scenario repaired = b.Make("undo after a repair", kYesToAll, {"/UNDO"});
  std::string folder = NewTempFolder("rescue-sweep-pre");
  sweep::Restore(repaired.machine, folder);
  sweep::RunResult first = sweep::RunRescue(folder, kYesToAll, {}, {});
  repaired.machine = sweep::Capture(folder);
  RemoveTempFolder(folder);
  ASSERT_EQ(first.status, 0);
  ExpectNoViolation(repaired, true);
}

}  // namespace
