// MACHINE.INI: every bad line is refused with the file and the line named;
// a full example, comments and all, boots.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/host/vpc.h"
#include "platform/pc.h"
#include "support/temp_machine.h"

namespace {

// Boots a machine folder whose MACHINE.INI is exactly text; "" when it
// boots, else the error.
std::string BootError(TempMachine& m, const std::string& text) {
  // The unnamed stream closes at the end of this statement, so the file is complete before Boot
  // reads it. Binary mode keeps the line ends exactly as given.
  std::ofstream(m.Dir() + "/MACHINE.INI", std::ios::binary) << text;
  vpc::BootOptions options;
  options.machineDir = m.Dir();
  std::string error;
  auto session = vpc::Session::Boot(options, &error);
  // The session is dropped on return. A test that wants to run the machine has to boot it again
  // itself.
  if (session) return "";
  // A refusal without a message counts as a failure in every test that uses this helper.
  EXPECT_FALSE(error.empty());
  return error;
}

const char kGood[] =
    "[machine]\n"
    "program=A:\\RESCUE.EXE\n"
    "current=C\n"
    "[drives]\n"
    "A=floppy\n"
    "C=c\n";

TEST(MachineIni, BadLinesAreNamedWithFileAndLine) {
  struct Case {
    const char* fault;
    std::string extra;      // appended to kGood, starting on line 7
    const char* message;
  };
  // Messages show known section names and keys in capitals however the file spells them, while an
  // unknown section keeps its own spelling: "[machine]" is reported as [MACHINE], "[network]" as
  // it stands.
  const Case cases[] = {
      {"a section given twice", "[programs]\nX=ok\n[machine]\n", "section [MACHINE] given twice"},
      {"unknown key in [keys]", "[keys]\nscript=\ncolour=1\n", "unknown key \"COLOUR\" in [keys]"},
      {"unknown section", "[network]\n", "unknown section [network]"},
      {"[drives] given twice", "[drives]\n", "section [DRIVES] given twice"},
      {"line without =", "[programs]\nSCANDISK\n", "expected key=value"},
      {"bad program kind", "[programs]\nSCANDISK=maybe\n", "extract, ok or fail"},
      {"bad program name", "[programs]\nTOOLONGNAME=ok\n", "not the base name"},
      {"bad key script", "[keys]\nscript={Enter}{Hyper}\n", "unknown key {Hyper}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    TempMachine m;
    std::string error = BootError(m, kGood + c.extra);
    // Only the file name and the colon before the line number are checked, because the faulty line
    // differs between cases: 7 for a second [drives], 9 for the key in [keys]. The two tests that
    // follow check the number itself.
    EXPECT_NE(error.find(m.Dir() + "/MACHINE.INI:"), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(MachineIni, EachSettingIsChecked) {
  struct Case {
    const char* line;
    int lineNumber;
    const char* message;
  };
  // Each line stands on line 4, in a [machine] section that is otherwise fine.
  const Case cases[] = {
      {"colour=16", 4, "unknown key \"COLOUR\" in [machine]"},
      {"video=5", 4, "2, 3 or 7"},
      {"xms=2", 4, "xms= wants 0 or 1"},
      {"heap=-1", 4, "heap= wants a number"},
      {"realshell=yes", 4, "realshell= wants 0 or 1"},
      {"windows=300", 4, "windows= wants a number 0-255"},
      {"lastdrive=5", 4, "lastdrive= wants a drive letter"},
      {"current=CC", 4, "current= wants a drive letter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempMachine m;
    std::string text = std::string("[machine]\nprogram=A:\\RESCUE.EXE\n; line 3\n") + c.line +
                       "\n[drives]\nA=floppy\nC=c\n";
    std::string error = BootError(m, text);
    std::string where = m.Dir() + "/MACHINE.INI:" + std::to_string(c.lineNumber) + ": ";
    // rfind with position 0 can match only at the start, so the error has to begin with the file
    // and line instead of merely containing them.
    EXPECT_EQ(error.rfind(where, 0), 0u) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(MachineIni, DrivesAndTheirFlagsAreChecked) {
  struct Case {
    const char* drive;
    const char* message;
  };
  // Several values sit just past a limit: the label has 12 characters where 11 are allowed,
  // cluster=256 is a power of two but below 512, and cluster=1000 is in range but no power of two.
  const Case cases[] = {
      {"D=c, turbo", "drive D: unknown flag \"turbo\""},
      {"D=nosuch", "folder \"nosuch\" does not exist"},
      {"D=c, free=lots", "free= wants a number of bytes"},
      {"D=c, free=9000, cluster=1000", "cluster= wants a power of two from 512 to 65536"},
      {"D=c, cluster=256", "cluster= wants a power of two from 512 to 65536"},
      {"D=c, subst=DIR", "subst= wants a DOS path"},
      {"D=c, network=SERVER", "network= wants \\\\SERVER\\SHARE"},
      {"D=c, label=ABCDEFGHIJKL", "label= wants 1 to 11 characters"},
      {"DD=c", "is not a drive letter"},
      {"D=", "no host folder given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drive);
    TempMachine m;
    std::string error = BootError(m, std::string(kGood) + c.drive + "\n");
    EXPECT_EQ(error.rfind(m.Dir() + "/MACHINE.INI:7: ", 0), 0u) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(MachineIni, WholeMachineChecks) {
  struct Case {
    const char* text;
    const char* message;
  };
  // In the first four cases each line is well formed and the fault shows only against the rest of
  // the file: a key that is absent, or a drive letter that no line in [drives] mounts. The last
  // case has a key with no section above it.
  const Case cases[] = {
      {"[machine]\ncurrent=C\n[drives]\nC=c\n", "program= is missing"},
      {"[machine]\nprogram=B:\\RESCUE.EXE\n[drives]\nC=c\n", "drive B: is not in [drives]"},
      {"[machine]\nprogram=C:\\RESCUE.EXE\ncurrent=D\n[drives]\nC=c\n", "current=D"},
      {"[machine]\nprogram=C:\\RESCUE.EXE\n[drives]\nC=c\nF=, subst=Q:\\X\n", "names no mounted drive"},
      {"program=C:\\RESCUE.EXE\n", "before any [section]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TempMachine m;
    std::string error = BootError(m, c.text);
    // Just the file name is asked for here, as a missing key has no line of its own to point at.
    EXPECT_NE(error.find("MACHINE.INI"), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
  TempMachine none;
  std::string error;
  vpc::BootOptions options;
  // The folder itself does not exist, so the message names the file without a line number.
  options.machineDir = none.Dir() + "/missing";
  EXPECT_FALSE(vpc::Session::Boot(options, &error));
  EXPECT_NE(error.find("missing/MACHINE.INI: cannot be read"), std::string::npos) << error;
}

TEST(MachineIni, AFullExampleBootsWithItsComments) {
  TempMachine m;
  // E=cd in the text below names a host folder, and a folder that does not exist is refused, as
  // the "nosuch" case above shows.
  m.Drive('E', "cd");
  std::string text =
      "[machine]\n"
      "program=A:\\RESCUE.EXE   ; DOS path of the running program\n"
      "current=C               ; current drive at start\n"
      "lastdrive=Z             ; the drive count\n"
      "windows=0               ; AL answered to INT 2Fh AX=1600h\n"
      "xms=1                   ; 1: INT 2Fh AX=4300h answers AL=80h\n"
      "video=3                 ; BIOS video mode\n"
      "heap=0                  ; far-heap limit in bytes\n"
      "\n"
      "; a comment line\n"
      "[drives]\n"
      "C=c                     ; host folder, relative to the machine folder\n"
      "A=floppy\n"
      "E=cd, cdrom             ; flags\n"
      "[programs]\n"
      "EXTRACT=extract         ; what an outside program does\n"
      "SCANDISK=ok\n"
      "BUGHUNT=ok\n"
      "[keys]\n"
      "script={Enter}          ; used when --keys is not given\n";
  // This first boot only proves that the text is accepted and prints the error if not. BootError
  // lets its session go, so the same text is booted once more to be run.
  ASSERT_EQ(BootError(m, text), "");
  std::ofstream(m.Dir() + "/MACHINE.INI", std::ios::binary) << text;
  // keysGiven is left alone here, unlike in a run with a key script of its own, so the script=
  // line supplies the key.
  vpc::BootOptions options;
  options.machineDir = m.Dir();
  std::string error;
  auto pc = vpc::Session::Boot(options, &error);
  ASSERT_TRUE(pc) << error;
  uint16_t first = 0, key = 0;
  int status = pc->Run([&] {
    // Drive numbers count from 0 for A, so 2 is C, from current=C, and the first CD-ROM drive, 4,
    // is E.
    EXPECT_EQ(DosGetCurrentDrive(), 2);
    EXPECT_EQ(MuxCdromCount(&first), 1);
    EXPECT_EQ(first, 4);
    key = BiosReadKey();   // [keys] script= types Enter
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(key, 0x1C0D);
}

TEST(MachineIni, ADriveBeyondLastdriveIsNotReachable) {
  TempMachine m;
  // With D as the last drive the valid numbers are 0 to 3, and E, number 4, falls just outside
  // although it is mounted.
  m.Set("machine", "lastdrive", "D");
  m.Drive('E', "e");
  // The file is there, so the failed access below can come only from the drive limit and not from
  // a missing file.
  m.WriteFile("E:\\X.TXT", "x");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    // The returned 4 is the number of drives, not the drive selected; the next line shows that the
    // current drive is still C.
    EXPECT_EQ(DosSelectDrive(4), 4);
    EXPECT_EQ(DosGetCurrentDrive(), 2);
    EXPECT_EQ(RtAccess("E:\\X.TXT"), -1);
    EXPECT_EQ(RtErrno(), DOSERR_INVALID_DRIVE);
  });
}

}  // namespace
