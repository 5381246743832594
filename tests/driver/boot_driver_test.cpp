// The check of SYSTEM.INI [boot] words against CLNBT.DAT, alone and
// through the [boot] reader that calls it once per blank-separated word.

#include <gtest/gtest.h>

#include <string>

#include "driver/boot_section.h"
#include "support/engine_machine.h"
#include "base/state.h"

namespace {

using namespace engine_test;

// Use for the [boot] driver check against CLNBT.DAT records.
class BootMachine : public EngineMachine {
 public:
  BootMachine() { PutSetupCabinet(); }
  // A CLNBT.DAT record whose file WIN95_06.CAB holds.
  void Driver(const std::string& name, bool present, uint8_t attributes = 0x20) {
    FileRecord& record = Add(3, name, present ? Content(name) : "", Print(Content(name)));
    record.attributes = attributes;
    record.cabEntries = {"WIN95_06.CAB"};
    members.push_back({name, Content(name)});
  }
  int Check(const std::vector<std::string>& words, std::vector<int16_t>* results,
            const std::string& keys = "") {
    Cabinet("E:\\WIN95\\WIN95_06.CAB", members);
    return Run(keys, [&] {
      for (const std::string& word : words)
        results->push_back(CheckBootDriver(BasicRecordCount[3], word.c_str()));
      restartNeeded = RestartNeeded;
    });
  }
  std::vector<CabMember> members;
  int16_t restartNeeded = -1;
};

TEST(CheckBootDriver, UnknownAndPresentWords) {
  BootMachine machine;
  machine.Driver("vga.drv", true);
  std::vector<int16_t> results;
  int status = machine.Check({"12", "EXPLORER.EXE", "VGA.DRV"}, &results);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(results, (std::vector<int16_t>{1, 1, 1}));
  EXPECT_TRUE(machine.Execs().empty());
  EXPECT_EQ(machine.restartNeeded, 0);
  // Message 200 with the path in upper case, and nothing after it.
  EXPECT_EQ(machine.pc->ScreenRow(24).substr(0, 40), "Checking C:\\WINDOWS\\SYSTEM\\VGA.DRV      ");
}

// Missing: extracted straight into its own directory with the record's
// attributes; named a second time, it is found present.
TEST(CheckBootDriver, MissingDriverIsExtractedInPlace) {
  BootMachine machine;
  machine.Driver("MOUSE.DRV", false, 0x23);
  std::vector<int16_t> results;
  int status = machine.Check({"mouse.drv", "MOUSE.DRV"}, &results);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(results, (std::vector<int16_t>{1, 1}));
  EXPECT_EQ(Brief(machine.Read("C:\\WINDOWS\\SYSTEM\\MOUSE.DRV")), Brief(Content("MOUSE.DRV")));
  EXPECT_EQ(machine.m.Attributes("C:\\WINDOWS\\SYSTEM\\MOUSE.DRV"), 0x23);
  EXPECT_EQ(machine.restartNeeded, 1);
  ASSERT_EQ(machine.Execs().size(), 1u);
  EXPECT_EQ(machine.Execs()[0],
            "E:\\WIN95\\EXTRACT /L C:\\WINDOWS\\SYSTEM /Y "
            "E:\\WIN95\\WIN95_06.CAB MOUSE.DRV > NUL");
}

// Words that are paths or carry redirections never reach a path, even when
// a record of that very name exists.
TEST(CheckBootDriver, PathLikeWordsAreRefused) {
  BootMachine machine;
  for (const char* name : {"..\\WIN.INI", "C:\\X.DRV", "X.DRV>NUL", ""}) {
    FileRecord& record = machine.Add(3, name, "", Print(Content("x")));
    record.cabEntries = {"WIN95_06.CAB"};
  }
  std::vector<int16_t> results;
  int status = machine.Check({"..\\WIN.INI", "C:\\X.DRV", "X.DRV>NUL", ""}, &results);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(results, (std::vector<int16_t>{1, 1, 1, 1}));
  EXPECT_TRUE(machine.Execs().empty());
  EXPECT_EQ(machine.restartNeeded, 0);
  EXPECT_EQ(machine.pc->ScreenRow(24).find("Checking"), std::string::npos);
}

TEST(CheckBootDriver, MissingStatusTextStopsBeforeAnyChange) {
  BootMachine machine;
  machine.DropMessage(MSG_FILE_MISSING);
  machine.Driver("MOUSE.DRV", false);
  std::vector<int16_t> results;
  int status = machine.Check({"MOUSE.DRV"}, &results);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(results, (std::vector<int16_t>{0}));
  EXPECT_FALSE(machine.m.Exists("C:\\WINDOWS\\SYSTEM\\MOUSE.DRV"));
  EXPECT_TRUE(machine.Execs().empty());
}

// Through the [boot] reader: two drivers on one line, and two blanks
// between them (an empty word that is passed over).
TEST(CheckBootDriver, BootSectionWords) {
  BootMachine machine;
  machine.Driver("ONE.DRV", false);
  machine.Driver("TWO.DRV", false);
  machine.Driver("THREE.DRV", false);
  machine.Driver("FOUR.DRV", false);
  machine.m.WriteFile("C:\\WINDOWS\\SYSTEM.INI",
                      "[boot]\r\n"
                      "drivers=ONE.DRV TWO.DRV\r\n"
                      "shell=THREE.DRV  FOUR.DRV\r\n"
                      "[boot.description]\r\n"
                      "other=NOTHERE.DRV\r\n");
  machine.Cabinet("E:\\WIN95\\WIN95_06.CAB", machine.members);
  int16_t result = -1;
  int status = machine.Run("", [&] {
    strcpy(SystemIniPath, "C:\\WINDOWS\\SYSTEM.INI");
    result = CheckBootSection();
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(result, 1);
  for (const char* name : {"ONE.DRV", "TWO.DRV", "THREE.DRV", "FOUR.DRV"})
    EXPECT_EQ(Brief(machine.Read(std::string(kSystemDir) + "\\" + name)), Brief(Content(name)))
        << name;
  EXPECT_EQ(machine.ExecsContaining("EXTRACT"), 4u);
}

}  // namespace
