// The verify-and-restore pass: the four decisions for an entry, the source
// question once per run, the walk going on after a restore, and records
// that must not become paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_machine.h"
#include "base/state.h"

namespace {

using namespace engine_test;

enum class State { Good, Damaged, Missing, Empty };

// A machine whose setup CD holds the good copy of every file added, in
// WIN95_06.CAB (and the same cabinet on the diskette in A:).
// Use for the verification pass: each file in the state the test names.
class PassMachine : public EngineMachine {
 public:
  // Adds a record of kind with the fingerprint of the good content (or
  // none), and the file on C: in the given state.
  void File(int kind, const std::string& name, State state,
            bool recorded = true, uint8_t attributes = 0x20) {
    std::string good = Content(name);
    std::string onDisk = state == State::Good      ? good
                         : state == State::Damaged ? Content(name + " bad")
                                                   : "";
    FileRecord& record =
        Add(kind, name, "", recorded ? Print(good) : mkmachine::kNoFingerprint);
    record.attributes = attributes;
    record.cabEntries = {"WIN95_06.CAB"};
    if (state != State::Missing) m.WriteFile(PathOf(record), onDisk);
    members.push_back({name, good});
  }

  // The setup CD and the diskette; EXTRACT for a diskette restore is run
  // from the root of the current drive (no setup folder was located).
  void WriteMedia() {
    Cabinet("E:\\WIN95\\WIN95_03.CAB", {{"OTHER.DLL", Content("o")}});
    Cabinet("E:\\WIN95\\WIN95_06.CAB", members);
    Cabinet("A:\\WIN95_06.CAB", members);
    m.WriteFile("C:\\EXTRACT.EXE", "MZ");
  }

  int Pass(const std::string& keys, std::vector<int16_t> kinds,
           std::vector<int16_t>* results = nullptr) {
    WriteMedia();
    return Run(keys, [&] {
      for (int16_t kind : kinds) {
        int16_t r = VerifyDatabase(kind);
        if (results) results->push_back(r);
      }
      restartNeeded = RestartNeeded;
    });
  }

  std::string OnDisk(const std::string& name) const {
    return Read(std::string(kSystemDir) + "\\" + name);
  }

  std::vector<CabMember> members;
  int16_t restartNeeded = -1;
};

// A kind-1 file that is missing while a fingerprint is recorded is
// restored from any copy; the same situation of kind 2 is left alone.
TEST(VerifyPass, MissingFileOfKindOneIsRestored) {
  PassMachine machine;
  machine.File(1, "GDI.EXE", State::Missing, true, 0x21);
  machine.File(2, "VMOUSE.VXD", State::Missing);
  std::vector<int16_t> results;
  int status = machine.Pass("{Enter}", {1, 2}, &results);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(results, (std::vector<int16_t>{1, 1}));
  EXPECT_EQ(Brief(machine.OnDisk("GDI.EXE")), Brief(Content("GDI.EXE")));
  EXPECT_EQ(machine.m.Attributes("C:\\WINDOWS\\SYSTEM\\GDI.EXE"), 0x21);
  EXPECT_FALSE(machine.m.Exists("C:\\WINDOWS\\SYSTEM\\VMOUSE.VXD"));
  EXPECT_EQ(machine.ExecsContaining("VMOUSE.VXD"), 0u);
  EXPECT_EQ(machine.restartNeeded, 1);
  EXPECT_EQ(CountBoxes(machine.Boxes(), MSG_SOURCE_KEYS), 1u);
}

// B and C: nothing to compare, matching fingerprints, a fingerprint of 0
// (an empty file): no box, no EXTRACT, nothing changed.
TEST(VerifyPass, FilesLeftAlone) {
  PassMachine machine;
  machine.File(1, "NONE.DLL", State::Missing, false);
  machine.File(1, "GOOD.DLL", State::Good);
  machine.File(1, "EMPTY.DLL", State::Empty);
  machine.File(3, "GOOD.DRV", State::Good);
  int status = machine.Pass("", {1, 3});
  EXPECT_EQ(status, 0);  // no box waited for a key
  EXPECT_TRUE(machine.Execs().empty());
  EXPECT_EQ(machine.restartNeeded, 0);
  EXPECT_FALSE(machine.m.Exists("C:\\WINDOWS\\SYSTEM\\NONE.DLL"));
  EXPECT_EQ(machine.OnDisk("EMPTY.DLL"), "");
  // The last entry's path stays on the status line.
  EXPECT_NE(machine.pc->ScreenRow(24).find("C:\\WINDOWS\\SYSTEM\\GOOD.DRV"),
            std::string::npos);
}

// A name that cannot be opened but exists (here a folder standing where a
// file is recorded) is there: it is neither restored as missing nor asked
// about, with or without a recorded fingerprint; only a name that is not
// there at all is missing.
TEST(VerifyPass, NameThatDoesNotOpenIsNotMissing) {
  PassMachine machine;
  machine.File(1, "FOLDER.DLL", State::Missing);
  machine.File(1, "NOREC.DLL", State::Missing, false);
  machine.m.MakeDirectory("C:\\WINDOWS\\SYSTEM\\FOLDER.DLL");
  machine.m.MakeDirectory("C:\\WINDOWS\\SYSTEM\\NOREC.DLL");
  int status = machine.Pass("", {1});
  EXPECT_EQ(status, 0);  // no box waited for a key
  EXPECT_TRUE(machine.Execs().empty());
  EXPECT_EQ(machine.restartNeeded, 0);
  EXPECT_EQ(machine.m.Attributes("C:\\WINDOWS\\SYSTEM\\FOLDER.DLL") & 0x10, 0x10);
  EXPECT_EQ(machine.m.ReadFile("C:\\MEDIC\\EDISK\\BACKUP\\FOLDER.DLL"), "");
}

// A damaged file is replaced, its old content kept in the backup folder.
TEST(VerifyPass, DamagedFileIsReplacedAfterBackup) {
  PassMachine machine;
  machine.File(3, "VGA.DRV", State::Damaged, true, 0x23);
  int status = machine.Pass("{Enter}", {3});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Brief(machine.OnDisk("VGA.DRV")), Brief(Content("VGA.DRV")));
  EXPECT_EQ(machine.m.Attributes("C:\\WINDOWS\\SYSTEM\\VGA.DRV"), 0x23);
  EXPECT_EQ(Brief(machine.Read("C:\\MEDIC\\EDISK\\BACKUP\\VGA.DRV")),
            Brief(Content("VGA.DRV bad")));
  EXPECT_FALSE(machine.m.Exists("C:\\TMP\\VGA.DRV"));  // moved into place
  EXPECT_EQ(machine.restartNeeded, 1);
}

