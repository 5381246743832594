// The EXTRACT stand-in on real cabinets written by gcab: through the virtual
// PC's command interpreter (as the program runs it) and as the host tool.
#include <gtest/gtest.h>

#include <filesystem>

#include "extract/cabinet_extract.h"
#include "platform/pc.h"
#include "support/temp_machine.h"
#include "support/vpc_cabinets.h"
#include "support/vpc_host_files.h"

namespace {

using vpc_test::HostNames;
using vpc_test::ReadHost;
using vpc_test::WriteHost;

const std::string kDriver(3000, 'D');   // long enough for MSZIP to compress

// A setup CD in E: with one cabinet (MSZIP or stored) and EXTRACT.EXE.
class Extract : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    m.Drive('E', "cd", "cdrom");
    m.Set("programs", "EXTRACT", "extract");
    m.WriteFile("E:\\WIN95\\EXTRACT.EXE", "MZ");
    m.MakeDirectory("C:\\TMP");
    cab = m.HostPath("E:\\WIN95\\WIN95_05.CAB");
    std::string error;
    ASSERT_TRUE(WriteTestCabinet(cab,
                                 {{"SYSTEM.DRV", kDriver},
                                  {"win\\system\\Deep.Txt", "deep member"},
                                  {"XX\\XX\\EVIL.TXT", "escape"}},
                                 GetParam(), &error))
        << error;
    // gcab will not store a name that climbs out; make one.
    ASSERT_TRUE(RenameCabinetMember(cab, "XX\\XX\\EVIL.TXT", "..\\..\\EVIL.TXT"));
  }

  std::vector<int16_t> Run(const std::vector<std::string>& commands) {
    std::vector<int16_t> codes;
    auto pc = m.Boot();
    if (!pc) return codes;
    pc->Run([&] {
      for (const std::string& c : commands) codes.push_back(RtSystem(c.c_str()));
    });
    trace = pc->TraceLines();
    return codes;
  }

  TempMachine m;
  std::string cab;
  std::vector<std::string> trace;
};

TEST_P(Extract, TakesOneMemberIgnoringCaseByItsLastComponent) {
  EXPECT_EQ(Run({"E:\\WIN95\\EXTRACT /L C:\\TMP /Y E:\\WIN95\\WIN95_05.CAB system.drv > NUL",
                 "E:\\WIN95\\EXTRACT /L C:\\TMP /Y E:\\WIN95\\WIN95_05.CAB DEEP.TXT > NUL"}),
            (std::vector<int16_t>{0, 0}));
  EXPECT_EQ(m.ReadFile("C:\\TMP\\SYSTEM.DRV"), kDriver);
  EXPECT_EQ(m.ReadFile("C:\\TMP\\DEEP.TXT"), "deep member") << "written by its last component";
  EXPECT_EQ(HostNames(m.HostPath("C:\\TMP")), (std::vector<std::string>{"DEEP.TXT", "SYSTEM.DRV"}));
}

TEST_P(Extract, AMissingMemberOrCabinetFailsAndWritesNothing) {
  EXPECT_EQ(Run({"E:\\WIN95\\EXTRACT /L C:\\TMP /Y E:\\WIN95\\WIN95_05.CAB VGA.DRV > NUL",
                 "E:\\WIN95\\EXTRACT /L C:\\TMP /Y E:\\WIN95\\WIN95_09.CAB SYSTEM.DRV > NUL",
                 "E:\\WIN95\\EXTRACT /L C:\\NODIR /Y E:\\WIN95\\WIN95_05.CAB SYSTEM.DRV > NUL",
                 "E:\\WIN95\\EXTRACT /L C:\\TMP /Y E:\\WIN95\\EXTRACT.EXE SYSTEM.DRV > NUL",
                 "E:\\WIN95\\EXTRACT /L C:\\TMP > NUL"}),
            (std::vector<int16_t>{1, 1, 1, 1, 1}));
  EXPECT_TRUE(HostNames(m.HostPath("C:\\TMP")).empty());
}

TEST_P(Extract, NeverWritesOutsideTheFolder) {
  EXPECT_EQ(Run({"E:\\WIN95\\EXTRACT /L C:\\TMP /Y E:\\WIN95\\WIN95_05.CAB EVIL.TXT > NUL"}),
            (std::vector<int16_t>{0}));
  EXPECT_EQ(m.ReadFile("C:\\TMP\\EVIL.TXT"), "escape");
  EXPECT_FALSE(m.Exists("C:\\EVIL.TXT"));
  EXPECT_FALSE(std::filesystem::exists(m.Dir() + "/EVIL.TXT"));
}

