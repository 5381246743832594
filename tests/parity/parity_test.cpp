// The two builds of `rescue` on identical machines: every lifecycle
// scenario runs once on the virtual PC (build/rescue/rescue) and once as
// RESCUE.EXE in DOSBox on disk images of a copy of the same machine folder
// (scripts/dosbox-run, all DOS runs in one DOSBox start), with the same key
// script and arguments. They must agree on the exit code, on every file
// (bytes and DOS attributes, so on what was changed, made and deleted) and
// on the screen at every key wait and at the end: cursor, 25 rows of text
// and colours.
// The trace is not compared: the DOS build cannot show it (exec, exit and
// restart lines come from the virtual PC alone).
//
// The same cases run once more under the FreeDOS kernel in QEMU (dosbox-run
// --engine freedos), where attributes, write protection and free clusters
// behave as on a real DOS, with cases DOSBox cannot show: a write-protected
// diskette and a nearly full C:. There the virtual PC's interpreter answers
// as a real COMMAND.COM does (realshell=1), and every image must pass
// fsck.fat -n after its run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "mkmachine/machine.h"
#include "support/screen_file.h"
#include "support/source_tree.h"
#include "support/vpc_host_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string Env(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string BuildDir() { return Env("PROJECT_BINARY_DIR", "."); }

bool OnPath(const std::string& program) {
  std::string path = Env("PATH", "");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string candidate = path.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs a program with its output in a file; the exit status.
int Spawn(std::vector<std::string> args, const std::string& output) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Every file and directory of a machine folder: DOS attributes and bytes.
std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string path = e.path().string();
    char attributes[8];
    snprintf(attributes, sizeof attributes, "%02X ", vpc_test::HostAttributes(path));
    tree[fs::relative(e.path(), dir).string()] =
        attributes + (e.is_directory() ? std::string("<dir>") : vpc_test::ReadHost(path));
  }
  return tree;
}

// What a run did to the folder: "changed X", "made X", "deleted X", and
// "attributes X" for a file whose bytes stayed.
std::vector<std::string> Changes(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::vector<std::string> changes;
  for (const auto& [path, value] : after) {
    auto it = before.find(path);
    if (it == before.end()) changes.push_back("made " + path);
    else if (it->second.substr(3) != value.substr(3)) changes.push_back("changed " + path);
    else if (it->second != value) changes.push_back("attributes " + path);
  }
  for (const auto& [path, value] : before)
    if (!after.count(path)) changes.push_back("deleted " + path);
  return changes;
}

struct Case {
  std::string name;
  std::string scenario;
  std::string keys;
  std::vector<std::string> args;
  bool storedCabinets = false;
  // Applied to the machine folder before it is copied.
  void (*prepare)(const mkmachine::Machine&) = nullptr;
  int status = 0;  // the virtual PC's, which the scenario must give
};

// Replaces the first line of MACHINE.INI that starts with from.
void EditIni(const mkmachine::Machine& m, const std::string& from, const std::string& to) {
  std::string path = m.dir + "/MACHINE.INI";
  std::string text = vpc_test::ReadHost(path);
  size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " in " << path;
  text.replace(at, text.find('\n', at) - at, to);
  vpc_test::WriteHost(path, text);
}

// Every question of a repair answered with its first answer.
const char kYesToAll[] = "{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}";

void EDiskUsedOne(const mkmachine::Machine& m) {
  vpc_test::WriteHost(m.HostPath(m.windowsDir + "\\MEDICBOX.INI"),
                      mkmachine::MedicboxIni(m.productDir, 1));
}

void WriteProtectA(const mkmachine::Machine& m) { EditIni(m, "A=floppy", "A=floppy, readonly"); }

// One cluster free (3000 bytes round down to 2048), which the new TMP folder
// takes: the backup of MSDOS.SYS then finds no room, as on a FAT (counted
// in bytes, with folders free, it fitted).
void NearlyFullC(const mkmachine::Machine& m) { EditIni(m, "C=c", "C=c, free=3000"); }

std::vector<Case> Cases() {
  return {
      {"healthy", "healthy", "{Enter}", {}},
      {"keys-used-up", "healthy", "", {}, false, nullptr, 3},
      {"broken", "broken", kYesToAll, {}, true},
      {"registry", "registry", "{Enter}{Enter}", {}},
      {"registry-no", "registry", "N{Enter}", {}},
      {"marker", "marker", "{Enter}N{Enter}", {}},
      {"undo", "undo", "", {"/undo"}, false, EDiskUsedOne},
      {"floppy", "floppy", "{Enter}", {}},
      {"nocd", "nocd", "{Enter}", {}},
  };
}

// What only a real DOS kernel can show.
std::vector<Case> RealDosCases() {
  return {
      {"floppy-protected", "floppy", "{Enter}", {}, false, WriteProtectA},
      {"nearly-full", "healthy", "{Enter}", {}, false, NearlyFullC},
  };
}

