// The run's journal over whole runs of `rescue` on mkmachine's machines: a
// journal that is not this machine's is kept aside and nothing it names is
// touched; the backup of a file's original bytes survives the rerun of a
// cut-off repair; marks cut off half-way are finished by the next run,
// which then ends; an undo that cannot put a file back names it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console/message_ids.h"
#include "mkmachine/formats.h"
#include "scenario_builder.h"
#include "support/rescue_runner.h"
#include "sweep_harness.h"

namespace fs = std::filesystem;

namespace {

const char kYesToAll[] = "{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}";

// A machine folder of its own for a test's runs.
class Folder {
 public:
  explicit Folder(const sweep::Image& image) : root_(NewTempFolder("rescue-journal")) {
    sweep::Restore(image, Dir());
  }
  ~Folder() { RemoveTempFolder(root_); }
  std::string Dir() const { return root_ + "/m"; }
  sweep::Image Capture() const { return sweep::Capture(Dir()); }

 private:
  std::string root_;
};

void RepairSetting(ScenarioBuilder& b) {
  b.Write(b.Info().windowsDir + "\\MEDICBOX.INI", mkmachine::MedicboxIni(b.Info().productDir, -1));
  b.Write(b.Info().windowsDir + "\\WNBOOTNG.STS", "");
}

// The number of the first disk call of the trace whose line holds text
// (and also, when given, also).
uint64_t CallOf(const std::vector<std::string>& trace, const std::string& text,
                const std::string& also = "") {
  for (const std::string& line : trace) {
    unsigned long long n = 0;
    if (line.find(text) != std::string::npos && line.find(also) != std::string::npos &&
        std::sscanf(line.c_str(), "call %llu", &n) == 1)
      return n;
  }
  return 0;
}

// The broken machine in the repair scenario, and its uncut repair in a
// folder of its own.
struct BrokenRepair {
  explicit BrokenRepair(const std::string& damagedMsdosSys = "") : builder("broken") {
    RepairSetting(builder);
    if (!damagedMsdosSys.empty()) builder.Write("C:\\MSDOS.SYS", damagedMsdosSys, 0x27);
    scenario = builder.Make("broken", kYesToAll);
    folder = std::make_unique<Folder>(scenario.machine);
    normal = sweep::RunRescue(folder->Dir(), kYesToAll, {}, {});
    done = folder->Capture();
  }
  ScenarioBuilder builder;
  sweep::Scenario scenario;
  std::unique_ptr<Folder> folder;
  sweep::RunResult normal;
  sweep::Image done;
};

std::string Content(const sweep::Image& image, const std::string& path) {
  auto it = image.find(path);
  return it == image.end() ? "(missing)" : it->second.content;
}

// Where two machines differ, as text, for the failure message.
std::string Diff(const sweep::Image& a, const sweep::Image& b) {
  std::string out;
  for (const auto& [path, entry] : a) {
    auto it = b.find(path);
    if (it == b.end())
      out += path + " only before; ";
    else if (!(it->second == entry))
      out += path + " differs; ";
  }
  for (const auto& [path, entry] : b)
    if (a.find(path) == a.end()) out += path + " only after; ";
  return out;
}

// A broken machine's repair cut off in the middle of restoring a system
// file leaves a journal with an open step. On another machine (a healthy
// one, whose files that step names stand otherwise) that journal is told,
// kept aside byte for byte as C:\RESCUE.J00, and not acted on: the run ends
// exactly as it ends without it.
TEST(Journal, AJournalOfAnotherMachineIsKeptAsideAndNotActedOn) {
  BrokenRepair broken;
  // The first system file set aside under its step's kept name.
  uint64_t at = CallOf(broken.normal.trace, "rename C:\\WINDOWS\\SYSTEM\\", ".OLD");
  ASSERT_GT(at, 0u);
  sweep::Restore(broken.scenario.machine, broken.folder->Dir());
  sweep::RunRescue(broken.folder->Dir(), kYesToAll, {}, {0, at + 1, false});
  std::string journal = Content(broken.folder->Capture(), "c/RESCUE.JNL");
  ASSERT_NE(journal, "(missing)");

  ScenarioBuilder healthy("healthy");
  sweep::Scenario h = healthy.Make("healthy", kYesToAll);
  Folder control(h.machine);
  sweep::RunRescue(control.Dir(), kYesToAll, {}, {});
  sweep::Image expected = control.Capture();

  healthy.Write("C:\\RESCUE.JNL", journal);
  Folder run(healthy.Make("healthy with a foreign journal", kYesToAll).machine);
  sweep::RunResult result = sweep::RunRescue(run.Dir(), kYesToAll, {}, {}, true);
  EXPECT_EQ(result.status, 0);
  sweep::Image after = run.Capture();
  EXPECT_EQ(Content(after, "c/RESCUE.J00"), journal);
  after.erase("c/RESCUE.J00");
  EXPECT_TRUE(after == expected) << Diff(expected, after);
  EXPECT_NE(result.screens.find(Message(MSG_FOREIGN_JOURNAL)), std::string::npos);
}

// MSDOS.SYS is saved to the backup folder and then replaced. A run cut off
// after the replacement leaves the journal's record of that backup: the
// rerun replaces MSDOS.SYS again (with the same new content) but keeps the
// saved original, which the undo can still put back.
TEST(Journal, TheBackupOfTheOriginalSurvivesTheRerun) {
  BrokenRepair broken("[Paths]\r\nWinDir=C:\\WINDOWS\r\n");  // damaged
  const sweep::Scenario& b = broken.scenario;
  Folder& folder = *broken.folder;
  const sweep::Image& done = broken.done;
  const std::string original = Content(b.machine, "c/MSDOS.SYS");
  const std::string slot = b.backupFolder + "/MSDOS.SYS";
  ASSERT_EQ(Content(done, slot), original);
  ASSERT_NE(Content(done, "c/MSDOS.SYS"), original);
  // The call after the new MSDOS.SYS took its name.
  uint64_t at = CallOf(broken.normal.trace, "rename C:\\MSDOS.TMP C:\\MSDOS.SYS");
  ASSERT_GT(at, 0u);
  for (uint64_t cut : {at + 1, at + 4, at + 12}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    sweep::Restore(b.machine, folder.Dir());
    sweep::RunRescue(folder.Dir(), kYesToAll, {}, {0, cut, false});
    ASSERT_NE(Content(folder.Capture(), "c/MSDOS.SYS"), original);
    sweep::RunResult again = sweep::RunRescue(folder.Dir(), kYesToAll, {}, {});
    EXPECT_EQ(again.status, 0);
    sweep::Image after = folder.Capture();
    EXPECT_EQ(Content(after, slot), original);
    EXPECT_TRUE(after == done) << Diff(done, after);
  }
}

// The marks are made all or none. Cut off after they were due (the new
// WIN.INI and MEDICBOX.INI written whole, the record that makes them due
// committed) and before all of them stood, the next run finishes them,
// says so, and ends: no second repair, no registry restore for the
// EDiskUsed=1 that it has just made, the Run entry once.
TEST(Journal, MarksCutOffHalfWayAreFinishedByTheNextRun) {
  BrokenRepair broken;
  const sweep::Scenario& b = broken.scenario;
  Folder& folder = *broken.folder;
  const sweep::Image& done = broken.done;
  // The new WIN.INI taking its name, which comes after the record that
  // makes the marks due.
  uint64_t winIni = CallOf(broken.normal.trace, "rename C:\\WINDOWS\\R", " C:\\WINDOWS\\WIN.INI");
  ASSERT_GT(winIni, 0u);
  // Before the new WIN.INI takes its name, and before the old one goes.
  for (uint64_t cut : {winIni, winIni + 1}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    sweep::Restore(b.machine, folder.Dir());
    sweep::RunRescue(folder.Dir(), kYesToAll, {}, {0, cut, false});
    ASSERT_NE(Content(folder.Capture(), "c/RESCUE.JNL"), "(missing)");
    sweep::RunResult again = sweep::RunRescue(folder.Dir(), kYesToAll, {}, {}, true);
    EXPECT_EQ(again.status, 0);
    sweep::Image after = folder.Capture();
    EXPECT_TRUE(after == done) << Diff(done, after);
    EXPECT_NE(again.screens.find(Message(MSG_RECOVERED_1)), std::string::npos);
  }
}

// An undo whose move of CONFIG.SYS fails leaves the saved copy in the
// backup folder, the present CONFIG.SYS in place, and names the file on
// the screen under a notice.
TEST(Journal, AnUndoNamesTheFilesItCouldNotPutBack) {
  ScenarioBuilder undo("undo");
  sweep::Scenario u = undo.Make("undo", kYesToAll, {"/UNDO"});
  Folder folder(u.machine);
  sweep::RunResult normal = sweep::RunRescue(folder.Dir(), kYesToAll, {"/UNDO"}, {});
  uint64_t move = CallOf(normal.trace, "BACKUP\\CONFIG.SYS C:\\CONFIG.SYS");
  ASSERT_GT(move, 0u);
  sweep::Restore(u.machine, folder.Dir());
  sweep::RunResult failed =
      sweep::RunRescue(folder.Dir(), kYesToAll, {"/UNDO"}, {move, 0, false}, true);
  EXPECT_EQ(failed.status, 0);
  sweep::Image after = folder.Capture();
  EXPECT_EQ(Content(after, "c/CONFIG.SYS"), Content(u.machine, "c/CONFIG.SYS"));
  EXPECT_EQ(Content(after, u.backupFolder + "/CONFIG.SYS"),
            Content(u.machine, u.backupFolder + "/CONFIG.SYS"));
  EXPECT_NE(failed.screens.find("Not put back: CONFIG.SYS"), std::string::npos);
  EXPECT_NE(failed.screens.find(Message(MSG_NOT_ALL_PUT_BACK)), std::string::npos);
  EXPECT_EQ(after.count("c/RESCUE.JNL"), 0u);
}

// A run that ends leaves neither its journal nor any file under a journal
// name.
TEST(Journal, ARunThatEndsLeavesNothingOfItsJournal) {
  for (const char* scenario : {"healthy", "broken"}) {
    SCOPED_TRACE(scenario);
    ScenarioBuilder b(scenario);
    RepairSetting(b);
    Folder folder(b.Make(scenario, kYesToAll).machine);
    sweep::RunResult run = sweep::RunRescue(folder.Dir(), kYesToAll, {}, {});
    EXPECT_EQ(run.status, 0);
    for (const auto& [path, entry] : folder.Capture()) {
      std::string name = fs::path(path).filename().string();
      EXPECT_FALSE(name.rfind("RESCUE.J", 0) == 0) << path;
      EXPECT_FALSE(name.size() == 12 && name[0] == 'R' && name[8] == '.' &&
                   (name.substr(9) == "OLD" || name.substr(9) == "NEW" || name.substr(9) == "USR"))
          << path;
    }
  }
}

}  // namespace
