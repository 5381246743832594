// Locating the setup cabinets, the EXTRACT runs and the restore of a
// record's file from the cabinets it names, on real cabinet files that the
// virtual PC's EXTRACT stand-in reads.
#include "engine/cabinets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/name_rules.h"
#include "support/engine_machine.h"
#include "platform/pc.h"
#include "base/state.h"

namespace {

using namespace engine_test;

// A record of the file name with the given cabinet entries.
SystemFileRecord Record(const char* name, std::vector<const char*> entries, int16_t cdPasses = 1,
                        int16_t diskPasses = 1) {
  // Zeroed first, so the entries that are not given stay empty strings.
  SystemFileRecord record = {};
  strcpy(record.name, name);
  record.location = 2;
  record.attributes = 0x20;
  record.cdPasses = cdPasses;
  record.diskPasses = diskPasses;
  // The count covers the whole list, while the loop below copies five entries at most, the number
  // of fields in the record.
  record.cabCount = int16_t(entries.size());
  for (size_t i = 0; i < entries.size() && i < 5; ++i) strcpy(record.cabEntries[i], entries[i]);
  return record;
}

// The setup CD: WIN95_03.CAB (which marks the folder) and the others.
void SetupCd(EngineMachine& machine, const std::string& folder = kCabDir) {
  machine.Cabinet(folder + "\\WIN95_03.CAB", {{"OTHER.DLL", Content("o")}});
  // The two letters are no program. The file only has to be present in the setup folder, because
  // the command lines start EXTRACT from there.
  machine.m.WriteFile(folder + "\\EXTRACT.EXE", "MZ");
}

// E:\WIN95 itself holds no cabinet here, so the search has to go on to its SETUP subfolder. The
// empty key script means that a question would find no answer.
TEST(FindSetupFiles, SetupFolderOnlyInSetupSubfolder) {
  EngineMachine machine;
  SetupCd(machine, "E:\\WIN95\\SETUP");
  int16_t result = -1;
  int status = machine.Run("", [&] { result = FindSetupFiles(); });
  EXPECT_EQ(status, 0);  // no question asked
  EXPECT_EQ(result, 1);
  // CabDir is kept without a closing backslash; the code that builds paths from it puts one in.
  EXPECT_STREQ(CabDir, "E:\\WIN95\\SETUP");
}

// No disc: the guard fails the probe, the question about the drive comes
// instead of DOS's prompt, and the vector is the one from before.
TEST(FindSetupFiles, DriveNotReadyAsksFirstQuestion) {
  EngineMachine machine;
  machine.m.Drive('E', "cd", "cdrom, notready");
  int16_t result = -1;
  bool sameVector = false;
  // The first Enter accepts the preset yes and the drive is probed again. Space then moves to no
  // and Enter confirms it, which makes two boxes in all.
  int status = machine.Run("{Enter}{Space}{Enter}", [&] {
    // Read before and after the search within the same run, since FindSetupFiles puts its own
    // guard in the vector while it probes and has to put the old handler back.
    CriticalErrorHandler before = DosGetCriticalVector();
    result = FindSetupFiles();
    sameVector = DosGetCriticalVector() == before;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(sameVector);
  // DOS's own prompt would leave this entry in the trace, so its absence shows that the guard took
  // the error.
  EXPECT_FALSE(machine.TraceHas("critical-error"));
  std::vector<std::string> boxes = machine.Boxes();
  ASSERT_EQ(boxes.size(), 2u);  // yes probes again from the first folder
  for (const std::string& box : boxes)
    EXPECT_EQ(box, "|" + Text(MSG_CD_NOT_READY) + "||" + Text(MSG_INSERT_SETUP_CD) + "|");
  EXPECT_STREQ(CabDir, "");
}

TEST(FindSetupFiles, NoSetupCabinetAsksSecondQuestion) {
  EngineMachine machine;
  // The drive can be read and the folder exists, but the cabinet that marks a setup folder is not
  // in it. The box therefore lacks the line about the drive not being ready.
  machine.m.WriteFile("E:\\WIN95\\README.TXT", "x");
  int16_t first = -1, second = -1;
  int16_t locatedBetween = -1;
  // Space and Enter decline in the first call. In the second, Enter says yes, the new search fails
  // as well, and Space and Enter decline again: one box and then two, three together.
  int status = machine.Run("{Space}{Enter}{Enter}{Space}{Enter}", [&] {
    first = ExtractFile(1, "WIN95_03.CAB", "X.DLL", "C:\\TMP");
    locatedBetween = SetupFilesLocated;
    second = ExtractFile(1, "WIN95_03.CAB", "X.DLL", "C:\\TMP");
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(locatedBetween, 0);  // declining leaves it to the next call
  std::vector<std::string> boxes = machine.Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  for (const std::string& box : boxes) EXPECT_EQ(box, "||" + Text(MSG_INSERT_SETUP_CD) + "||");
  EXPECT_TRUE(machine.Execs().empty());
}

TEST(FindSetupFiles, NoCdromDriveAsksOnlySecondQuestion) {
  EngineMachine machine;
  SetupCd(machine);
  int16_t result = -1;
  int status = machine.Run("{Space}{Enter}", [&] {
    // Set inside the run, over the value the machine starts with. The cabinets are on E:, but
    // without a drive number they are not found, so the question comes although SetupCd has filled
    // the CD.
    SetupDrive = 0;
    result = FindSetupFiles();
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(machine.Boxes().size(), 1u);
  EXPECT_EQ(machine.Boxes()[0], "||" + Text(MSG_INSERT_SETUP_CD) + "||");
}

TEST(ExtractFile, NamedCabinetCommandLine) {
  EngineMachine machine;
  SetupCd(machine);
  machine.Cabinet("E:\\WIN95\\WIN95_05.CAB", {{"SYSTEM.DRV", Content("s")}});
  int16_t result = -1;
  int status =
      machine.Run("", [&] { result = ExtractFile(1, "WIN95_05.CAB", "SYSTEM.DRV", "C:\\TMP"); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(SetupFilesLocated, 1);
  ASSERT_EQ(machine.Execs().size(), 1u);
  EXPECT_EQ(machine.Execs()[0],
            "E:\\WIN95\\EXTRACT /L C:\\TMP /Y E:\\WIN95\\WIN95_05.CAB "
            "SYSTEM.DRV > NUL");
  EXPECT_EQ(Brief(machine.Read("C:\\TMP\\SYSTEM.DRV")), Brief(Content("s")));
}

// Every cabinet but MINI.CAB, in directory order, until one delivers.
TEST(ExtractFile, EveryCabinetSkipsMiniCab) {
  // WIN95_03.CAB is written twice, the second time with X.DLL in place of what SetupCd put there.
  // It was also created before WIN95_02.CAB, yet 02 is expected to be tried first.
  EngineMachine machine;
  SetupCd(machine);
  machine.Cabinet("E:\\WIN95\\MINI.CAB", {{"ONLYMINI.DLL", Content("m")}});
  machine.Cabinet("E:\\WIN95\\WIN95_02.CAB", {{"A.DLL", Content("a")}});
  machine.Cabinet("E:\\WIN95\\WIN95_03.CAB", {{"X.DLL", Content("x")}});
  int16_t found = -1, mini = -1;
  int status = machine.Run("", [&] {
    found = ExtractFile(-1, "", "X.DLL", "C:\\TMP");
    mini = ExtractFile(-1, "", "ONLYMINI.DLL", "C:\\TMP");
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(mini, 0);
  EXPECT_EQ(machine.ExecsContaining("MINI.CAB"), 0u);
  std::vector<std::string> execs = machine.Execs();
  // X.DLL takes two runs, a miss in 02 and a hit in 03, where the search stops. ONLYMINI.DLL takes
  // two more, both misses, because the one cabinet that holds it is passed over.
  ASSERT_EQ(execs.size(), 4u);
  EXPECT_NE(execs[0].find("WIN95_02.CAB X.DLL"), std::string::npos);
  EXPECT_NE(execs[1].find("WIN95_03.CAB X.DLL"), std::string::npos);
  EXPECT_EQ(Brief(machine.Read("C:\\TMP\\X.DLL")), Brief(Content("x")));
}

// EXTRACT does run and the cabinet does hold the name, but the file has no bytes. Success is
// judged by what arrives in the destination, and an empty file counts as nothing delivered.
TEST(ExtractFromCab, EmptyResultIsFailure) {
  EngineMachine machine;
  SetupCd(machine);
  machine.Cabinet("E:\\WIN95\\WIN95_04.CAB", {{"EMPTY.DLL", ""}});
  int16_t result = -1;
  int status =
      machine.Run("", [&] { result = ExtractFile(1, "WIN95_04.CAB", "EMPTY.DLL", "C:\\TMP"); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(machine.Execs().size(), 1u);
}

// Names from outside never reach the command line, and a line that would
// not fit its buffer is not run cut short.
TEST(ExtractFromCab, RefusesUnsafeOrOverlongCommandLines) {
  EngineMachine machine;
  SetupCd(machine);
  // This directory has 185 characters. With the 20 of "E:\WIN95\EXTRACT /L " in front, the line is
  // at 205 before the cabinet is named, and the whole of it would be 242.
  std::string longDir =
      "C:\\" + std::string(60, 'D') + "\\" + std::string(60, 'E') + "\\" + std::string(60, 'F');
  struct Case {
    const char* what;
    std::string cabinet, file, destination;
  } cases[] = {
      {"redirection in the file", "E:\\WIN95\\WIN95_03.CAB", "X.DLL>C:\\AUTOEXEC.BAT", "C:\\TMP"},
      {"a path as the file", "E:\\WIN95\\WIN95_03.CAB", "..\\..\\X.DLL", "C:\\TMP"},
      {"a second word", "E:\\WIN95\\WIN95_03.CAB", "X.DLL C:\\Y", "C:\\TMP"},
      {"a blank in the cabinet", "E:\\WIN95\\A B.CAB", "X.DLL", "C:\\TMP"},
      {"a pipe in the destination", "E:\\WIN95\\WIN95_03.CAB", "X.DLL", "C:\\TMP|DEL"},
      {"over 200 characters", "E:\\WIN95\\WIN95_03.CAB", "X.DLL", longDir},
      // Accepted by the rule EXTRACT lines once had of their own.
      {"a second argument after a comma", "E:\\WIN95\\WIN95_03.CAB", "X.DLL", "C:\\TMP,C:\\"},
      {"an equals sign in the cabinet", "E:\\WIN95\\A=B.CAB", "X.DLL", "C:\\TMP"},
      {"a wildcard cabinet", "E:\\WIN95\\*.CAB", "X.DLL", "C:\\TMP"},
      {"a switch in the destination", "E:\\WIN95\\WIN95_03.CAB", "X.DLL", "C:/TMP"},
      {"an empty destination", "E:\\WIN95\\WIN95_03.CAB", "X.DLL", ""},
  };
  const size_t count = sizeof cases / sizeof cases[0];
  int16_t results[count];
  int status = machine.Run("", [&] {
    // ExtractFromCab does not search for the setup folder, so the directory that EXTRACT is
    // started from is filled in by hand.
    strcpy(CabDir, kCabDir);
    for (size_t i = 0; i < count; ++i)
      results[i] = ExtractFromCab(cases[i].cabinet.c_str(), cases[i].file.c_str(),
                                  cases[i].destination.c_str());
  });
  EXPECT_EQ(status, 0);
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(results[i], 0) << cases[i].what;
  // The zeros alone would prove little, since the only cabinet on the CD does not hold X.DLL and a
  // real run would fail too. No run at all shows that the refusal comes before EXTRACT is started.
  EXPECT_TRUE(machine.Execs().empty());
}

TEST(ExtractFromDiskCab, CabinetInRootOfA) {
  EngineMachine machine;
  machine.Cabinet("A:\\WIN95_05.CAB", {{"SYSTEM.DRV", Content("s")}});
  machine.m.WriteFile("A:\\EXTRACT.EXE", "MZ");
  int16_t result = -1;
  int status = machine.Run("", [&] {
    // The root is given as the bare drive, because a backslash is added behind it; "A:\" would put
    // two into the expected line.
    strcpy(CabDir, "A:");
    result = ExtractFromDiskCab("WIN95_05.CAB", "SYSTEM.DRV", "C:\\TMP");
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(result, 1);
  ASSERT_EQ(machine.Execs().size(), 1u);
  EXPECT_EQ(machine.Execs()[0], "A:\\EXTRACT /L C:\\TMP /Y A:\\WIN95_05.CAB SYSTEM.DRV > NUL");
}

// ------------------------------------------------- restore from cabinets

struct CabCase {
  const char* what;
  SystemFileRecord record;
  // 1 when the file was delivered, 2 when a NOCAB entry was reached, 0 when nothing was delivered.
  int16_t expected;
  size_t execs;           // EXTRACT runs
  const char* delivered;  // content seed of C:\TMP\<name>, "" none
};

// When the passes over the entries bring nothing, the last resort tries the cabinets of the CD
// except MINI.CAB: here 03, 06 and 07. A named cabinet that does not exist still costs a run. So
// tooMany needs five runs for its entries and three for the last resort, eight in all, and
// RENAMED.DLL needs one for NONE1.CAB and two until 06 delivers.
TEST(RestoreFromSetupCabs, EntryForms) {
  SystemFileRecord tooMany =
      Record("LATE.DLL", {"NONE1.CAB", "NONE2.CAB", "NONE3.CAB", "NONE4.CAB", "NONE5.CAB"});
  // Set by hand, since the count Record derives would be five. Taking seven at its word would read
  // past the end of cabEntries.
  tooMany.cabCount = 7;  // beyond the five fields
  std::vector<CabCase> cases = {
      {"plain cabinet name", Record("PLAIN.DLL", {"WIN95_06.CAB"}), 1, 1, "plain"},
      {"cabinet and inner name", Record("SPLIT.DLL", {"WIN95_06.CAB:SPLIT.DL_"}), 1, 1, "split"},
      {"NOCAB first", Record("PLAIN.DLL", {"nocab", "WIN95_06.CAB"}), 2, 0, ""},
      {"NOCAB after a failing entry", Record("LATE.DLL", {"WIN95_06.CAB", "NoCab"}), 2, 1, ""},
      {"cabCount 0: every cabinet but MINI.CAB", Record("LATE.DLL", {}), 1, 3, "late"},
      {"cdPasses 0: only the last resort", Record("PLAIN.DLL", {"WIN95_06.CAB"}, 0), 1, 2, "plain"},
      // The inner name is not in WIN95_06.CAB; the cut makes the second
      // pass take the entry as the cabinet alone, which holds the file.
      {"second pass after the cut", Record("PLAIN.DLL", {"WIN95_06.CAB:MISSING.DL_"}, 2), 1, 2,
       "plain"},
      {"last resort under the inner name", Record("RENAMED.DLL", {"NONE1.CAB:SPLIT.DL_"}), 1, 3,
       "split"},
      {"cabCount above five uses five", tooMany, 1, 8, "late"},
      {"unsafe entries are not tried",
       Record("PLAIN.DLL", {"X.CAB>NUL", "..\\A.CAB", "A.CAB:..\\B", "WIN95_06.CAB"}), 1, 1,
       "plain"},
      {"unsafe record name", Record("..\\PLAIN.DLL", {"WIN95_06.CAB"}), 0, 0, ""},
  };
  for (const CabCase& c : cases) {
    // A new machine for each row, so that the run count and C:\TMP start out empty.
    EngineMachine machine;
    SetupCd(machine);
    // MINI.CAB holds LATE.DLL too, with other content. If it were tried, the content check would
    // notice as well as the run count.
    machine.Cabinet("E:\\WIN95\\MINI.CAB", {{"LATE.DLL", Content("mini")}});
    machine.Cabinet("E:\\WIN95\\WIN95_06.CAB",
                    {{"PLAIN.DLL", Content("plain")}, {"SPLIT.DL_", Content("split")}});
    machine.Cabinet("E:\\WIN95\\WIN95_07.CAB", {{"LATE.DLL", Content("late")}});
    int16_t result = -1;
    int status = machine.Run("", [&] { result = RestoreFromSetupCabs(c.record, "C:\\TMP"); });
    EXPECT_EQ(status, 0) << c.what;
    EXPECT_EQ(result, c.expected) << c.what;
    EXPECT_EQ(machine.Execs().size(), c.execs) << c.what;
    EXPECT_EQ(machine.ExecsContaining("MINI.CAB"), 0u) << c.what;
    bool exists = false;
    std::string got = machine.Read(std::string("C:\\TMP\\") + c.record.name, &exists);
    if (*c.delivered) {
      EXPECT_TRUE(exists) << c.what;
      EXPECT_EQ(Brief(got), Brief(Content(c.delivered))) << c.what;
    } else if (IsPlainFileName(c.record.name)) {
      // Names with a path in them are left out of this check, because C:\TMP\..\PLAIN.DLL would
      // look outside C:\TMP.
      EXPECT_FALSE(exists) << c.what;
    }
  }
}

TEST(RestoreFromSetupCabs, CallersRecordIsUnchanged) {
  EngineMachine machine;
  SetupCd(machine);
  machine.Cabinet("E:\\WIN95\\WIN95_06.CAB", {{"SPLIT.DL_", Content("split")}});
  SystemFileRecord record = Record("SPLIT.DLL", {"WIN95_06.CAB:SPLIT.DL_"});
  SystemFileRecord before = record;
  int status = machine.Run("", [&] { RestoreFromSetupCabs(record, "C:\\TMP"); });
  EXPECT_EQ(status, 0);
  // RestoreFromSetupCabs cuts split entries for later passes and has to do so on a copy. Comparing
  // all bytes also catches a change behind the end of a string.
  EXPECT_EQ(memcmp(&record, &before, sizeof record), 0);
  // The file arrives under its inner name and is then renamed to the record's name, so nothing may
  // be left under the inner one.
  EXPECT_FALSE(machine.m.Exists("C:\\TMP\\SPLIT.DL_"));
}

// The user declines to look for the CD again: 0 at the first entry.
TEST(RestoreFromSetupCabs, DeclinedQuestionEndsAtFirstEntry) {
  EngineMachine machine;  // no setup cabinets on E:
  int16_t result = -1;
  int status = machine.Run("{Space}{Enter}", [&] {
    result = RestoreFromSetupCabs(Record("X.DLL", {"A.CAB", "B.CAB"}), "C:\\TMP");
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(result, 0);
  // One box for two entries: after the no, neither B.CAB nor the last resort may ask again.
  EXPECT_EQ(machine.Boxes().size(), 1u);
  EXPECT_TRUE(machine.Execs().empty());
}

// Straight into a file's own directory, a split entry would have EXTRACT
// replace a present file of the inner name and then rename it away.
TEST(RestoreFromSetupCabs, InnerNameOfPresentFileIsNotTried) {
  EngineMachine machine;
  SetupCd(machine);
  machine.Cabinet("E:\\WIN95\\WIN95_06.CAB", {{"VGA.DRV", Content("cab")}});
  machine.m.WriteFile("C:\\WINDOWS\\SYSTEM\\VGA.DRV", "the installed driver");
  int16_t result = -1;
  int status = machine.Run("", [&] {
    result = RestoreFromSetupCabs(Record("SUPERVGA.DRV", {"WIN95_06.CAB:VGA.DRV"}), kSystemDir);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(machine.Read("C:\\WINDOWS\\SYSTEM\\VGA.DRV"), "the installed driver");
  EXPECT_FALSE(machine.m.Exists("C:\\WINDOWS\\SYSTEM\\SUPERVGA.DRV"));
  // The last resort has to hold back too. It would also extract under the inner name, and its runs
  // over WIN95_03.CAB and WIN95_06.CAB would show here.
  EXPECT_TRUE(machine.Execs().empty());
}

// Diskettes have no last resort: with diskPasses 0 nothing is run, although the cabinet on A:
// holds the file. NOCAB has no special meaning here, so its row ends with 0 and not 2. A hit ends
// the passes at once, two runs for two entries in the first of two passes, while a miss goes
// through all of them, three runs for one entry.
TEST(RestoreFromDiskCabs, EntriesAreWholeCabinetNames) {
  struct Case {
    const char* what;
    SystemFileRecord record;
    int16_t expected;
    size_t execs;
  } cases[] = {
      {"plain entry", Record("X.DLL", {"WIN95_02.CAB"}), 1, 1},
      {"diskPasses 0", Record("X.DLL", {"WIN95_02.CAB"}, 1, 0), 0, 0},
      {"split and NOCAB entries fail", Record("X.DLL", {"WIN95_02.CAB:X.DLL", "NOCAB"}), 0, 1},
      {"a later entry delivers", Record("X.DLL", {"NONE.CAB", "WIN95_02.CAB"}, 1, 2), 1, 2},
      {"every pass runs", Record("X.DLL", {"NONE.CAB"}, 1, 3), 0, 3},
  };
  for (const Case& c : cases) {
    EngineMachine machine;
    machine.Cabinet("A:\\WIN95_02.CAB", {{"X.DLL", Content("x")}});
    machine.m.WriteFile("A:\\EXTRACT.EXE", "MZ");
    int16_t result = -1;
    int status = machine.Run("", [&] {
      // Nothing looks for the diskette, so CabDir has to name the drive before the call.
      strcpy(CabDir, "A:");
      result = RestoreFromDiskCabs(c.record, "C:\\TMP");
    });
    EXPECT_EQ(status, 0) << c.what;
    EXPECT_EQ(result, c.expected) << c.what;
    EXPECT_EQ(machine.Execs().size(), c.execs) << c.what;
  }
}

}  // namespace

namespace {

TEST(IsCdromDrive, OnlyTheCdromDrive) {
  EngineMachine machine;  // C: hard disk, A: diskette, E: CD-ROM
  machine.m.WriteFile("C:\\WINDOWS\\WIN.INI", "x");
  int16_t answers[6];
  int16_t exists[3];
  int status = machine.Run("", [&] {
    // Drives count from 0 for A:, so E: is 4. A yes may be any value but zero, which the
    // comparison turns into 1 for the table below.
    for (int16_t drive = 0; drive < 6; ++drive) answers[drive] = IsCdromDrive(drive) != 0;
    exists[0] = PathExists("C:\\WINDOWS\\WIN.INI");
    exists[1] = PathExists("C:\\WINDOWS");
    exists[2] = PathExists("C:\\WINDOWS\\NONE.INI");
  });
  EXPECT_EQ(status, 0);
  const int16_t expected[6] = {0, 0, 0, 0, 1, 0};
  for (int drive = 0; drive < 6; ++drive)
    EXPECT_EQ(answers[drive], expected[drive]) << char('A' + drive);
  // PathExists is held to exactly 1, for a file and for a directory alike, and to 0 for a missing
  // name in a directory that exists.
  EXPECT_EQ(exists[0], 1);
  EXPECT_EQ(exists[1], 1);
  EXPECT_EQ(exists[2], 0);
}

}  // namespace
