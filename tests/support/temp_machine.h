// A small machine folder made by a test in a temporary directory, removed
// when the object goes. The default machine has C: (folder "c") as the
// current drive, A: (folder "floppy") as the program drive, lastdrive=Z,
// no Windows running, an XMS driver, video mode 3, no heap limit, and an
// empty key script.
//
//   TempMachine m;
//   m.Drive('D', "d", "cdrom");          // extra drives and their flags
//   m.Set("machine", "heap", "2000");    // any MACHINE.INI line
//   m.WriteFile("C:\\WINDOWS\\WIN.INI", "[windows]\r\n");
//   m.SetAttributes("C:\\IO.SYS", 0x27);
//   auto pc = m.Boot("{Enter}");         // key script
//   int status = pc->Run([] { ... system code ... });
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/vpc.h"

// Use when the test writes every file of a small machine itself.
class TempMachine {
 public:
  TempMachine();
  ~TempMachine();

  const std::string& Dir() const { return dir_; }

  // Adds or replaces [drives] LETTER=folder[, flags]; makes the folder.
  void Drive(char letter, const std::string& folder,
             const std::string& flags = "");
  // Sets key=value in a section of MACHINE.INI ([machine], [programs] ...).
  void Set(const std::string& section, const std::string& key,
           const std::string& value);

  // Host path of a DOS path on this machine's drives ("C:\\X\\Y.TXT" ->
  // <dir>/c/X/Y.TXT); directories are created as needed by the writers.
  std::string HostPath(const std::string& dosPath) const;
  void WriteFile(const std::string& dosPath, const std::string& content);
  void MakeDirectory(const std::string& dosPath);
  void SetAttributes(const std::string& dosPath, uint8_t attributes);
  // Reads back a file; "" and *exists false when missing.
  std::string ReadFile(const std::string& dosPath, bool* exists = nullptr) const;
  bool Exists(const std::string& dosPath) const;
  uint8_t Attributes(const std::string& dosPath) const;

  // Writes MACHINE.INI and boots it; fails the test (ADD_FAILURE) and
  // returns null when the virtual PC refuses the folder.
  std::unique_ptr<vpc::Session> Boot(const std::string& keys = "");
  std::unique_ptr<vpc::Session> Boot(const vpc::BootOptions& options);

  // Writes MACHINE.INI as it stands (Boot does it too).
  void WriteMachineIni() const;

 private:
  std::string dir_;
  struct Ini;
  std::unique_ptr<Ini> ini_;
};
