// The command interpreter behind RtSystem: MOVE and CLS, programs looked up
// on the virtual disks and run as their [programs] entry says, redirection,
// and the exec / exit trace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/pc.h"
#include "support/temp_machine.h"
#include "support/vpc_host_files.h"

namespace {

std::vector<std::string> TraceOf(vpc::Session& pc, const char* prefix) {
  std::vector<std::string> lines;
  for (const std::string& l : pc.TraceLines())
    if (l.rfind(prefix, 0) == 0) lines.push_back(l);
  return lines;
}

TEST(Move, OntoAnExistingFileIntoAFolderAndToANewName) {
  TempMachine m;
  m.Drive('D', "d");
  m.WriteFile("C:\\TMP\\USER.DAT", "new user");
  m.WriteFile("C:\\WINDOWS\\USER.DAT", "old user");
  m.WriteFile("C:\\CONFIG.TMP", "config");
  m.WriteFile("C:\\CONFIG.SYS", "old config");
  m.WriteFile("C:\\TMP\\ACROSS.TXT", "to D:");
  m.WriteFile("C:\\TMP\\NAMED.TXT", "named");
  m.SetAttributes("C:\\TMP\\ACROSS.TXT", ATTR_HIDDEN | ATTR_ARCHIVE);
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  std::vector<int16_t> codes;
  pc->Run([&] {
    codes.push_back(RtSystem("move C:\\TMP\\USER.DAT C:\\WINDOWS > NUL"));
    codes.push_back(RtSystem("move C:\\CONFIG.TMP C:\\CONFIG.SYS > NUL"));
    codes.push_back(RtSystem("MOVE C:\\TMP\\ACROSS.TXT D:\\"));
    codes.push_back(RtSystem("move c:\\tmp\\named.txt c:\\renamed.txt"));
    codes.push_back(RtSystem("move C:\\TMP\\GONE.TXT C:\\WINDOWS > NUL"));
    codes.push_back(RtSystem("move C:\\TMP\\GONE.TXT C:\\WINDOWS > C:\\MOVE.LOG"));
    codes.push_back(RtSystem("move C:\\ONLYONE"));
  });
  EXPECT_EQ(codes, (std::vector<int16_t>{0, 0, 0, 0, 1, 1, 1}));
  EXPECT_EQ(m.ReadFile("C:\\WINDOWS\\USER.DAT"), "new user") << "the existing file is replaced";
  EXPECT_FALSE(m.Exists("C:\\TMP\\USER.DAT"));
  EXPECT_EQ(m.ReadFile("C:\\CONFIG.SYS"), "config");
  EXPECT_FALSE(m.Exists("C:\\CONFIG.TMP"));
  EXPECT_EQ(m.ReadFile("D:\\ACROSS.TXT"), "to D:");
  EXPECT_EQ(m.Attributes("D:\\ACROSS.TXT"), ATTR_HIDDEN | ATTR_ARCHIVE) << "attributes travel";
  EXPECT_FALSE(m.Exists("C:\\TMP\\ACROSS.TXT"));
  EXPECT_EQ(m.ReadFile("C:\\RENAMED.TXT"), "named");
  EXPECT_EQ(m.ReadFile("C:\\MOVE.LOG"),
            "Cannot move C:\\TMP\\GONE.TXT - No such file or directory\r\n");
  // Output not sent to NUL is the program's standard output.
  EXPECT_EQ(TraceOf(*pc, "stdout "),
            (std::vector<std::string>{"stdout C:\\TMP\\ACROSS.TXT => D:\\ACROSS.TXT [ok]",
                                      "stdout C:\\TMP\\NAMED.TXT => C:\\RENAMED.TXT [ok]",
                                      "stdout Required parameter missing"}));
  EXPECT_EQ(TraceOf(*pc, "exec ")[0], "exec move C:\\TMP\\USER.DAT C:\\WINDOWS > NUL");
  EXPECT_EQ(TraceOf(*pc, "exit "),
            (std::vector<std::string>{"exit 0", "exit 0", "exit 0", "exit 0", "exit 1", "exit 1",
                                      "exit 1"}));
}

TEST(Move, AReadOnlyTargetOrSourceStopsIt) {
  TempMachine m;
  m.WriteFile("C:\\NEW.SYS", "new");
  m.WriteFile("C:\\WINDOWS\\NEW.SYS", "kept");
  m.SetAttributes("C:\\WINDOWS\\NEW.SYS", ATTR_READONLY);
  m.WriteFile("C:\\RO.TXT", "ro");
  m.SetAttributes("C:\\RO.TXT", ATTR_READONLY);
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  int16_t onto = 0, from = 0;
  pc->Run([&] {
    onto = RtSystem("move C:\\NEW.SYS C:\\WINDOWS > NUL");
    from = RtSystem("move C:\\RO.TXT C:\\WINDOWS > NUL");
  });
  EXPECT_EQ(onto, 1);
  EXPECT_EQ(from, 1);
  EXPECT_EQ(m.ReadFile("C:\\WINDOWS\\NEW.SYS"), "kept");
  EXPECT_EQ(m.ReadFile("C:\\NEW.SYS"), "new");
  EXPECT_EQ(m.ReadFile("C:\\RO.TXT"), "ro");
}

TEST(Cls, BlanksEveryCellAndHomesTheCursor) {
  TempMachine m;
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  int16_t code = -1;
  pc->Run([&] {
    uint8_t* screen = VideoMemory(0xB800);
    for (int i = 0; i < 4000; ++i) screen[i] = static_cast<uint8_t>(i * 7 + 1);
    BiosSetCursor(12, 34);
    code = RtSystem("CLS");
  });
  EXPECT_EQ(code, 0);
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) {
      ASSERT_EQ(pc->ScreenChar(r, c), ' ') << r << "," << c;
      ASSERT_EQ(pc->ScreenAttr(r, c), 0x07) << r << "," << c;
    }
  EXPECT_EQ(pc->CursorRow(), 0);
  EXPECT_EQ(pc->CursorColumn(), 0);
}

