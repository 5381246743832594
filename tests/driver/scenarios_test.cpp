// End-to-end runs of the `rescue` executable on mkmachine folders: the
// scenario each start-up selects, what the run changes on disk, and how the
// two state markers (EDiskUsed, WNBOOTNG.STS), the WIN.INI Run entry and the
// restart offer come out of it, one row of the run lifecycle per test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "console/message_ids.h"
#include "support/rescue_runner.h"
#include "base/state.h"

namespace {

const char kMarker[] = "C:\\WINDOWS\\WNBOOTNG.STS";
const char kWinIni[] = "C:\\WINDOWS\\WIN.INI";
const char kProgram[] = "C:\\MEDICBOX\\WELLNESS.EXE";

// Every question of a repair answered with its first answer (the setup CD
// as the source, yes to the restart). Keys left over are never typed.
const char kYesToAll[] = "{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}";

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// The Run line of WIN.INI [windows], without its line end.
std::string RunLine(const RescueMachine& m) {
  std::string ini = m.Read(kWinIni);
  size_t at = 0;
  while (at < ini.size()) {
    size_t end = ini.find('\n', at);
    std::string line = ini.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= 4 && (line[0] == 'R' || line[0] == 'r') &&
        (line[1] == 'U' || line[1] == 'u') && (line[2] == 'N' || line[2] == 'n') &&
        line[3] == '=')
      return line;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return "";
}

// The restart question of the exit screen was on the screen.
bool RestartOffered(const RescueRun& run) { return run.AnyScreenContains(Message(MSG_RESTART_2)); }

// Takes the line of message id out of the machine's message file; false
// when the file has no such line.
bool DropMessage(RescueMachine& m, int id) {
  const std::string file = m.Info().EDiskDir() + "\\STRINGRC.DAT";
  std::string messages = m.Read(file);
  size_t at = messages.find("\r\n" + std::to_string(id) + "=");
  if (at == std::string::npos) return false;
  messages.erase(at + 2, messages.find("\r\n", at + 2) - at);
  m.Write(file, messages);
  return true;
}

// CP437 251 (check mark) and 4 (diamond) as the screen file shows them.
const char kCheck[] = "\u221A";
const char kDiamond[] = "\u2666";

// ------------------------------------------------------------- repair

TEST(RepairScenario, RepairsTheBrokenMachineAndRecordsItForWindows) {
  RescueMachine m("broken");
  const mkmachine::Machine& info = m.Info();
  m.SetEDiskUsed(-1);  // no EDiskUsed line: the repair scenario
  m.Write(kMarker, "");
  const std::string msdosBefore = m.Read("C:\\MSDOS.SYS");

  RescueRun run = m.Run(kYesToAll);
  ASSERT_EQ(run.status, 0) << run.TraceText();

  // The boot files: IO.SYS from the diskette, CONFIG.SYS from the newest
  // usable snapshot (packed, expanded through C:\TMP\XYZ.DAT).
  EXPECT_EQ(m.Read("C:\\IO.SYS"), m.Read("A:\\IO.SYS"));
  EXPECT_EQ(m.Attributes("C:\\IO.SYS"), 0x27);
  EXPECT_EQ(m.Read("C:\\CONFIG.SYS"), mkmachine::ConfigSys("windows"));
  EXPECT_EQ(m.Attributes("C:\\CONFIG.SYS"), 0x20);
  // MSDOS.SYS: the present one saved, the kept copy put in its place.
  EXPECT_EQ(m.Read("C:\\MSDOS.SYS"), m.Read(info.EDiskDir() + "\\MSDOS.SYS"));
  EXPECT_EQ(m.Attributes("C:\\MSDOS.SYS"), 0x27);
  EXPECT_EQ(m.Read(info.EDiskDir() + "\\BACKUP\\MSDOS.SYS"), msdosBefore);
  // The system files from the CD's cabinets, and the [boot] driver.
  for (const mkmachine::Damage& d : info.damage) {
    if (d.dosPath == "C:\\CONFIG.SYS" || d.dosPath == "C:\\IO.SYS") continue;
    const mkmachine::SystemFile* f = nullptr;
    for (const mkmachine::SystemFile& s : info.files)
      if (s.dosPath == d.dosPath) f = &s;
    ASSERT_NE(f, nullptr) << d.dosPath;
    EXPECT_EQ(m.Read(d.dosPath), f->content) << d.what << " " << d.dosPath;
    EXPECT_EQ(m.Attributes(d.dosPath), f->record.attributes) << d.dosPath;
  }
  // Bookkeeping: EDiskUsed=1 inserted right under [Setup] with a lone LF,
  // the marker gone, the program queued, the restart offered and taken.
  std::string medicbox = m.Read("C:\\WINDOWS\\MEDICBOX.INI");
  EXPECT_EQ(medicbox.rfind("[Setup]\r\nEDiskUsed=1\nMedicBoxDir=", 0), 0u) << medicbox;
  EXPECT_FALSE(m.Exists(kMarker));
  EXPECT_EQ(Count(RunLine(m), kProgram), 1) << RunLine(m);
  EXPECT_TRUE(RestartOffered(run));
  EXPECT_TRUE(run.TraceHas("restart"));

  // The two programs, in order, before anything else was run.
  EXPECT_TRUE(run.TraceHas("exec C:\\MEDICBOX\\SCANDISK /all")) << run.TraceText();
  EXPECT_TRUE(run.TraceHas("exec CLS"));
  EXPECT_TRUE(run.TraceHas("exec C:\\MEDICBOX\\AV\\BUGHUNT /V"));
  // The first question of the verification pass stands over the progress
  // screen: steps 0 and 1 checked, the diamond on step 2.
  ASSERT_FALSE(run.KeyWaits().empty());
  const ScreenShot& pass = *run.KeyWaits().front();
  EXPECT_EQ(pass.Cell(10, 17), kCheck);
  EXPECT_EQ(pass.Cell(12, 17), kCheck);
  EXPECT_EQ(pass.Cell(14, 17), kDiamond);
}

// With C: write-protected nothing the repair sets out to write gets there:
// the user is told how many files could not be repaired, before the exit
// screen, and nothing claims a repair: no restart, no "nothing needed".
TEST(RepairScenario, FilesThatCouldNotBeWrittenAreCountedAndNoRepairIsClaimed) {
  RescueMachine m("broken");
  m.SetEDiskUsed(-1);
  m.SetMachine("drives", "C", "c, readonly");
  const auto before = m.Tree();
  RescueRun run = m.Run(kYesToAll);
  ASSERT_EQ(run.status, 0) << run.TraceText();
  EXPECT_EQ(m.Tree(), before);
  // The notice waits for its OK with the count on the status line under it.
  const ScreenShot* notice = nullptr;
  for (const ScreenShot* s : run.KeyWaits())
    if (s->Contains(Message(MSG_NOT_ALL_REPAIRED))) notice = s;
  ASSERT_NE(notice, nullptr) << run.TraceText();
  std::string format = Message(MSG_NOT_REPAIRED_COUNT);
  std::string prefix = format.substr(0, format.find("%s"));
  const std::string& status = notice->rows.at(24);
  ASSERT_NE(status.find(prefix), std::string::npos) << status;
  int count = std::atoi(status.c_str() + status.find(prefix) + prefix.size());
  // CONFIG.SYS and IO.SYS, MSDOS.SYS, and every system file the passes and
  // the [boot] check set out to restore.
  EXPECT_GE(count, 4) << status;
  EXPECT_EQ(count, int(m.Info().damage.size()) + 1) << status;
  EXPECT_FALSE(RestartOffered(run));
  EXPECT_FALSE(run.AnyScreenContains(Message(MSG_NOTHING_REPAIRED)));
  EXPECT_EQ(run.Last().reason, "exit");
  EXPECT_TRUE(run.Last().Contains(Message(MSG_EXIT_BANNER)));
}

TEST(RepairScenario, NothingToRepairChangesNoMarkerAndOffersNoRestart) {
  RescueMachine m("healthy");
  m.Write(kMarker, "");
  const std::string winIni = m.Read(kWinIni);
  const std::string used = m.EDiskUsedLine();

  RescueRun run = m.Run("{Enter}");
  ASSERT_EQ(run.status, 0) << run.TraceText();
  ASSERT_FALSE(run.KeyWaits().empty());
  const ScreenShot& notice = *run.KeyWaits().back();
  EXPECT_TRUE(notice.Contains(Message(MSG_FINISHED)));
  EXPECT_TRUE(notice.Contains(Message(MSG_NOTHING_REPAIRED)));
  // With a CD-ROM drive the [boot] check ran as step 3.
  EXPECT_EQ(notice.Cell(14, 17), kCheck);
  EXPECT_EQ(notice.Cell(16, 17), kDiamond);
  EXPECT_FALSE(RestartOffered(run));
  EXPECT_FALSE(run.TraceHas("restart"));
  EXPECT_EQ(m.EDiskUsedLine(), used);
  EXPECT_TRUE(m.Exists(kMarker));
  EXPECT_EQ(m.Read(kWinIni), winIni);
  EXPECT_EQ(run.Last().reason, "exit");
  EXPECT_TRUE(run.Last().Contains(Message(MSG_EXIT_BANNER)));
}

// A run whose repairs were all done when the power went, before the marks
// for the next Windows start: its record of pending marks makes the next
// run, which finds nothing left to repair, write them and offer the
// restart; the record goes with them.
TEST(RepairScenario, MarksLeftPendingByAnEarlierRunAreWritten) {
  const char kPending[] = "C:\\WINDOWS\\EDISKPND.STS";
  RescueMachine m("healthy");
  m.Write(kMarker, "");
  m.Write(kPending, "");
  RescueRun run = m.Run(kYesToAll);
  ASSERT_EQ(run.status, 0) << run.TraceText();
  EXPECT_FALSE(run.AnyScreenContains(Message(MSG_NOTHING_REPAIRED)));
  EXPECT_TRUE(RestartOffered(run));
  EXPECT_EQ(m.EDiskUsedLine(), "EDiskUsed=1");
  EXPECT_EQ(Count(RunLine(m), kProgram), 1) << RunLine(m);
  EXPECT_FALSE(m.Exists(kMarker));
  EXPECT_FALSE(m.Exists(kPending));

  // The registry scenario that follows finds its marks in place: a record
  // left by a cut after them is dropped, whatever the answer.
  m.Write(kPending, "");
  RescueRun registry = m.Run("N{Enter}");
  ASSERT_EQ(registry.status, 0);
  EXPECT_EQ(m.EDiskUsedLine(), "EDiskUsed=1");
  EXPECT_FALSE(m.Exists(kPending));
}

TEST(RepairScenario, OtherSettingValuesSelectTheRepair) {
  // EDiskUsed=3 and an empty value are no scenario of their own; a repair
  // then sets EDiskUsed to 1.
  for (const char* line : {"EDiskUsed=3", "EDiskUsed="}) {
    RescueMachine m("broken");
    std::string ini = m.Read("C:\\WINDOWS\\MEDICBOX.INI");
    size_t at = ini.find("EDiskUsed=");
    ASSERT_NE(at, std::string::npos);
    ini.replace(at, ini.find('\r', at) - at, line);
    m.Write("C:\\WINDOWS\\MEDICBOX.INI", ini);
    RescueRun run = m.Run(kYesToAll);
    EXPECT_EQ(run.status, 0) << line;
    EXPECT_FALSE(run.AnyScreenContains(Message(MSG_ALREADY_WORKED))) << line;
    EXPECT_EQ(m.EDiskUsedLine(), "EDiskUsed=1") << line;
    EXPECT_TRUE(m.Exists("C:\\IO.SYS")) << line;
  }
}

TEST(RepairScenario, TwoRepairingRunsNameTheProgramTwice) {
  RescueMachine m("broken");
  RescueRun first = m.Run(kYesToAll);
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(Count(RunLine(m), kProgram), 1);
  // The next failure: IO.SYS gone again, and the Windows side has reset
  // the setting.
  m.Remove("C:\\IO.SYS");
  m.SetEDiskUsed(0);
  RescueRun second = m.Run(kYesToAll);
  ASSERT_EQ(second.status, 0);
  EXPECT_EQ(Count(RunLine(m), kProgram), 2) << RunLine(m);
  EXPECT_EQ(m.EDiskUsedLine(), "EDiskUsed=1");
  EXPECT_TRUE(m.Exists("C:\\IO.SYS"));
}

TEST(RepairScenario, WithoutACdromDriveOnlyBootFilesAndMsdosSys) {
  // Nothing to repair: steps 0-2 marked, step 3 never.
  {
    RescueMachine m("nocd");
    RescueRun run = m.Run("{Enter}");
    ASSERT_EQ(run.status, 0);
    ASSERT_FALSE(run.KeyWaits().empty());
    const ScreenShot& notice = *run.KeyWaits().back();
    EXPECT_TRUE(notice.Contains(Message(MSG_FINISHED)));
    EXPECT_EQ(notice.Cell(10, 17), kCheck);
    EXPECT_EQ(notice.Cell(12, 17), kCheck);
    EXPECT_EQ(notice.Cell(14, 17), kDiamond);
    EXPECT_EQ(notice.Cell(16, 17), " ");
    EXPECT_FALSE(RestartOffered(run));
  }
  // A missing IO.SYS is put back; a damaged system file is not checked.
  {
    RescueMachine m("nocd");
    const mkmachine::SystemFile* user32 = m.Info().Find("USER32.DLL");
    ASSERT_NE(user32, nullptr);
    m.Remove("C:\\IO.SYS");
    m.Write(user32->dosPath, "damaged");
    RescueRun run = m.Run(kYesToAll);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(m.Read("C:\\IO.SYS"), m.Read("A:\\IO.SYS"));
    EXPECT_EQ(m.Read(user32->dosPath), "damaged");
    EXPECT_EQ(run.TraceCount("exec E:"), 0);
    EXPECT_TRUE(RestartOffered(run));
    EXPECT_EQ(m.EDiskUsedLine(), "EDiskUsed=1");
  }
}

TEST(RepairScenario, TheAlternativeBootSetIsRepairedUnderItsOwnNames) {
  RescueMachine m("olddos");
  const std::string oldIo = m.Read("C:\\IO.SYS");
  const std::string oldMsdos = m.Read("C:\\MSDOS.SYS");
  RescueRun run = m.Run(kYesToAll);
  ASSERT_EQ(run.status, 0) << run.TraceText();
  EXPECT_EQ(m.Read("C:\\WINBOOT.SYS"), m.Read("A:\\IO.SYS"));
  EXPECT_EQ(m.Attributes("C:\\WINBOOT.SYS"), 0x27);
  EXPECT_EQ(m.Read("C:\\IO.SYS"), oldIo);
  EXPECT_EQ(m.Read("C:\\MSDOS.SYS"), oldMsdos);
  EXPECT_EQ(m.Read("C:\\MSDOS.W40"), m.Read(m.Info().EDiskDir() + "\\MSDOS.SYS"));
  EXPECT_EQ(m.Attributes("C:\\MSDOS.W40"), 0x27);
}

TEST(RepairScenario, AMissingStatusTextEndsTheRunAfterTheVirusScanner) {
  RescueMachine m("healthy");
  m.Remove("C:\\IO.SYS");
  ASSERT_TRUE(DropMessage(m, 306));
  const std::string used = m.EDiskUsedLine();

  RescueRun run = m.Run("");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.KeyWaits().empty());
  EXPECT_TRUE(run.TraceHas("exec C:\\MEDICBOX\\AV\\BUGHUNT /V"));
  // The progress screen stays, with the virus-scan step as the last status.
  EXPECT_TRUE(run.Last().Contains(Message(MSG_TITLE)));
  EXPECT_EQ(run.Last().rows[24].rfind(Message(MSG_VIRUS_CHECK_STATUS), 0), 0u) << run.Last().rows[24];
  EXPECT_FALSE(m.Exists("C:\\IO.SYS"));
  EXPECT_EQ(m.EDiskUsedLine(), used);
}

