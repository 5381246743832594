// The restore of one file: the hard-disk search, the candidate boxes of
// both sources and the put-in-place behind a backup.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/engine_machine.h"
#include "platform/pc.h"
#include "base/state.h"

namespace {

using namespace engine_test;

// Builds the one record a test needs. The copies are unchecked, so a name must fit the 260-byte
// field and an entry its 40-byte slot, terminator included, and there is room for five entries at
// most. Zeroing the record first leaves unused slots as empty strings, and cabCount follows the
// list, so {} gives a record with no source at all.
SystemFileRecord Record(const char* name, std::vector<const char*> entries) {
  SystemFileRecord record = {};
  strcpy(record.name, name);
  // Location code 2 is the SYSTEM directory under the Windows directory, which is why these tests
  // look for the restored file at kTarget.
  record.location = 2;
  record.attributes = 0x21;
  record.cdPasses = 1;
  record.diskPasses = 1;
  record.cabCount = int16_t(entries.size());
  for (size_t i = 0; i < entries.size(); ++i)
    strcpy(record.cabEntries[i], entries[i]);
  return record;
}

const char* kTarget = "C:\\WINDOWS\\SYSTEM\\X.DRV";
// The work folder copy, under the record's own name. A restore fetches to here first, and only an
// accepted candidate goes on to kTarget.
const char* kCandidate = "C:\\TMP\\X.DRV";

struct SearchCase {
  const char* what;
  std::function<void(EngineMachine&)> layout;
  // False means that only Content("right") is acceptable, so a layout can plant any other seed as
  // a copy to be refused.
  bool anyCopy;  // search with no expected fingerprint
  int16_t expected;
  // The seed tells which of several copies won. An empty string also demands that no candidate
  // file exists after the search.
  const char* taken;  // seed of the content copied, "" none
};

TEST(SearchHardDisks, Layouts) {
  const std::vector<SearchCase> cases = {
      {"first copy in directory order, depth first",
       [](EngineMachine& m) {
         // Any copy will do here, so the order of the walk alone decides. AAA is entered and
         // followed down to SUB before BBB or the root's own X.DRV is considered.
         m.m.WriteFile("C:\\AAA\\SUB\\X.DRV", Content("aaa"));
         m.m.WriteFile("C:\\BBB\\X.DRV", Content("bbb"));
         m.m.WriteFile("C:\\X.DRV", Content("root"));
       },
       true, 1, "aaa"},
      {"wrong copy on C: passed over for the right one on D:",
       [](EngineMachine& m) {
         m.m.Drive('D', "d");
         m.m.WriteFile("C:\\OLD\\X.DRV", Content("wrong"));
         m.m.WriteFile("D:\\DEEP\\ER\\X.DRV", Content("right"));
       },
       false, 1, "right"},
      {"a name in other letter case matches",
       [](EngineMachine& m) {
         m.m.Drive('D', "d");
         m.m.WriteFile("D:\\x.drv", Content("right"));
       },
       false, 1, "right"},
      {"substituted drive not searched",
       [](EngineMachine& m) {
         // The planted copy is a matching one, so only skipping F: explains the result 0.
         // C:\SOMEDIR exists but gets no file of its own, and the walk of C: must find nothing
         // there.
         m.m.Drive('F', "f", "subst=C:\\SOMEDIR");
         m.m.MakeDirectory("C:\\SOMEDIR");
         m.m.WriteFile("F:\\X.DRV", Content("right"));
       },
       false, 0, ""},
      {"network drive not searched",
       [](EngineMachine& m) {
         m.m.Drive('G', "g", "network");
         m.m.WriteFile("G:\\X.DRV", Content("right"));
       },
       false, 0, ""},
      {"a gap in the drive letters",
       [](EngineMachine& m) {
         // This layout adds only H:, so a search that stopped at the first missing letter would
         // never reach the copy.
         m.m.Drive('H', "h");
         m.m.WriteFile("H:\\X.DRV", Content("right"));
       },
       false, 1, "right"},
      {"a candidate left in the work folder is not copied onto itself",
       [](EngineMachine& m) {
         // The walk of C: also passes through C:\TMP and meets the old candidate. With any copy
         // allowed it would be accepted, so the expected "dcopy" shows that it was passed over and
         // then overwritten from D:.
         m.m.Drive('D', "d");
         m.m.WriteFile(kCandidate, Content("left"));
         m.m.WriteFile("D:\\X.DRV", Content("dcopy"));
       },
       true, 1, "dcopy"},
      {"only wrong copies",
       [](EngineMachine& m) {
         m.m.WriteFile("C:\\OLD\\X.DRV", Content("wrong"));
       },
       false, 0, ""},
      {"a copy 32 levels down is found",
       [](EngineMachine& m) {
         std::string dir = "C:";
         // Each turn adds one level, so X.DRV lies in the 32nd nested directory, the deepest one
         // that the walk still has to read.
         for (int i = 0; i < 32; ++i) dir += "\\A";
         m.m.WriteFile(dir + "\\X.DRV", Content("right"));
       },
       false, 1, "right"},
      {"33 levels down is beyond the bound; the walk goes on after it",
       [](EngineMachine& m) {
         std::string dir = "C:";
         // One level more than the case above. Any copy is allowed, so "deep" would win if it were
         // reached. Getting "right" proves both that level 33 is left out and that the walk
         // carries on with B instead of giving up.
         for (int i = 0; i < 33; ++i) dir += "\\A";
         m.m.WriteFile(dir + "\\X.DRV", Content("deep"));
         m.m.WriteFile("C:\\B\\X.DRV", Content("right"));
       },
       true, 1, "right"},
      {"the walk comes back up from a deep directory to its siblings",
       [](EngineMachine& m) {
         // After E, five levels down, the walk has to climb back to B and still know that Z is
         // next there. Losing its place in a parent directory would miss the only X.DRV.
         m.m.WriteFile("C:\\A\\B\\C\\D\\E\\Y.DRV", Content("other"));
         m.m.WriteFile("C:\\A\\B\\Z\\X.DRV", Content("right"));
       },
       false, 1, "right"},
  };
  for (const SearchCase& c : cases) {
    EngineMachine machine;
    machine.PutSetupCabinet();
    c.layout(machine);
    SystemFileRecord record = Record("X.DRV", {});
    // The start value -1 is neither of the expected results, so a run that ends before the search
    // cannot pass as "not found".
    int16_t result = -1;
    int drive = -1;
    int status = machine.Run("", [&] {
      // Drive numbers start at 0 for A:, so 2 is C:. It is selected first because the search
      // visits other drives and must leave the caller's current drive as it was.
      DosSelectDrive(2);
      result =
          SearchHardDisks(c.anyCopy ? NO_FINGERPRINT : Print(Content("right")),
                          &record, "C:\\TMP");
      drive = DosGetCurrentDrive();
    });
    // The key script is empty, so status 0 also shows that the search put up no box.
    EXPECT_EQ(status, 0) << c.what;
    EXPECT_EQ(result, c.expected) << c.what;
    EXPECT_EQ(drive, 2) << c.what;  // C: current again
    bool exists = false;
    std::string copied = machine.Read(kCandidate, &exists);
    EXPECT_EQ(exists, *c.taken != '\0') << c.what;
    if (*c.taken) {
      EXPECT_EQ(Brief(copied), Brief(Content(c.taken))) << c.what;
    }
  }
}

// An empty CD-ROM drive is passed over without a critical error: DOS would
// otherwise ask abort-retry-fail over the screen.
TEST(SearchHardDisks, DriveNotReadyIsSkippedQuietly) {
  EngineMachine machine;
  machine.PutSetupCabinet();
  // E: comes before F:, so the search must get past the drive that is not ready before it can meet
  // the only copy.
  machine.m.Drive('E', "cd", "cdrom, notready");
  machine.m.Drive('F', "f");
  machine.m.WriteFile("F:\\X.DRV", Content("right"));
  SystemFileRecord record = Record("X.DRV", {});
  int16_t result = -1;
  int status = machine.Run("", [&] {
    result = SearchHardDisks(Print(Content("right")), &record, "C:\\TMP");
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(result, 1);
  // The result alone would not show this, since a search could raise the error and still go on to
  // find the copy on F:.
  EXPECT_FALSE(machine.TraceHas("critical-error"));
  EXPECT_EQ(Brief(machine.Read(kCandidate)), Brief(Content("right")));
}

// The cabinets fail, a good copy is found on D: and put in place behind a
// backup of the damaged file.
TEST(RestoreFromCd, FallsBackToHardDisks) {
  EngineMachine machine;
  machine.PutSetupCabinet();
  machine.m.Drive('D', "d");
  machine.m.WriteFile(kTarget, Content("damaged"));
  machine.m.WriteFile("D:\\KEEP\\X.DRV", Content("right"));
  // No cabinet of this name is put on the machine, so the entry yields nothing and the restore has
  // to turn to the hard disks.
  SystemFileRecord record = Record("X.DRV", {"NONE.CAB"});
  int16_t result = -1;
  int status = machine.Run(
      "", [&] { result = RestoreFromCd(Print(Content("right")), &record); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Brief(machine.Read(kTarget)), Brief(Content("right")));
  // 0x21 is the value Record() sets: the file in place carries the attributes of its record.
  EXPECT_EQ(machine.m.Attributes(kTarget), 0x21);
  EXPECT_EQ(Brief(machine.Read("C:\\MEDIC\\EDISK\\BACKUP\\X.DRV")),
            Brief(Content("damaged")));
}

// Every search starts afresh: a second restore in the run that also falls
// back to the hard disks finds its own file.
TEST(RestoreFromCd, SecondSearchOfTheRun) {
  EngineMachine machine;
  machine.PutSetupCabinet();
  machine.m.Drive('D', "d");
  machine.m.WriteFile("D:\\KEEP\\X.DRV", Content("x"));
  machine.m.WriteFile("D:\\KEEP\\Y.DRV", Content("y"));
  SystemFileRecord x = Record("X.DRV", {"NONE.CAB"});
  SystemFileRecord y = Record("Y.DRV", {"NONE.CAB"});
  int16_t first = -1, second = -1;
  int status = machine.Run("", [&] {
    // Both files lie in one folder. A second search that resumed where the first one stopped could
    // already be past Y.DRV.
    first = RestoreFromCd(Print(Content("x")), &x);
    second = RestoreFromCd(Print(Content("y")), &y);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(Brief(machine.Read("C:\\WINDOWS\\SYSTEM\\Y.DRV")),
            Brief(Content("y")));
}

// "NOCAB": only the CD is searched, and every search starts afresh.
TEST(RestoreFromCd, NoCabinetSearchesOnlyTheCd) {
  EngineMachine machine;
  machine.PutSetupCabinet();
  // Without a fingerprint this copy would be accepted as well, so finding "cd" at the target shows
  // that C: was not searched.
  machine.m.WriteFile("C:\\OTHER\\X.DRV", Content("hard disk"));
  machine.m.WriteFile("E:\\DRIVERS\\X.DRV", Content("cd"));
  machine.m.WriteFile("E:\\DRIVERS\\Y.DRV", Content("cd y"));
  SystemFileRecord x = Record("X.DRV", {"NOCAB"});
  SystemFileRecord y = Record("Y.DRV", {"NOCAB"});
  int16_t first = -1, second = -1;
  int status = machine.Run("", [&] {
    first = RestoreFromCd(NO_FINGERPRINT, &x);
    second = RestoreFromCd(NO_FINGERPRINT, &y);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(Brief(machine.Read(kTarget)), Brief(Content("cd")));
  EXPECT_EQ(Brief(machine.Read("C:\\WINDOWS\\SYSTEM\\Y.DRV")),
            Brief(Content("cd y")));
  EXPECT_EQ(machine.ExecsContaining("EXTRACT"), 0u);
}

// Yes to "try again": the file is fetched again. The first fetch gives a
// wrong copy under an inner name; on the second the rename meets that copy
// and the next entry delivers the right one.
TEST(RestoreFromCd, TryAgainUntilTheCandidateMatches) {
  EngineMachine machine;
  machine.PutSetupCabinet();
  machine.Cabinet("E:\\WIN95\\BAD.CAB", {{"INNER.DRV", Content("wrong")}});
  machine.Cabinet("E:\\WIN95\\WIN95_06.CAB", {{"X.DRV", Content("right")}});
  machine.m.WriteFile(kTarget, Content("damaged"));
  // The order of the entries matters: with WIN95_06.CAB first, the first fetch would already match
  // and no box would appear. The part after the colon is the name inside the cabinet, so that file
  // needs a rename to X.DRV.
  SystemFileRecord record =
      Record("X.DRV", {"BAD.CAB:INNER.DRV", "WIN95_06.CAB"});
  int16_t result = -1;
  int status = machine.Run("{Enter}", [&] {
    result = RestoreFromCd(Print(Content("right")), &record);
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(Brief(machine.Read(kTarget)), Brief(Content("right")));
  std::vector<std::string> boxes = machine.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "|" + Text(MSG_COPY_FROM_CD) + "|" + Text(MSG_COPY_DIFFERS) + "|" +
                          Text(MSG_CD_RETRY) + "|");
}

struct BoxCase {
  const char* what;
  bool diskettes;
  const char* keys;
  size_t retries;  // "try again" boxes
  size_t anyway;   // "use it anyway" boxes
  // Whether the wrong candidate ends up at the target, which happens only when the user agrees to
  // use it anyway.
  bool replaced;
};

TEST(RestoreFrom, CandidateBoxes) {
  // {Enter} alone answers yes, {Space}{Enter} answers no. In the first case two yes answers cause
  // two more fetches, the third "try again" box is declined, and so is the "use it anyway" box
  // that follows: 3 and 1 boxes.
  const BoxCase cases[] = {
      {"CD: again, again, then decline both", false,
       "{Enter}{Enter}{Space}{Enter}{Space}{Enter}", 3, 1, false},
      {"CD: decline, then use it anyway", false, "{Space}{Enter}{Enter}", 1, 1,
       true},
      {"diskettes: decline both", true, "{Space}{Enter}{Space}{Enter}", 1, 1,
       false},
  };
  for (const BoxCase& c : cases) {
    EngineMachine machine;
    machine.PutSetupCabinet();
    machine.Cabinet("E:\\WIN95\\WIN95_07.CAB", {{"X.DRV", Content("wrong")}});
    machine.Cabinet("A:\\WIN95_07.CAB", {{"X.DRV", Content("wrong")}});
    machine.m.WriteFile("A:\\EXTRACT.EXE", "MZ");
    machine.m.WriteFile(kTarget, Content("damaged"));
    SystemFileRecord record = Record("X.DRV", {"WIN95_07.CAB"});
    int16_t result = -1;
    int status = machine.Run(c.keys, [&] {
      uint32_t expected = Print(Content("right"));
      if (c.diskettes) {
        strcpy(CabDir, "A:");
        result = RestoreFromDiskettes(expected, &record);
      } else {
        result = RestoreFromCd(expected, &record);
      }
    });
    EXPECT_EQ(status, 0) << c.what;
    // Declining everything still gives 1. The result says that a candidate was found, not that the
    // file was replaced, so a caller cannot take it as proof of a repair.
    EXPECT_EQ(result, 1) << c.what;
    std::vector<std::string> boxes = machine.Boxes();
    EXPECT_EQ(CountBoxes(boxes, c.diskettes ? MSG_DISKETTE_RETRY : MSG_CD_RETRY),
              c.retries)
        << c.what;
    EXPECT_EQ(CountBoxes(boxes, MSG_PUT_IN_PLACE_ANYWAY), c.anyway) << c.what;
    // Both kinds of box name the source, so this count is the sum of the two, 3 + 1 = 4 in the
    // first case.
    EXPECT_EQ(CountBoxes(boxes, c.diskettes ? MSG_COPY_FROM_DISKETTES : MSG_COPY_FROM_CD),
              c.retries + c.anyway)
        << c.what;
    // Each "try again" box follows one fetch of its own, while the "use it anyway" box works on
    // the copy already there and extracts nothing.
    EXPECT_EQ(machine.ExecsContaining("WIN95_07.CAB X.DRV"), c.retries)
        << c.what;
    EXPECT_EQ(Brief(machine.Read(kTarget)),
              Brief(Content(c.replaced ? "wrong" : "damaged")))
        << c.what;
    if (!c.replaced) {  // the candidate stays in the work folder
      EXPECT_EQ(Brief(machine.Read(kCandidate)), Brief(Content("wrong")))
          << c.what;
    }
  }
}

// No copy anywhere: 0, and the damaged file stays as it was.
TEST(RestoreFromCd, NothingFound) {
  EngineMachine machine;
  machine.PutSetupCabinet();
  machine.m.WriteFile(kTarget, Content("damaged"));
  SystemFileRecord record = Record("X.DRV", {"NONE.CAB"});
  int16_t result = -1;
  int status = machine.Run(
      "", [&] { result = RestoreFromCd(Print(Content("right")), &record); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Brief(machine.Read(kTarget)), Brief(Content("damaged")));
  // The backup belongs to putting a file in place, so a restore without a candidate must not leave
  // one.
  EXPECT_FALSE(machine.m.Exists("C:\\MEDIC\\EDISK\\BACKUP\\X.DRV"));
}

// A copy cut short by a full disk is not a candidate: it would otherwise be
// put in place for a missing file, where any copy is taken.
TEST(RestoreFromCd, FailedCopyIsNoCandidate) {
  EngineMachine machine;
  machine.PutSetupCabinet();
  // C: holds the work folder, so its 1000 free bytes are what cuts the copy from D: short.
  machine.m.Drive('C', "c", "free=1000");
  machine.m.Drive('D', "d");
  machine.m.WriteFile("D:\\X.DRV", Content("right"));
  SystemFileRecord record = Record("X.DRV", {"NONE.CAB"});
  int16_t result = -1;
  // With no fingerprint to compare, the content cannot give a partial copy away. The failure of
  // the copy itself has to rule it out.
  int status =
      machine.Run("", [&] { result = RestoreFromCd(NO_FINGERPRINT, &record); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(machine.m.Exists(kTarget));
  EXPECT_FALSE(machine.m.Exists(kCandidate));
}

TEST(RestoreFile, SourceQuestion) {
  struct Case {
    const char* what;
    int16_t restartNeeded;
    const char* keys;
    int16_t source;
    int16_t asked;
    size_t boxes;
  } cases[] = {
      {"no restart pending: not asked", 0, "", 0, 0, 0},
      {"setup CD", 1, "{Enter}", 0, 1, 1},
      {"diskettes", 1, "{Space}{Enter}", 1, 1, 1},
  };
  for (const Case& c : cases) {
    EngineMachine machine;
    machine.PutSetupCabinet();
    int16_t first = -1, second = -1;
    int status = machine.Run(c.keys, [&] {
      RestartNeeded = c.restartNeeded;
      first = AskRestoreSource();
      // The scripts hold keys for one box at most, so the second call must return on the answer
      // already given.
      second = AskRestoreSource();
    });
    EXPECT_EQ(status, 0) << c.what;
    // The return value is 1 in every case, asked or not. The choice itself is left in
    // RestoreSource, 0 for the CD and 1 for diskettes.
    EXPECT_EQ(first, 1) << c.what;
    EXPECT_EQ(second, 1) << c.what;
    EXPECT_EQ(RestoreSource, c.source) << c.what;
    EXPECT_EQ(SourceAsked, c.asked) << c.what;
    EXPECT_EQ(CountBoxes(machine.Boxes(), MSG_SOURCE_KEYS), c.boxes) << c.what;
  }
}

}  // namespace