// The virtual PC's interpreter as a real COMMAND.COM: COMMAND /C hands back 0.
void RealShell(const std::string& machineDir) {
  std::string path = machineDir + "/MACHINE.INI";
  std::string text = vpc_test::ReadHost(path);
  text.replace(text.find("[machine]\n"), 10, "[machine]\nrealshell=1\n");
  vpc_test::WriteHost(path, text);
}

std::string FreeDosFiles() {
  std::string named = Env("RESCUE_FREEDOS", "");
  if (!named.empty()) return named;
  std::string beside = SourceTreePath("../shared/dos-platform");
  return fs::exists(beside + "/KERNEL.SYS") ? beside : "";
}

struct BuildRun {
  int status = -1;
  std::string fsck;
  std::vector<ScreenFileShot> screens;
  std::vector<std::string> changes;
  std::map<std::string, std::string> tree;
  std::string log;
};

std::string ShotText(const ScreenFileShot& s) {
  std::string text = s.reason + ", cursor " + std::to_string(s.cursorRow) + " " +
                     std::to_string(s.cursorColumn) + "\n";
  for (const std::string& row : s.rows) text += row + "\n";
  for (const auto& row : s.attributes) {
    for (uint8_t a : row) {
      char hex[3];
      snprintf(hex, sizeof hex, "%02X", a);
      text += hex;
    }
    text += "\n";
  }
  return text;
}

class Parity : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Freedos()) {
      if (FreeDosFiles().empty())
        GTEST_SKIP() << "no FreeDOS files (../shared/dos-platform or $RESCUE_FREEDOS)";
      if (!OnPath("qemu-system-i386"))
        GTEST_SKIP() << "qemu-system-i386 is not installed (scripts/setup.sh installs it)";
    } else if (!OnPath("dosbox")) {
      GTEST_SKIP() << "dosbox is not installed (scripts/setup.sh installs it)";
    }
    rescueExe_ = BuildDir() + "/dos/RESCUE.EXE";
    ASSERT_TRUE(fs::exists(rescueExe_))
        << rescueExe_ << " was not built: the DOS toolchain is missing (scripts/setup.sh)";
    std::string pattern = (fs::temp_directory_path() / "rescue-parity-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    if (!root_.empty() && Env("PARITY_KEEP", "").empty()) fs::remove_all(root_, ec);
  }

  virtual bool Freedos() const { return false; }

  // Runs the cases through both builds; fills host and dos.
  void RunBoth(const std::vector<Case>& cases, std::vector<BuildRun>* host, std::vector<BuildRun>* dos) {
    std::string batch = root_ + "/batch.jsonl";
    std::ofstream lines(batch);
    std::vector<std::map<std::string, std::string>> before;
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      std::string base = root_ + "/" + c.name;
      mkmachine::MachineOptions options;
      options.scenario = c.scenario;
      options.storedCabinets = c.storedCabinets;
      mkmachine::Machine m = mkmachine::BuildMachine(base + ".host", options);
      if (c.prepare) c.prepare(m);
      if (HasFatalFailure()) return;
      if (Freedos()) RealShell(base + ".host");
      ASSERT_EQ(Spawn({"/bin/cp", "-a", base + ".host", base + ".dos"}, base + ".cp"), 0);
      before.push_back(Tree(base + ".host"));

      BuildRun h;
      std::vector<std::string> args = {BuildDir() + "/rescue/rescue", "--machine", base + ".host",
                                       "--keys", c.keys, "--screen", base + ".host.screen",
                                       "--headless", "--"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      h.status = Spawn(args, base + ".host.log");
      h.screens = ReadScreenFile(base + ".host.screen");
      h.log = vpc_test::ReadHost(base + ".host.log");
      host->push_back(h);

      std::string keys = base + ".keys";
      vpc_test::WriteHost(keys, c.keys);
      std::string argList;
      for (const std::string& a : c.args) argList += (argList.empty() ? "\"" : ", \"") + a + "\"";
      lines << "{\"machine\": \"" << base << ".dos\", \"keys\": \"@" << keys << "\", \"screen\": \""
            << base << ".dos.screen\", \"status\": \"" << base << ".dos.status\", \"fsck\": \""
            << base << ".dos.fsck\", \"args\": [" << argList << "]}\n";
    }
    lines.close();
    std::string log = root_ + "/dosbox-run.log";
    // The runner finds the stand-ins and dosscreen in this build.
    setenv("PROJECT_BINARY_DIR", fs::absolute(BuildDir()).c_str(), 1);
    std::vector<std::string> runner = {SourceTreePath("scripts/dosbox-run"), "--program",
                                       rescueExe_, "--batch", batch};
    if (Freedos()) {
      std::vector<std::string> more = {"--engine",  "freedos", "--freedos", FreeDosFiles(),
                                       "--accel",   "auto",    "--jobs",    "5",
                                       "--timeout", "300"};
      runner.insert(runner.end(), more.begin(), more.end());
    }
    int batchStatus = Spawn(runner, log);
    // A case that timed out says so here and in its own status (124).
    EXPECT_EQ(batchStatus, 0) << vpc_test::ReadHost(log);
    for (size_t i = 0; i < cases.size(); ++i) {
      std::string base = root_ + "/" + cases[i].name;
      BuildRun d;
      std::string status = vpc_test::ReadHost(base + ".dos.status");
      d.status = status.empty() ? -1 : std::atoi(status.c_str());
      d.screens = ReadScreenFile(base + ".dos.screen");
      d.log = vpc_test::ReadHost(log);
      if (Freedos()) d.fsck = vpc_test::ReadHost(base + ".dos.fsck");
      dos->push_back(d);
      (*host)[i].tree = Tree(base + ".host");
      (*dos)[i].tree = Tree(base + ".dos");
      (*host)[i].changes = Changes(before[i], (*host)[i].tree);
      (*dos)[i].changes = Changes(before[i], (*dos)[i].tree);
    }
  }

  std::string root_;
  std::string rescueExe_;
};