TEST(RepairScenario, EscConfirmedDuringTheVerificationPassSkipsTheBookkeeping) {
  RescueMachine m("broken");
  const std::string winIni = m.Read(kWinIni);
  const std::string used = m.EDiskUsedLine();
  // The first key answers the source question of the first restore; the
  // Esc is typed ahead at once, so the pass's next abort check finds it;
  // the last key confirms the abort.
  RescueRun run = m.Run("{Enter}~{Esc}{Enter}");
  ASSERT_EQ(run.status, 0) << run.TraceText();
  EXPECT_TRUE(run.AnyScreenContains(Message(MSG_ABORT_1)));
  EXPECT_FALSE(RestartOffered(run));
  EXPECT_FALSE(run.TraceHas("restart"));
  EXPECT_EQ(m.EDiskUsedLine(), used);
  EXPECT_EQ(m.Read(kWinIni), winIni);
  EXPECT_TRUE(run.Last().Contains(Message(MSG_EXIT_BANNER)));
}

TEST(RepairScenario, ASourceQuestionThatCannotBeShownEndsWithoutBanner) {
  // Without line 416 the question of where to restore from cannot be
  // shown: the run ends on the exit screen without banner, and nothing is
  // recorded for Windows, although the boot files were put back.
  RescueMachine m("broken");
  ASSERT_TRUE(DropMessage(m, 416));
  const std::string winIni = m.Read(kWinIni);
  const std::string used = m.EDiskUsedLine();
  const std::string power = m.Info().Find("POWER.DRV")->dosPath;

  RescueRun run = m.Run("N{Enter}");  // no to the restart
  ASSERT_EQ(run.status, 0) << run.TraceText();
  EXPECT_TRUE(m.Exists("C:\\IO.SYS"));
  EXPECT_TRUE(RestartOffered(run));  // the boot files were repaired
  EXPECT_FALSE(run.AnyScreenContains(Message(MSG_EXIT_BANNER)));
  EXPECT_FALSE(m.Exists(power));     // no [boot] check
  EXPECT_EQ(m.EDiskUsedLine(), used);
  EXPECT_EQ(m.Read(kWinIni), winIni);
}