TEST_P(Extract, ReplacesOnlyWithSlashYAndNeverLeavesAPartialFile) {
  m.WriteFile("C:\\TMP\\SYSTEM.DRV", "old");
  m.Drive('F', "f", "free=100");
  m.WriteFile("F:\\SYSTEM.DRV", "old on F");
  EXPECT_EQ(Run({"E:\\WIN95\\EXTRACT /L C:\\TMP E:\\WIN95\\WIN95_05.CAB SYSTEM.DRV",
                 "E:\\WIN95\\EXTRACT /L F:\\ /Y E:\\WIN95\\WIN95_05.CAB SYSTEM.DRV > NUL"}),
            (std::vector<int16_t>{1, 1}));
  EXPECT_EQ(m.ReadFile("C:\\TMP\\SYSTEM.DRV"), "old") << "no /Y: left alone";
  EXPECT_EQ(m.ReadFile("F:\\SYSTEM.DRV"), "old on F") << "a full disk: the old file stays";
  EXPECT_EQ(HostNames(m.HostPath("F:\\")), std::vector<std::string>{"SYSTEM.DRV"});
  std::vector<std::string> out;
  for (const std::string& l : trace)
    if (l.rfind("stdout ", 0) == 0) out.push_back(l);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_NE(out[0].find("SYSTEM.DRV"), std::string::npos) << out[0];
  EXPECT_EQ(Run({"E:\\WIN95\\EXTRACT /Y /L C:\\TMP E:\\WIN95\\WIN95_05.CAB SYSTEM.DRV"}),
            (std::vector<int16_t>{0}));
  EXPECT_EQ(m.ReadFile("C:\\TMP\\SYSTEM.DRV"), kDriver);
}

TEST_P(Extract, TheHostTool) {
  std::string dir = m.Dir() + "/out";
  std::filesystem::create_directories(dir);
  std::string messages;
  EXPECT_EQ(cabinet_extract::RunOnHost({"/L", dir, "/Y", cab, "deep.txt"}, &messages), 0)
      << messages;
  EXPECT_EQ(ReadHost(dir + "/Deep.Txt"), "deep member");
  EXPECT_EQ(cabinet_extract::RunOnHost({"/L", dir, "/Y", cab, "evil.txt"}, &messages), 0);
  EXPECT_EQ(ReadHost(dir + "/EVIL.TXT"), "escape");
  EXPECT_FALSE(std::filesystem::exists(m.Dir() + "/EVIL.TXT"));
  // A link in the folder is replaced, not followed.
  std::filesystem::create_symlink(m.Dir() + "/target", dir + "/SYSTEM.DRV");
  EXPECT_EQ(cabinet_extract::RunOnHost({"/L", dir, "/Y", cab, "SYSTEM.DRV"}, &messages), 0);
  EXPECT_FALSE(std::filesystem::exists(m.Dir() + "/target"));
  EXPECT_EQ(ReadHost(dir + "/SYSTEM.DRV"), kDriver);
  messages.clear();
  EXPECT_EQ(cabinet_extract::RunOnHost({"/L", dir, cab, "NONE.DLL"}, &messages), 1);
  EXPECT_NE(messages.find("NONE.DLL: not in"), std::string::npos) << messages;
  EXPECT_EQ(cabinet_extract::RunOnHost({"/L", dir}, &messages), 1);
  EXPECT_EQ(cabinet_extract::RunOnHost({"/Q", cab, "X"}, &messages), 1);
  std::vector<cabinet_extract::Member> members;
  std::string error;
  ASSERT_TRUE(cabinet_extract::ListMembers(cab, &members, &error)) << error;
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[1].name, "win\\system\\Deep.Txt");
  EXPECT_EQ(members[0].size, kDriver.size());
  WriteHost(dir + "/BROKEN.CAB", "MSCF but not really a cabinet");
  EXPECT_FALSE(cabinet_extract::ListMembers(dir + "/BROKEN.CAB", &members, &error));
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_NE(e.path().filename().string().rfind(".extract-", 0), 0u) << "a temporary file stayed";
}

INSTANTIATE_TEST_SUITE_P(Cabinets, Extract, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Mszip" : "Stored";
                         });

}  // namespace