// D without a recorded fingerprint: confirmation 425 decides.
TEST(VerifyPass, NoRecordedFingerprintAsks) {
  struct Case {
    const char* keys;
    bool replaced;
  } cases[] = {
      {"{Space}{Enter}", false},  // no
      {"{Enter}{Enter}", true},   // yes, then the setup CD
  };
  for (const Case& c : cases) {
    PassMachine machine;
    machine.File(1, "ODD.DLL", State::Damaged, false);
    int status = machine.Pass(c.keys, {1});
    EXPECT_EQ(status, 0) << c.keys;
    std::vector<std::string> boxes = machine.Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_NE(boxes[0].find(Text(MSG_CANNOT_CHECK)), std::string::npos);
    EXPECT_EQ(Brief(machine.OnDisk("ODD.DLL")),
              Brief(c.replaced ? Content("ODD.DLL") : Content("ODD.DLL bad")))
        << c.keys;
    EXPECT_EQ(machine.restartNeeded, c.replaced ? 1 : 0) << c.keys;
  }
}

// The inline file decides where a basic record's file lives, and its
// adding records are walked with the added list.
TEST(VerifyPass, InlineRecordsTakePart) {
  PassMachine machine;
  machine.File(1, "GDI.EXE", State::Missing);
  FileRecord moved = machine.basic[1].back();
  moved.location = mkmachine::LOC_WINDOWS;
  machine.AddInline(1, moved);
  machine.m.WriteFile("C:\\WINDOWS\\GDI.EXE", Content("GDI.EXE"));
  FileRecord added;
  added.name = "EXTRA.DLL";
  added.addFlag = 1;
  added.cabEntries = {"WIN95_06.CAB"};
  machine.AddInline(1, added, Print(Content("EXTRA.DLL")));
  machine.m.WriteFile(machine.PathOf(added), Content("EXTRA.DLL bad"));
  machine.members.push_back({"EXTRA.DLL", Content("EXTRA.DLL")});
  int status = machine.Pass("{Enter}", {1});
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(machine.m.Exists("C:\\WINDOWS\\SYSTEM\\GDI.EXE"));
  EXPECT_EQ(machine.ExecsContaining("GDI.EXE"), 0u);
  EXPECT_EQ(Brief(machine.OnDisk("EXTRA.DLL")), Brief(Content("EXTRA.DLL")));
}