// ----------------------------------------------------------- registry

TEST(RegistryScenario, RestoreAcceptedSetsTwoAndQueuesTheProgram) {
  RescueMachine m("registry");
  m.Write(kMarker, "");
  const std::string damaged = m.Read("C:\\WINDOWS\\SYSTEM.DAT");
  RescueRun run = m.Run("{Enter}{Enter}");
  ASSERT_EQ(run.status, 0) << run.TraceText();
  EXPECT_TRUE(run.AnyScreenContains(Message(MSG_REGISTRY_QUESTION_2)));
  EXPECT_NE(m.Read("C:\\WINDOWS\\SYSTEM.DAT"), damaged);
  EXPECT_EQ(m.EDiskUsedLine(), "EDiskUsed=2");
  EXPECT_FALSE(m.Exists(kMarker));
  EXPECT_EQ(Count(RunLine(m), kProgram), 1);
  EXPECT_TRUE(RestartOffered(run));
  EXPECT_TRUE(run.TraceHas("restart"));
}

TEST(RegistryScenario, AnsweredNoChangesNothing) {
  RescueMachine m("registry");
  m.Write(kMarker, "");
  auto before = m.Tree();
  RescueRun run = m.Run("N{Enter}");
  ASSERT_EQ(run.status, 0) << run.TraceText();
  EXPECT_FALSE(RestartOffered(run));
  EXPECT_EQ(m.Tree(), before);
}

