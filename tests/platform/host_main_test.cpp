// The host command line: options, the machine folder, the DOS argument
// vector and the exit statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/host/vpc.h"
#include "platform/pc.h"
#include "support/temp_machine.h"
#include "support/vpc_host_files.h"

namespace {

using vpc_test::ReadHost;

int16_t Program(int16_t argc, char** argv) {
  for (int16_t i = 0; i < argc; ++i) {
    RtPutStdout(argv[i]);
    RtPutStdout("|");
  }
  if (argc > 1 && std::string(argv[1]) == "wait") BiosReadKey();
  if (argc > 1 && std::string(argv[1]) == "exit") DosExit(9);
  return 5;
}

int Main(std::vector<std::string> args, const std::string& defaultDir = "") {
  args.insert(args.begin(), "rescue");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return vpc::HostMain(static_cast<int>(args.size()), argv.data(), Program, defaultDir);
}

TEST(HostMain, StatusesAndOptions) {
  TempMachine m;
  m.WriteMachineIni();
  std::string screen = m.Dir() + "/screen.txt", trace = m.Dir() + "/trace.txt";
  testing::internal::CaptureStdout();
  EXPECT_EQ(Main({"--machine", m.Dir(), "--headless", "--trace", trace, "--", "--x", "/UNDO"}), 5)
      << "the DOS program's exit code";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "A:\\RESCUE.EXE|--x|/UNDO|")
      << "headless, the program's output reaches the host's";
  EXPECT_EQ(ReadHost(trace), "stdout A:\\RESCUE.EXE|--x|/UNDO|\nend 5\n");

  testing::internal::CaptureStdout();
  EXPECT_EQ(Main({"--machine", m.Dir(), "exit"}), 9);
  EXPECT_EQ(Main({"--machine", m.Dir(), "--keys", "a", "--screen", screen, "wait"}), 5);
  EXPECT_EQ(Main({"--machine", m.Dir(), "--screen", screen, "wait"}), 3)
      << "the machine's empty script has no key for the wait";
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadHost(screen).rfind("--- screen 1: key wait ---\n", 0), 0u);

  std::string keys = m.Dir() + "/keys.txt";
  std::ofstream(keys) << "{Enter}\n";
  testing::internal::CaptureStdout();
  EXPECT_EQ(Main({"--machine", m.Dir(), "--keys", "@" + keys, "wait"}), 5);
  setenv("RESCUE_MACHINE", m.Dir().c_str(), 1);
  EXPECT_EQ(Main({}), 5) << "$RESCUE_MACHINE";
  unsetenv("RESCUE_MACHINE");
  EXPECT_EQ(Main({}, m.Dir()), 5) << "the built-in default";
  testing::internal::GetCapturedStdout();
}

TEST(HostMain, MachineAndCommandLineErrorsAreStatusTwo) {
  TempMachine m;
  m.Set("machine", "turbo", "1");
  m.WriteMachineIni();
  TempMachine good;
  good.WriteMachineIni();
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"--machine", m.Dir()}, "MACHINE.INI:"},
      {{"--machine", m.Dir() + "/none"}, "cannot be read"},
      {{"--machine"}, "--machine needs a value"},
      {{"--colour"}, "unknown option --colour"},
      {{"--keys", "{Hyper}", "--machine", good.Dir()}, "--keys: unknown key {Hyper}"},
      {{"--keys", "@/nonexistent/keys"}, "--keys @/nonexistent/keys"},
      {{}, "no machine folder"},
  };
  unsetenv("RESCUE_MACHINE");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Main(c.args), vpc::STATUS_MACHINE_ERROR);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

}  // namespace