void ExpectSameRun(const Case& c, const BuildRun& host, const BuildRun& dos) {
  SCOPED_TRACE("case " + c.name);
  EXPECT_EQ(dos.status, host.status) << host.log;
  EXPECT_EQ(dos.changes, host.changes);
  for (const auto& [path, value] : host.tree) {
    auto it = dos.tree.find(path);
    if (it == dos.tree.end()) continue;   // reported with the changes
    EXPECT_EQ(it->second.substr(0, 2), value.substr(0, 2)) << "attributes of " << path;
    EXPECT_TRUE(it->second == value) << "bytes of " << path;
  }
  // Every snapshot: each key wait, and the end (exit or restart).
  EXPECT_EQ(dos.screens.size(), host.screens.size()) << "snapshots";
  for (size_t i = 0; i < host.screens.size() && i < dos.screens.size(); ++i)
    EXPECT_EQ(ShotText(dos.screens[i]), ShotText(host.screens[i])) << "snapshot " << i + 1;
}

// The host runs themselves must be the scenario's: a run that failed on
// both sides alike proves nothing.
void ExpectScenarioRan(const Case& c, const BuildRun& host) {
  EXPECT_EQ(host.status, c.status) << c.name << "\n" << host.log;
  EXPECT_FALSE(host.screens.empty()) << c.name;
}

TEST_F(Parity, EveryScenarioEndsTheSameOnBothBuilds) {
  std::vector<Case> cases = Cases();
  std::vector<BuildRun> host, dos;
  RunBoth(cases, &host, &dos);
  if (HasFatalFailure()) return;
  ASSERT_EQ(host.size(), cases.size());
  ASSERT_EQ(dos.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    ExpectScenarioRan(cases[i], host[i]);
    ExpectSameRun(cases[i], host[i], dos[i]);
  }
}

class FreeDosParity : public Parity {
 protected:
  bool Freedos() const override { return true; }
};

std::string AttributesOf(const BuildRun& run, const std::string& path) {
  auto it = run.tree.find(path);
  return it == run.tree.end() ? "missing" : it->second.substr(0, 2);
}

TEST_F(FreeDosParity, EveryScenarioEndsTheSameOnARealDosKernel) {
  std::vector<Case> cases = Cases();
  for (const Case& c : RealDosCases()) cases.push_back(c);
  std::vector<BuildRun> host, dos;
  RunBoth(cases, &host, &dos);
  if (HasFatalFailure()) return;
  ASSERT_EQ(dos.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    ExpectScenarioRan(cases[i], host[i]);
    ExpectSameRun(cases[i], host[i], dos[i]);
    // Every line "X: clean": no lost chains, no cross-links, no bad sizes.
    std::string fsck = dos[i].fsck;
    EXPECT_FALSE(fsck.empty()) << cases[i].name;
    for (size_t at = 0; at < fsck.size();) {
      size_t end = fsck.find('\n', at);
      std::string line = fsck.substr(at, end - at);
      if (!line.empty()) {
        EXPECT_EQ(line.substr(1), ": clean") << cases[i].name << ": " << line;
      }
      at = end == std::string::npos ? fsck.size() : end + 1;
    }
    if (cases[i].name == "broken") {
      // Set by the repair through real DOS calls and read back from the image.
      EXPECT_EQ(AttributesOf(dos[i], "c/IO.SYS"), "27");
      EXPECT_EQ(AttributesOf(dos[i], "c/MSDOS.SYS"), "27");
      EXPECT_EQ(AttributesOf(dos[i], "c/WINDOWS/SYSTEM/POWER.DRV"), "21");
    }
  }
}

}  // namespace