TEST(RegistryScenario, AFailedRestoreIsReportedAndLeavesTheSetting) {
  RescueMachine m("registry");
  m.Remove(m.Info().productDir + "\\DATA\\RFSNAPS.DAT");
  m.Write(kMarker, "");
  const std::string winIni = m.Read(kWinIni);
  RescueRun run = m.Run("{Enter}{Enter}");
  ASSERT_EQ(run.status, 0) << run.TraceText();
  EXPECT_TRUE(run.AnyScreenContains(Message(MSG_REGISTRY_FAILED)));
  EXPECT_EQ(m.EDiskUsedLine(), "EDiskUsed=1");
  EXPECT_TRUE(m.Exists(kMarker));
  EXPECT_EQ(m.Read(kWinIni), winIni);
  EXPECT_FALSE(RestartOffered(run));
}

TEST(RegistryScenario, EDiskUsedTwelveReadsAsOne) {
  RescueMachine m("healthy");
  std::string ini = m.Read("C:\\WINDOWS\\MEDICBOX.INI");
  size_t at = ini.find("EDiskUsed=");
  ASSERT_NE(at, std::string::npos);
  ini.replace(at, ini.find('\r', at) - at, "EDiskUsed=12");
  m.Write("C:\\WINDOWS\\MEDICBOX.INI", ini);
  RescueRun run = m.Run("N{Enter}");
  ASSERT_EQ(run.status, 0);
  ASSERT_FALSE(run.KeyWaits().empty());
  EXPECT_TRUE(run.KeyWaits().front()->Contains(Message(MSG_REGISTRY_QUESTION_2)));
}

