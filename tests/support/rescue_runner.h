// End-to-end runs of the `rescue` executable on machine folders that
// mkmachine writes: one fresh process per run (as a user starts it), with a
// key script, the --screen snapshots and the --trace lines read back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mkmachine/machine.h"
#include "support/screen_file.h"

// One --screen snapshot: the reason ("key wait", "exit", "restart"), the
// cursor, 25 rows of text (UTF-8, code page 437 glyphs) and 25 rows of
// attribute bytes.
struct ScreenShot : ScreenFileShot {
  bool Contains(const std::string& text) const;
  // The glyph at a cell, as UTF-8 (rows hold multi-byte characters).
  std::string Cell(int row, int column) const;
  uint8_t Attribute(int row, int column) const {
    return attributes.at(row).at(column);
  }
};

struct RescueRun {
  int status = -1;
  std::vector<ScreenShot> screens;
  std::vector<std::string> trace;
  std::string out;  // the process's standard output
  std::string err;

  const ScreenShot& Last() const { return screens.back(); }
  // The snapshots taken while the program waited for a key.
  std::vector<const ScreenShot*> KeyWaits() const;
  bool AnyScreenContains(const std::string& text) const;
  bool TraceHas(const std::string& prefix) const;
  int TraceCount(const std::string& prefix) const;
  std::string TraceText() const;
};

// The executable as the build made it.
std::string RescueExecutable();

// A machine folder in a temporary directory, written by mkmachine and
// removed with the object.
// Use for end-to-end runs of the rescue executable on a whole machine as
// mkmachine writes it.
class RescueMachine {
 public:
  explicit RescueMachine(const std::string& scenario, int size = 0);
  ~RescueMachine();
  RescueMachine(const RescueMachine&) = delete;
  RescueMachine& operator=(const RescueMachine&) = delete;

  const mkmachine::Machine& Info() const { return machine_; }
  const std::string& Dir() const { return machine_.dir; }

  std::string HostPath(const std::string& dosPath) const;
  std::string Read(const std::string& dosPath) const;
  bool Exists(const std::string& dosPath) const;
  uint8_t Attributes(const std::string& dosPath) const;
  void Write(const std::string& dosPath, const std::string& content,
             uint8_t attributes = 0x20);
  void Remove(const std::string& dosPath);
  // key=value in a section of MACHINE.INI (replaced when present).
  void SetMachine(const std::string& section, const std::string& key,
                  const std::string& value);
  // MEDICBOX.INI anew: EDiskUsed=n, or no EDiskUsed line for n < 0.
  void SetEDiskUsed(int n);
  // The text of EDiskUsed's line in MEDICBOX.INI ("" when there is none).
  std::string EDiskUsedLine() const;
  // Every file below the machine folder: content and attributes, for
  // "nothing changed on disk" checks.
  std::map<std::string, std::string> Tree() const;

  RescueRun Run(const std::string& keys,
                const std::vector<std::string>& dosArgs = {}) const;

 private:
  std::string root_;
  mkmachine::Machine machine_;
};

// The text of a message of the shipped message file (what the screen shows).
std::string Message(int id);
