// Every program of the project as a user first meets it: --help and
// --version, a wrong command line, and mkmachine refusing a bad argument
// before it writes anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/child_process.h"
#include "support/source_tree.h"

namespace {

namespace fs = std::filesystem;

// The name is more than a label: the usage line and the version line are compared with it.
struct Program {
  const char* name;
  const char* path;
};

// A new program needs its entry here to be covered by the help and version test; the paths are
// macros that the build has to define.
const Program kPrograms[] = {
    {"rescue", RESCUE_PATH},       {"pcdemo", PCDEMO_PATH},     {"mkmachine", MKMACHINE_PATH},
    {"extract", EXTRACT_PATH},     {"mkimplode", MKIMPLODE_PATH}, {"tcpferry", TCPFERRY_PATH},
    {"ferrycat", FERRYCAT_PATH}};

TEST(ProgramUse, HelpAndVersionOfEveryProgram) {
  for (const Program& p : kPrograms) {
    ChildProcess help({p.path, "--help"});
    EXPECT_EQ(help.Wait(10000), 0) << p.name;
    // Position 0 makes this a test of how the output starts: the usage line has to come before
    // anything else.
    EXPECT_EQ(help.Out().rfind(std::string("usage: ") + p.name, 0), 0u) << p.name << help.Out();
    EXPECT_NE(help.Out().find("Exit status"), std::string::npos) << p.name << ": exit statuses";
    // Without its first letter the word matches both "Environment" and "environment".
    EXPECT_NE(help.Out().find("nvironment"), std::string::npos) << p.name << ": environment";
    EXPECT_EQ(help.Err(), "") << p.name;
    if (std::string(p.name) == "rescue") {  // the DOS program's one switch
      // The line end and two blanks in front require /UNDO to stand as an entry on a line of its
      // own, not just to be mentioned in a sentence.
      EXPECT_NE(help.Out().find("\n  /UNDO "), std::string::npos) << help.Out();
    }

    ChildProcess version({p.path, "--version"});
    EXPECT_EQ(version.Wait(10000), 0) << p.name;
    // The whole output is compared, so one extra line or a missing line end fails.
    EXPECT_EQ(version.Out(), std::string(p.name) + " " + PROJECT_VERSION_TEXT + "\n");
  }
}

TEST(ProgramUse, ScriptsAnswerHelpWithoutRunning) {
  for (const char* script : {"scripts/test.sh", "scripts/fuzz.sh", "scripts/build.sh",
                             "scripts/setup.sh", "scripts/demo.sh", "scripts/loopback-only.sh",
                             "scripts/sweep.sh", "tools/pcdemo/demo.sh"}) {
    // The script is handed to bash as an argument, so the test does not depend on its execute
    // permission.
    ChildProcess help({"/bin/bash", SourceTreePath(script), "--help"});
    EXPECT_EQ(help.Wait(10000), 0) << script;
    EXPECT_GT(help.Out().size(), 40u) << script << ": its header as the manual";
    // The help text is the script's header comment, so a # left in it means that the comment signs
    // were not removed.
    EXPECT_EQ(help.Out().find("#"), std::string::npos) << script << help.Out();
    EXPECT_EQ(help.Err(), "") << script;
  }
}

TEST(ProgramUse, UsageErrorsExitTwo) {
  // The cases cover unknown options, an option without its value, missing arguments and values
  // that are refused, such as a size of 0. Status 2 is expected for each, along with some text on
  // standard error.
  const std::vector<std::vector<std::string>> cases = {
      {RESCUE_PATH, "--colour"},        {RESCUE_PATH, "--machine"},
      {PCDEMO_PATH, "--nope"},          {MKMACHINE_PATH, "--frob", "/tmp/x"},
      {MKMACHINE_PATH},                 {MKMACHINE_PATH, "--size", "0", "/tmp/x"},
      {EXTRACT_PATH},                   {EXTRACT_PATH, "/Q", "A.CAB", "B"},
      {MKIMPLODE_PATH, "binary"},       {MKIMPLODE_PATH, "text", "1024", "a", "b"},
      {MKIMPLODE_PATH, "binary", "999", "a", "b"},
      {FERRYCAT_PATH},                  {FERRYCAT_PATH, "-q", "127.0.0.1", "80"}};
  for (const auto& argv : cases) {
    ChildProcess run(argv);
    EXPECT_EQ(run.Wait(10000), 2) << ::testing::PrintToString(argv) << run.Err();
    EXPECT_NE(run.Err(), "") << ::testing::PrintToString(argv) << ": a message";
  }
}

// mkdtemp replaces the XXXXXX in place, so pattern holds the real folder name when it is returned.
// ADD_FAILURE only records the fault, because a function that returns a value cannot use a fatal
// assertion.
std::string TempDir() {
  std::string pattern = (fs::temp_directory_path() / "programs-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp";
  return pattern;
}

// A file that cannot be opened reads as an empty string, with no error of its own.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ProgramUse, MkmachineWithABadArgumentWritesNothing) {
  std::string top = TempDir();
  // Two targets: fresh is never created by the test, and kept gets a complete machine first. A
  // refused command must neither make the one nor change the other.
  std::string fresh = top + "/fresh", kept = top + "/kept";
  ChildProcess first({MKMACHINE_PATH, "--scenario", "broken", kept});
  ASSERT_EQ(first.Wait(60000), 0) << first.Err();
  std::string ini = Read(kept + "/MACHINE.INI");
  // The number of files and folders at all depths is the measure for later. It shows additions and
  // removals; a change of content is looked for in MACHINE.INI only.
  size_t entries = 0;
  for (auto it = fs::recursive_directory_iterator(kept); it != fs::recursive_directory_iterator(); ++it)
    ++entries;

  // The messages file is tried twice, once as a path that does not exist and once as a folder
  // instead of a file.
  const std::vector<std::vector<std::string>> bad = {
      {"--messages", top + "/none.DAT"}, {"--scenario", "nosuch"}, {"--size", "40000"},
      {"--size", "ten"}, {"--messages", top}};
  for (const auto& args : bad) {
    for (const std::string& dir : {fresh, kept}) {
      std::vector<std::string> argv = {MKMACHINE_PATH};
      // The folder goes last, after the bad arguments, the same order as in the good command
      // above.
      argv.insert(argv.end(), args.begin(), args.end());
      argv.push_back(dir);
      ChildProcess run(argv);
      int status = run.Wait(60000);
      std::string shown = ::testing::PrintToString(argv);
      EXPECT_NE(status, 0) << shown;
      EXPECT_NE(run.Err(), "") << shown;
      // Also checked after the runs on kept, so fresh has to stay absent through all ten runs.
      EXPECT_FALSE(fs::exists(fresh)) << shown << ": no folder made";
    }
    // Counted again after each pair of runs, so a failure names the arguments that caused it.
    size_t now = 0;
    for (auto it = fs::recursive_directory_iterator(kept); it != fs::recursive_directory_iterator(); ++it)
      ++now;
    EXPECT_EQ(now, entries) << ::testing::PrintToString(args) << ": the machine there stays whole";
    EXPECT_EQ(Read(kept + "/MACHINE.INI"), ini);
  }
  fs::remove_all(top);
}

}  // namespace