// ------------------------------------------------------------- marker

TEST(MarkerScenario, AcceptedCreatesTheMarkerAndResetsTheSetting) {
  RescueMachine m("marker");
  RescueRun run = m.Run("{Enter}N{Enter}");  // yes, then no restart
  ASSERT_EQ(run.status, 0) << run.TraceText();
  EXPECT_TRUE(run.AnyScreenContains(Message(MSG_MARKER_QUESTION_2)));
  EXPECT_TRUE(m.Exists(kMarker));
  EXPECT_EQ(m.Read(kMarker), "");
  EXPECT_EQ(m.EDiskUsedLine(), "EDiskUsed=0");
  EXPECT_EQ(Count(RunLine(m), kProgram), 1);
  EXPECT_TRUE(RestartOffered(run));
  EXPECT_FALSE(run.TraceHas("restart"));
}

TEST(MarkerScenario, AnsweredNoChangesNothing) {
  RescueMachine m("marker");
  auto before = m.Tree();
  RescueRun run = m.Run("N{Enter}");
  ASSERT_EQ(run.status, 0);
  EXPECT_FALSE(RestartOffered(run));
  EXPECT_FALSE(m.Exists(kMarker));
  EXPECT_EQ(m.Tree(), before);
}

// --------------------------------------------------------------- undo