// One source question for the whole run; its answer (the diskettes) holds
// for the restores of every later entry and kind, and the walk goes on
// with the entries after each restore.
TEST(VerifyPass, SourceQuestionOncePerRun) {
  PassMachine machine;
  machine.File(1, "ONE.DLL", State::Damaged);
  machine.File(1, "TWO.DLL", State::Missing);
  machine.File(1, "THREE.DLL", State::Good);
  machine.File(3, "FOUR.DRV", State::Damaged);
  int status = machine.Pass("{Space}{Enter}", {1, 3});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(CountBoxes(machine.Boxes(), MSG_SOURCE_KEYS), 1u);
  for (const char* name : {"ONE.DLL", "TWO.DLL", "THREE.DLL", "FOUR.DRV"})
    EXPECT_EQ(Brief(machine.OnDisk(name)), Brief(Content(name))) << name;
  std::vector<std::string> execs = machine.Execs();
  size_t extracts = 0;
  for (const std::string& line : execs) {
    if (line.find("EXTRACT") == std::string::npos) continue;
    ++extracts;
    EXPECT_EQ(line.rfind("\\EXTRACT /L C:\\TMP /Y A:\\WIN95_06.CAB ", 0), 0u)
        << line;
  }
  EXPECT_EQ(extracts, 3u);
}

// The source question cannot be shown (a text is missing): the pass stops
// at that restore with 0, and the files after it are not looked at.
TEST(VerifyPass, FailedSourceQuestionStopsThePass) {
  PassMachine machine;
  machine.DropMessage(MSG_SOURCE_KEYS);
  machine.File(1, "ONE.DLL", State::Damaged);
  machine.File(1, "TWO.DLL", State::Missing);
  std::vector<int16_t> results;
  int status = machine.Pass("", {1, 3}, &results);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(results, (std::vector<int16_t>{0, 1}));
  EXPECT_EQ(SourceQuestionFailed, -1);
  EXPECT_EQ(Brief(machine.OnDisk("ONE.DLL")), Brief(Content("ONE.DLL bad")));
  EXPECT_TRUE(machine.Execs().empty());
}

TEST(VerifyPass, EmptyListsAndBrokenIndex) {
  PassMachine machine;
  machine.File(1, "ONE.DLL", State::Damaged);
  machine.File(1, "TWO.DLL", State::Damaged);
  machine.WriteMedia();
  machine.WriteDatabases();
  std::string index = mkmachine::EncodeFingerprintIndex(machine.index);
  struct Case {
    const char* what;
    std::string index;
    int16_t kind;
    int16_t expected;
  } cases[] = {
      {"both lists of the kind empty", index, 2, 1},
      {"no index", "", 1, 0},
      {"index shorter than its header", index.substr(0, 20), 1, 0},
      {"entry cut short", index.substr(0, 23 + 16 + 8), 1, 0},
      {"kind outside 1-3", index, 4, 0},
  };
  for (const Case& c : cases) {
    std::string path = std::string(kEDiskDir) + "\\EDISKCHK.DAT";
    if (c.index.empty())
      std::remove(machine.m.HostPath(path).c_str());
    else
      machine.m.WriteFile(path, c.index);
    int16_t result = -1;
    int status = machine.Run("{Enter}", [&] {
      StatusText[0] = '\0';
      result = VerifyDatabase(c.kind);
    });
    EXPECT_EQ(status, 0) << c.what;
    EXPECT_EQ(result, c.expected) << c.what;
  }
  // In the index cut inside its second entry the first entry is whole:
  // ONE.DLL was restored before the walk ended, TWO.DLL was not.
  EXPECT_EQ(Brief(machine.OnDisk("ONE.DLL")), Brief(Content("ONE.DLL")));
  EXPECT_EQ(Brief(machine.OnDisk("TWO.DLL")), Brief(Content("TWO.DLL bad")));
}

// Records whose name or location cannot make a safe path are skipped
// without a file being touched or a command run; the walk goes on.
TEST(VerifyPass, PathLikeRecordsAreSkipped) {
  PassMachine machine;
  machine.m.WriteFile("C:\\WINDOWS\\WIN.INI", "keep me");
  for (const char* name :
       {"..\\WIN.INI", "C:\\AUTOEXEC.BAT", "X.DLL>NUL", "*.*", "NUL", ""}) {
    FileRecord& record = machine.Add(1, name, "", Print(Content("x")));
    record.cabEntries = {"WIN95_06.CAB"};
  }
  FileRecord& badLocation = machine.Add(1, "LOST.DLL", "", Print(Content("x")));
  badLocation.location = 7;
  machine.File(1, "LAST.DLL", State::Damaged);
  int status = machine.Pass("{Enter}", {1});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(machine.Read("C:\\WINDOWS\\WIN.INI"), "keep me");
  EXPECT_EQ(Brief(machine.OnDisk("LAST.DLL")), Brief(Content("LAST.DLL")));
  std::vector<std::string> execs = machine.Execs();
  ASSERT_EQ(execs.size(), 2u);  // LAST.DLL: the extraction and the move
  EXPECT_NE(execs[0].find("WIN95_06.CAB LAST.DLL"), std::string::npos);
}

}  // namespace
