// A machine of mkmachine's scenarios in a temporary folder, changed file by
// file, and made into a sweep scenario.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "mkmachine/hostfs.h"
#include "mkmachine/machine.h"
#include "sweep_harness.h"

inline namespace scenario_builder {
namespace fs = std::filesystem;

// A new empty folder in the temporary directory, named from prefix.
inline std::string NewTempFolder(const std::string& prefix) {
  // mkdtemp writes the chosen name over the X's in place, so pattern holds the real path
  // afterwards.
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  return pattern;
}

// Removes a folder made by NewTempFolder with all it holds.
inline void RemoveTempFolder(const std::string& root) {
  // The error_code overload reports a failure without throwing, which matters because a destructor
  // calls this.
  std::error_code ec;
  fs::remove_all(root, ec);
}

// Owns one machine on disk from construction to destruction. Change it with Write and
// SetMachineLine first, then call Make, which captures the folder as it stands.
class ScenarioBuilder {
 public:
  explicit ScenarioBuilder(const std::string& scenario) {
    root_ = NewTempFolder("rescue-sweep-src");
    mkmachine::MachineOptions options;
    options.scenario = scenario;
    machine_ = mkmachine::BuildMachine(root_ + "/machine", options);
  }
  ~ScenarioBuilder() { RemoveTempFolder(root_); }
  const mkmachine::Machine& Info() const { return machine_; }
  void Write(const std::string& dosPath, const std::string& content, uint8_t attributes = 0x20) {
    mkmachine::WriteHostFile(machine_.HostPath(dosPath), content, attributes);
  }
  void SetMachineLine(const std::string& from, const std::string& to) {
    std::string path = machine_.dir + "/MACHINE.INI";
    std::ifstream in(path);
    std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Plain text search: only the first match is replaced, and it may be part of a line. A missing
    // text throws, so a scenario can't go on with its change unapplied.
    size_t at = ini.find(from);
    if (at == std::string::npos) throw std::runtime_error("MACHINE.INI has no " + from);
    ini.replace(at, from.size(), to);
    // The old text is already complete in ini, so truncating the file here loses nothing.
    std::ofstream(path, std::ios::trunc) << ini;
  }
  sweep::Scenario Make(const std::string& name, const std::string& keys,
                       std::vector<std::string> args = {}) const {
    sweep::Scenario s;
    s.name = name;
    // File contents are read into the image, so the scenario stays usable after the builder has
    // removed its folder.
    s.machine = sweep::Capture(machine_.dir);
    s.keys = keys;
    s.args = std::move(args);
    // Relative to the machine folder, like the image's paths, because the sweep compares it with
    // their parent folders: /t/machine/c/X/BACKUP under /t/machine becomes c/X/BACKUP.
    s.backupFolder =
        fs::relative(machine_.HostPath(machine_.EDiskDir() + "\\BACKUP"), machine_.dir).string();
    return s;
  }

 private:
  std::string root_;
  mkmachine::Machine machine_;
};

}  // namespace scenario_builder