TEST(UndoScenario, TheSwitchInSmallLettersPutsTheSavedCopiesBack) {
  RescueMachine m("undo");
  m.SetEDiskUsed(1);
  const mkmachine::Machine& info = m.Info();
  ASSERT_FALSE(info.backups.empty());
  std::vector<std::string> saved;
  for (const mkmachine::BackupCopy& b : info.backups)
    saved.push_back(m.Read(info.EDiskDir() + "\\BACKUP\\" + b.name));

  RescueRun run = m.Run("", {"/undo"});
  ASSERT_EQ(run.status, 0) << run.TraceText();
  for (size_t i = 0; i < info.backups.size(); ++i) {
    const mkmachine::BackupCopy& b = info.backups[i];
    EXPECT_EQ(m.Read(b.destination), saved[i]) << b.destination;
    EXPECT_FALSE(m.Exists(info.EDiskDir() + "\\BACKUP\\" + b.name)) << b.name;
  }
  EXPECT_EQ(m.EDiskUsedLine(), "EDiskUsed=1");
  EXPECT_FALSE(RestartOffered(run));
  EXPECT_TRUE(run.KeyWaits().empty());
  EXPECT_TRUE(run.Last().Contains(Message(MSG_EXIT_BANNER)));
}

TEST(UndoScenario, OnlyTheFirstArgumentCanBeTheSwitch) {
  // Not the switch: the setting (1) selects the registry question.
  const std::vector<std::vector<std::string>> notSwitch = {
      {"X", "/UNDO"}, {"UNDO"}, {"-UNDO"}, {"/UNDO2"}, {"/UN"}};
  for (const auto& args : notSwitch) {
    RescueMachine m("undo");
    m.SetEDiskUsed(1);
    const std::string first = m.Info().backups.front().name;
    RescueRun run = m.Run("N{Enter}", args);
    EXPECT_EQ(run.status, 0) << args.back();
    EXPECT_TRUE(run.AnyScreenContains(Message(MSG_REGISTRY_QUESTION_2))) << args.back();
    EXPECT_TRUE(m.Exists(m.Info().EDiskDir() + "\\BACKUP\\" + first)) << args.back();
  }
  // The switch in mixed case, with a further argument that is ignored.
  RescueMachine m("undo");
  m.SetEDiskUsed(1);
  const std::string first = m.Info().backups.front().name;
  RescueRun run = m.Run("", {"/UnDo", "extra"});
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(run.AnyScreenContains(Message(MSG_REGISTRY_QUESTION_2)));
  EXPECT_FALSE(m.Exists(m.Info().EDiskDir() + "\\BACKUP\\" + first));
}

// ------------------------------------------------------------ start-up

TEST(StartUp, InsideWindowsPrintsTheNoticeAndDrawsNothing) {
  RescueMachine m("broken");
  m.SetMachine("machine", "windows", "1");
  auto before = m.Tree();
  RescueRun run = m.Run("");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.TraceHas("stdout " + Message(MSG_UNDER_WINDOWS))) << run.TraceText();
  for (const ScreenShot& s : run.screens)
    for (const std::string& row : s.rows)
      EXPECT_EQ(row.find_first_not_of(' '), std::string::npos) << row;
  EXPECT_EQ(m.Tree(), before);
  // Windows 95's own answer 80h means "not running" too.
  m.SetMachine("machine", "windows", "128");
  RescueRun dos = m.Run(kYesToAll);
  EXPECT_FALSE(dos.TraceHas("stdout " + Message(MSG_UNDER_WINDOWS)));
  EXPECT_TRUE(m.Exists("C:\\IO.SYS"));
}