TEST(Programs, LookedUpOnTheVirtualDisksAndRunAsTheMachineSays) {
  TempMachine m;
  m.WriteFile("C:\\MEDIC\\SCANDISK.EXE", "MZ");
  m.WriteFile("C:\\MEDIC\\AV\\BUGHUNT.EXE", "MZ");
  m.WriteFile("C:\\MEDIC\\BATCH.BAT", "@echo off");
  m.WriteFile("C:\\MEDIC\\README.TXT", "text");
  m.WriteFile("A:\\SCANDISK.COM", "com");
  m.Set("programs", "BUGHUNT", "fail");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  struct Case {
    const char* command;
    int16_t code;
  };
  const Case cases[] = {
      {"C:\\MEDIC\\SCANDISK /all", 0},         // .EXE found, default ok
      {"A:\\SCANDISK /all", 0},                // .COM
      {"c:\\medic\\batch", 0},                 // .BAT
      {"C:\\MEDIC\\AV\\BUGHUNT /V", 1},        // [programs] BUGHUNT=fail
      {"C:\\MEDIC\\AV\\BUGHUNT.EXE /V", 1},    // with its extension
      {"C:\\MEDIC\\README.TXT", 1},            // not a program
      {"C:\\MEDIC\\NOPE", 1},                  // missing
      {"C:\\NODIR\\SCANDISK", 1},
      {"SCANDISK", 1},                         // not in the current folder (C:\)
      {"", 0},
  };
  std::vector<int16_t> codes;
  pc->Run([&] {
    for (const Case& c : cases) codes.push_back(RtSystem(c.command));
    EXPECT_EQ(RtSystem(nullptr), 1) << "system(NULL): the interpreter is there";
  });
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(codes[i], cases[i].code) << cases[i].command;
  std::vector<std::string> err = TraceOf(*pc, "stderr ");
  EXPECT_EQ(err, std::vector<std::string>(4, "stderr Bad command or file name"));
}

// realshell=1: COMMAND /C hands back 0 whatever the command ended with, as
// a real COMMAND.COM; the trace still shows the command's own code.
TEST(Programs, ARealShellHandsBackZero) {
  TempMachine m;
  m.WriteFile("C:\\MEDIC\\SCANDISK.EXE", "MZ");
  m.Set("programs", "SCANDISK", "fail");
  m.Set("machine", "realshell", "1");
  m.WriteFile("C:\\SRC.TXT", "x");
  m.SetAttributes("C:\\SRC.TXT", 0x21);
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  std::vector<int16_t> codes;
  pc->Run([&] {
    for (const char* command : {"C:\\MEDIC\\SCANDISK", "C:\\NOPE", "move C:\\SRC.TXT C:\\MEDIC"})
      codes.push_back(RtSystem(command));
  });
  EXPECT_EQ(codes, (std::vector<int16_t>{0, 0, 0}));
  EXPECT_EQ(TraceOf(*pc, "exit "), (std::vector<std::string>{"exit 1", "exit 1", "exit 1"}));
  EXPECT_TRUE(m.Exists("C:\\SRC.TXT")) << "the refused move did nothing";
}

TEST(Programs, NoHostShellEverRuns) {
  TempMachine m;
  m.WriteFile("C:\\X.EXE", "MZ");
  std::string marker = m.Dir() + "/shell-ran";
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  std::vector<int16_t> codes;
  pc->Run([&] {
    for (std::string command :
         {"C:\\X.EXE; touch " + marker, "touch " + marker, "C:\\X && touch " + marker,
          "$(touch " + marker + ")", "`touch " + marker + "`", "C:\\X | touch " + marker,
          "C:\\X > NUL; touch " + marker})
      codes.push_back(RtSystem(command.c_str()));
  });
  struct stat st;
  EXPECT_NE(stat(marker.c_str(), &st), 0) << "a host command ran";
  EXPECT_EQ(codes, (std::vector<int16_t>{0, 1, 0, 1, 1, 0, 0}))
      << "C:\\X runs as its [programs] entry whatever follows it";
}

TEST(Redirection, NulAFileAndAppend) {
  TempMachine m;
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    RtSystem("move C:\\A C:\\B >C:\\OUT.TXT");
    RtSystem("move C:\\C C:\\D >> C:\\OUT.TXT");
    RtSystem("move C:\\E C:\\F > nul");
    EXPECT_EQ(RtSystem("move C:\\E C:\\F > Q:\\OUT.TXT"), 1);
    EXPECT_EQ(RtSystem("move C:\\E C:\\F >"), 1);
  });
  EXPECT_EQ(m.ReadFile("C:\\OUT.TXT"),
            "Cannot move C:\\A - No such file or directory\r\n"
            "Cannot move C:\\C - No such file or directory\r\n");
  EXPECT_EQ(TraceOf(*pc, "stdout ").size(), 0u);
  EXPECT_EQ(TraceOf(*pc, "stderr "),
            (std::vector<std::string>{"stderr File creation error", "stderr Syntax error"}));
}

}  // namespace
