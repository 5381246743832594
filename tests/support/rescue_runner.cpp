/*
 * Runs the rescue program as a child process against a machine folder in a temporary directory and
 * gathers what the run left behind. The constructor builds the folder under root_, tests then
 * change files or settings in it through DOS paths, and Run starts the program on it. Run reads
 * the screen, trace and output files once the child has ended and returns their contents in a
 * RescueRun. The destructor deletes the whole of root_.
 */
#include "support/rescue_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "mkmachine/formats.h"
#include "mkmachine/hostfs.h"
#include "support/source_tree.h"
#include "support/vpc_host_files.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using vpc_test::ReadHost;

// A variable that is set but empty counts as unset and gives the fallback.
std::string Env(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// A newline at the end of the text adds no empty last line. A '\r' stays on its line, so callers
// that compare or return whole lines strip it.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Host-side editing of MACHINE.INI: key=value in a section.
std::string SetIniKey(const std::string& ini, const std::string& section,
                      const std::string& key, const std::string& value) {
  std::vector<std::string> lines = Lines(ini);
  std::string header = "[" + section + "]";
  std::string out;
  bool inside = false, done = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (!line.empty() && line[0] == '[') {
      // The section ends without the key, so the new line goes in before the next header. Setting
      // video=3 in [machine] of "[machine] xms=1 [drives] C=c" writes it between xms=1 and
      // [drives].
      if (inside && !done) {
        out += key + "=" + value + "\n";
        done = true;
      }
      inside = line == header;
    } else if (inside && !done && line.rfind(key + "=", 0) == 0) {
      out += key + "=" + value + "\n";
      done = true;
      continue;
    }
    out += line + "\n";
  }
  // Reached when the section is the last one or is absent; only an absent one needs its header
  // written first.
  if (!done) {
    if (!inside) out += header + "\n";
    out += key + "=" + value + "\n";
  }
  return out;
}

// Decodes one UTF-8 character starting at text[i]; returns its length.
size_t Utf8Length(unsigned char lead) {
  // The lead byte alone decides: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is 14, so 3. A continuation
  // byte would fall through to 4, so callers must stand on the start of a character.
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 6) return 2;
  if ((lead >> 4) == 14) return 3;
  return 4;
}

}  // namespace

bool ScreenShot::Contains(const std::string& text) const {
  for (const std::string& row : rows)
    if (row.find(text) != std::string::npos) return true;
  return false;
}

std::string ScreenShot::Cell(int row, int column) const {
  const std::string& text = rows.at(row);
  size_t i = 0;
  // Columns count characters, not bytes. In "│A" column 1 starts at byte 3, since the line-drawing
  // character takes three bytes. A column past the end gives "", while a bad row makes at() throw.
  for (int c = 0; c < column && i < text.size(); ++c)
    i += Utf8Length(static_cast<unsigned char>(text[i]));
  if (i >= text.size()) return "";
  return text.substr(i, Utf8Length(static_cast<unsigned char>(text[i])));
}

std::vector<const ScreenShot*> RescueRun::KeyWaits() const {
  // The pointers lead into screens, so they hold only while this run lives and its screens stay
  // unchanged.
  std::vector<const ScreenShot*> waits;
  for (const ScreenShot& s : screens)
    if (s.reason == "key wait") waits.push_back(&s);
  return waits;
}

bool RescueRun::AnyScreenContains(const std::string& text) const {
  for (const ScreenShot& s : screens)
    if (s.Contains(text)) return true;
  return false;
}

bool RescueRun::TraceHas(const std::string& prefix) const {
  return TraceCount(prefix) > 0;
}

int RescueRun::TraceCount(const std::string& prefix) const {
  int n = 0;
  for (const std::string& line : trace)
    if (line.rfind(prefix, 0) == 0) ++n;
  return n;
}

std::string RescueRun::TraceText() const {
  std::string text;
  for (const std::string& line : trace) text += line + "\n";
  return text;
}

std::string RescueExecutable() {
  return Env("PROJECT_BINARY_DIR", ".") + "/rescue/rescue";
}