TEST(StartUp, ARescueMediumOfAnotherInstallationChangesNothing) {
  struct Case {
    const char* scenario;
    const char* medium;        // the medium's EDISKCHK.DAT
    const char* medicBoxDir;   // "" keeps the scenario's
  } cases[] = {
      {"floppy", "A:\\EDISKCHK.DAT", ""},
      // c:\medicbox in small letters differs from the program drive C:, so
      // the start-up folder's copy is checked.
      {"broken", "C:\\MEDKIT\\STARTUP\\EDISKCHK.DAT", "c:\\medicbox"},
  };
  for (const Case& c : cases) {
    RescueMachine m(c.scenario);
    std::string index = m.Read(c.medium);
    ASSERT_GT(index.size(), 30u);
    index[25] = char(index[25] ^ 0x5A);
    m.Write(c.medium, index);
    if (*c.medicBoxDir) m.Write("C:\\WINDOWS\\MEDICBOX.INI", mkmachine::MedicboxIni(c.medicBoxDir, 0));
    auto before = m.Tree();
    RescueRun run = m.Run("{Enter}");
    EXPECT_EQ(run.status, 0) << c.scenario;
    ASSERT_FALSE(run.KeyWaits().empty()) << c.scenario;
    const ScreenShot& notice = *run.KeyWaits().front();
    EXPECT_TRUE(notice.Contains(Message(MSG_MEDIUM_1))) << c.scenario;
    EXPECT_TRUE(notice.Contains(Message(MSG_MEDIUM_3))) << c.scenario;
    EXPECT_FALSE(run.TraceHas("exec")) << c.scenario;
    EXPECT_TRUE(run.Last().Contains(Message(MSG_EXIT_BANNER))) << c.scenario;
    EXPECT_EQ(m.Tree(), before) << c.scenario;
  }
}

TEST(StartUp, WithoutAnXmsDriverTheHimemLineIsAddedAndTheRunEnds) {
  for (bool restart : {true, false}) {
    RescueMachine m("broken");
    m.SetMachine("machine", "xms", "0");
    // The program drive is C:, whose CONFIG.SYS the broken machine lacks:
    // give it one.
    m.Write("C:\\CONFIG.SYS", "DEVICE=C:\\WINDOWS\\HIMEM.SYS\r\nFILES=40\r\n");
    RescueRun run = m.Run(restart ? "{Enter}" : "N{Enter}");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(m.Read("C:\\CONFIG.SYS"), "DEVICE=HIMEM.SYS\r\nFILES=40\r\n");
    ASSERT_FALSE(run.KeyWaits().empty());
    EXPECT_TRUE(run.KeyWaits().front()->Contains(Message(MSG_HIMEM_2)));
    EXPECT_EQ(run.TraceHas("restart"), restart);
    // Nothing else: no disk check, no repair, no exit screen.
    EXPECT_FALSE(run.TraceHas("exec C:\\MEDICBOX\\SCANDISK"));
    EXPECT_FALSE(m.Exists("C:\\IO.SYS"));
    if (!restart) { EXPECT_FALSE(run.Last().Contains(Message(MSG_EXIT_BANNER))); }
  }
}

TEST(StartUp, TheSettingLineEndIsCutOnlyWhereItIs) {
  // MedicBoxDir as the last line of MEDICBOX.INI, without CR LF: the whole
  // directory is still found (the message file lies below it).
  RescueMachine m("healthy");
  m.Write("C:\\WINDOWS\\MEDICBOX.INI", "[Setup]\r\nEDiskUsed=0\r\nMedicBoxDir=C:\\MEDICBOX");
  RescueRun run = m.Run("{Enter}");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.AnyScreenContains(Message(MSG_FINISHED)));

  // A MedicBoxDir line without "=" names no directory: the run ends before
  // anything is shown.
  m.Write("C:\\WINDOWS\\MEDICBOX.INI", "[Setup]\r\nMedicBoxDir C:\\MEDICBOX\r\n");
  auto before = m.Tree();
  RescueRun none = m.Run("");
  EXPECT_EQ(none.status, 0);
  EXPECT_TRUE(none.KeyWaits().empty());
  EXPECT_FALSE(none.AnyScreenContains(Message(MSG_TITLE)));
  EXPECT_EQ(m.Tree(), before);
}

}  // namespace
