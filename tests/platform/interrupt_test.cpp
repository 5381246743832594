// Ctrl-C and SIGTERM sent to a real process while the program copies a
// large file: the signal is held until the program next looks for a key, so
// the copy is whole, and the run ends with 128 + the signal and a line that
// says so. Also the line naming the machine folder when --machine is not
// given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/host/vpc.h"
#include "platform/pc.h"
#include "support/child_process.h"
#include "support/temp_machine.h"
#include "support/vpc_host_files.h"

namespace {

using vpc_test::ReadHost;

constexpr size_t kBigSize = 64u << 20;

// Copies C:\BIG.DAT to C:\COPY.DAT in 32 KiB blocks, then looks for a key
// between items as the program's long loops do.
int16_t CopyThenLook(int16_t, char**) {
  RtPutStdout("copying\n");
  int16_t in = -1, out = -1;
  if (DosOpen("C:\\BIG.DAT", OPEN_READ, &in) != 0) return 20;
  if (DosCreate("C:\\COPY.DAT", 0x20, &out) != 0) return 21;
  static uint8_t buffer[32768];
  uint16_t got = 0, put = 0;
  while (DosRead(in, buffer, sizeof buffer, &got) == 0 && got > 0) {
    if (DosWrite(out, buffer, got, &put) != 0 || put != got) return 22;
  }
  DosClose(in);
  DosClose(out);
  uint16_t key = 0;
  BiosPeekKey(&key);
  RtPutStdout("after the look\n");
  return 0;
}

int RunHost(const std::string& machineDir, vpc::DosEntry entry) {
  std::string dir = machineDir;
  char program[] = "rescue";
  char option[] = "--machine";
  char headless[] = "--headless";
  char* argv[] = {program, option, &dir[0], headless, nullptr};
  return vpc::HostMain(4, argv, entry, "");
}

off_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(Interrupt, ASignalDuringACopyLeavesTheCopyWholeAndEndsAtTheNextLook) {
  struct Case {
    int signal;
    const char* said;
  };
  for (const Case& c : {Case{SIGINT, "SIGINT (Ctrl-C)"}, Case{SIGTERM, "SIGTERM"}}) {
    TempMachine m;
    m.WriteMachineIni();
    std::string big(kBigSize, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7 + i / 4096) & 0xFF);
    std::ofstream(m.HostPath("C:\\BIG.DAT"), std::ios::binary) << big;
    std::string copy = m.HostPath("C:\\COPY.DAT");

    ChildProcess child([&] { return RunHost(m.Dir(), CopyThenLook); });
    ASSERT_TRUE(child.WaitFor("copying", 20000)) << child.Err();
    child.Signal(c.signal);
    off_t atSignal = SizeOf(copy);
    int status = child.Wait(60000);

    EXPECT_LT(atSignal, static_cast<off_t>(kBigSize)) << "the signal came during the copy";
    EXPECT_EQ(status, 128 + c.signal) << child.Err();
    EXPECT_TRUE(ReadHost(copy) == big) << "the copy is whole: " << SizeOf(copy) << " bytes";
    EXPECT_EQ(child.Out().find("after the look"), std::string::npos)
        << "the run ended at the look";
    EXPECT_NE(child.Err().find(std::string(c.said) +
                               ": the run ended where the program next looked for a key; "
                               "no file operation was cut off (status " +
                               std::to_string(128 + c.signal) + ")"),
              std::string::npos)
        << child.Err();
  }
}

int16_t Quiet(int16_t, char**) { return 0; }

TEST(Interrupt, TheMachineFolderIsNamedWhenNotGiven) {
  TempMachine m;
  m.WriteMachineIni();
  char program[] = "rescue";
  char headless[] = "--headless";
  char* argv[] = {program, headless, nullptr};
  testing::internal::CaptureStderr();
  EXPECT_EQ(vpc::HostMain(2, argv, Quiet, m.Dir()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "rescue: machine folder " + m.Dir() + " (the built-in default)\n");

  setenv("RESCUE_MACHINE", m.Dir().c_str(), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(vpc::HostMain(2, argv, Quiet, "/nowhere"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "rescue: machine folder " + m.Dir() + " ($RESCUE_MACHINE)\n");
  unsetenv("RESCUE_MACHINE");

  std::string empty = m.Dir() + "/not-yet";
  testing::internal::CaptureStderr();
  EXPECT_EQ(vpc::HostMain(2, argv, Quiet, empty), 2);
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("no machine in " + empty), std::string::npos) << said;
  EXPECT_NE(said.find("mkmachine --scenario broken " + empty), std::string::npos) << said;
}

}  // namespace