RescueMachine::RescueMachine(const std::string& scenario, int size) {
  std::string pattern = (fs::temp_directory_path() / "rescue-e2e-XXXXXX").string();
  // mkdtemp fills in the X's inside pattern itself, so root_ can take the name only afterwards.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary directory");
  root_ = pattern;
  mkmachine::MachineOptions options;
  options.scenario = scenario;
  options.size = size;
  machine_ = mkmachine::BuildMachine(root_ + "/machine", options);
}

RescueMachine::~RescueMachine() {
  // With the error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string RescueMachine::HostPath(const std::string& dosPath) const {
  return machine_.HostPath(dosPath);
}

std::string RescueMachine::Read(const std::string& dosPath) const {
  return ReadHost(HostPath(dosPath));
}

bool RescueMachine::Exists(const std::string& dosPath) const {
  std::error_code ec;
  return fs::exists(HostPath(dosPath), ec);
}

uint8_t RescueMachine::Attributes(const std::string& dosPath) const {
  return vpc_test::HostAttributes(HostPath(dosPath));
}

void RescueMachine::Write(const std::string& dosPath,
                          const std::string& content, uint8_t attributes) {
  mkmachine::WriteHostFile(HostPath(dosPath), content, attributes);
}

void RescueMachine::Remove(const std::string& dosPath) {
  mkmachine::RemoveHostFile(HostPath(dosPath));
}

void RescueMachine::SetMachine(const std::string& section,
                               const std::string& key,
                               const std::string& value) {
  std::string path = machine_.dir + "/MACHINE.INI";
  // The old text must be read completely before the stream below truncates the same file.
  std::string ini = SetIniKey(ReadHost(path), section, key, value);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << ini;
}

void RescueMachine::SetEDiskUsed(int n) {
  // This replaces the whole file, so earlier edits to its other lines are lost.
  Write(machine_.windowsDir + "\\MEDICBOX.INI",
        mkmachine::MedicboxIni(machine_.productDir, n));
}

std::string RescueMachine::EDiskUsedLine() const {
  for (std::string line : Lines(Read(machine_.windowsDir + "\\MEDICBOX.INI"))) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("EDiskUsed", 0) == 0) return line;
  }
  return "";
}

std::map<std::string, std::string> RescueMachine::Tree() const {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(machine_.dir)) {
    if (!entry.is_regular_file()) continue;
    std::string path = entry.path().string();
    // The zeroed buffer, read one byte short, stays terminated. A file without the attribute gets
    // an empty part before the "|", so comparing two trees shows changed attributes as well as
    // changed contents.
    char value[16] = {};
    getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
    tree[fs::relative(entry.path(), machine_.dir).string()] =
        std::string(value) + "|" + ReadHost(path);
  }
  return tree;
}

RescueRun RescueMachine::Run(const std::string& keys,
                             const std::vector<std::string>& dosArgs) const {
  // The counter is shared by all machines in the test process, so a later run never reads the
  // files of an earlier one.
  static int serial = 0;
  std::string base = root_ + "/run" + std::to_string(++serial);
  std::string screenFile = base + ".screen", traceFile = base + ".trace";
  std::string outFile = base + ".out", errFile = base + ".err";

  std::vector<std::string> args = {RescueExecutable(), "--machine", machine_.dir,
                                   "--keys",           keys,        "--screen",
                                   screenFile,         "--trace",   traceFile,
                                   "--headless",       "--"};
  args.insert(args.end(), dosArgs.begin(), dosArgs.end());
  // These pointers lead into the strings of args, which must not change until the spawn is done.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Output goes to files because nothing reads while waitpid blocks; a pipe could fill up and
  // stall the child.
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  RescueRun run;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return run;
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A child ended by SIGKILL (9) gives 137.
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  for (ScreenFileShot& shot : ParseScreenFile(ReadHost(screenFile)))
    run.screens.push_back(ScreenShot{std::move(shot)});
  run.trace = Lines(ReadHost(traceFile));
  run.out = ReadHost(outFile);
  run.err = ReadHost(errFile);
  return run;
}

std::string Message(int id) {
  // The "=" in the key keeps id 42 from matching a line "426=...". An entry with no text and a
  // missing id both give "".
  std::string key = std::to_string(id) + "=";
  for (std::string line : Lines(ShippedMessageFile())) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  }
  return "";
}
