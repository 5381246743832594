// Machine folders in temporary directories that go with the object: one
// written by mkmachine for a scenario, or a bare one with only a C: drive;
// and booting them on the virtual PC.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "mkmachine/hostfs.h"
#include "mkmachine/machine.h"
#include "platform/host/vpc.h"

namespace machine_folders {

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "formats-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Boots the folder; a refusal fails the test and gives null.
inline std::unique_ptr<vpc::Session> BootFolder(const std::string& dir,
                                               const std::string& keys = "") {
  vpc::BootOptions options;
  options.machineDir = dir;
  options.keysGiven = true;
  options.keys = keys;
  options.screenFile = dir + "/screen.txt";
  std::string error;
  std::unique_ptr<vpc::Session> session = vpc::Session::Boot(options, &error);
  EXPECT_TRUE(session) << "the virtual PC refused " << dir << ": " << error;
  return session;
}

// Use for files a test writes on a machine with nothing but C:.
class BareMachine {
 public:
  BareMachine() {
    mkmachine::WriteHostFile(dir_.Path() + "/MACHINE.INI",
                             "[machine]\nprogram=C:\\TEST.EXE\ncurrent=C\nlastdrive=Z\n"
                             "windows=0\nxms=1\nvideo=3\nheap=0\n[drives]\nC=c\n");
    mkmachine::MakeHostDirectory(dir_.Path() + "/c");
  }
  std::string Host(const std::string& name) const { return dir_.Path() + "/c/" + name; }
  std::unique_ptr<vpc::Session> Boot() const { return BootFolder(dir_.Path()); }

 private:
  ScratchDir dir_;
};

// A machine folder written by mkmachine.
// Use for in-process checks on a whole machine as mkmachine writes it.
class ScenarioMachine {
 public:
  explicit ScenarioMachine(const std::string& scenario, int size = 0) {
    mkmachine::MachineOptions options;
    options.scenario = scenario;
    options.size = size;
    machine = mkmachine::BuildMachine(dir_.Path() + "/machine", options);
  }
  std::unique_ptr<vpc::Session> Boot(const std::string& keys = "") const {
    return BootFolder(machine.dir, keys);
  }
  std::string Host(const std::string& dosPath) const { return machine.HostPath(dosPath); }

  mkmachine::Machine machine;

 private:
  ScratchDir dir_;
};

}  // namespace machine_folders
