// Fault sweeps over whole `rescue` runs: a run is made once without faults,
// counting the disk calls it makes, then once for every call number N with
// each fault knob (the Nth call fails; the power goes before it; the power
// goes half-way through it when it is a write). Every run is made in this
// process on a fresh copy of the machine folder; after each one the machine
// is checked against what it held before and what the unfaulted run made of
// it, and after a power cut a second, normal run must bring it to exactly the
// unfaulted result.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sweep {

// A machine folder as the host holds it: every file and folder below it by
// relative path, with its bytes and its user.DOSATTRIB text.
struct Entry {
  bool directory = false;
  std::string content;
  std::string attributes;
  bool operator==(const Entry&) const = default;
};
typedef std::map<std::string, Entry> Image;

Image Capture(const std::string& dir);
// Makes dir hold exactly the image (the folder is emptied first).
void Restore(const Image& image, const std::string& dir);

struct Knobs {
  uint64_t failAt = 0;
  uint64_t cutAt = 0;
  bool torn = false;
};

struct RunResult {
  int status = -1;
  bool powerCut = false;
  uint64_t diskCalls = 0;
  std::vector<std::string> trace;
  std::string screens;  // the text of every screen snapshot of the run
};

// One run of rescue in this process, as the host command line would make
// it (RescueMain resets the program's globals first).
RunResult RunRescue(const std::string& machineDir, const std::string& keys,
                    const std::vector<std::string>& dosArgs, const Knobs& knobs,
                    bool withScreens = false);

struct Scenario {
  std::string name;
  Image machine;                  // the machine before the run
  std::string keys;
  std::vector<std::string> args;
  std::string backupFolder;       // relative path of EDISK\BACKUP in the image
  // Plant files of the user's under every name the run uses or used to
  // use (Sweep plants them, see PlantUserFiles); stale journal: one more
  // under the journal's own name (only for runs answered with Enter alone,
  // since its notice takes a key).
  bool plant = true;
  bool staleJournal = false;
};

// The four classes a finding belongs to:
//   a: a planted file of the user's is changed, moved or gone;
//   b: a file's original bytes are nowhere on the machine (in place or in
//      the backup), at the fault or after the second run;
//   c: after a cut, the second run does not end where an uncut run ends;
//   d: after a failed call, the outcome differs from the uncut run and no
//      screen names what was not repaired.
struct Violation {
  std::string knob;  // "fail", "cut", "torn", "normal"
  uint64_t n = 0;
  std::string what;
  std::string open;  // the open class it belongs to (OpenClass), or ""
  char cls = 'b';
};

struct SweepReport {
  uint64_t calls = 0;              // disk calls of the normal run
  std::vector<uint64_t> writes;    // the numbers of its write calls
  int points[3] = {0, 0, 0};       // runs made per knob: fail, cut, torn
  std::vector<Violation> violations;
  double seconds = 0;
  uint64_t stride = 1, offset = 0;
  std::string Summary() const;
  // Violations (not open) of one class.
  int Count(char cls) const {
    int n = 0;
    for (const Violation& v : violations)
      if (v.open.empty() && v.cls == cls) ++n;
    return n;
  }
  std::vector<std::string> planted;  // relative paths of the user's files
  // The violations that belong to no open class.
  std::vector<Violation> Violations() const {
    std::vector<Violation> out;
    for (const Violation& v : violations)
      if (v.open.empty()) out.push_back(v);
    return out;
  }
  // Every violation, appended to the file that SWEEP_LOG names (if any).
  void WriteLog(const std::string& scenario) const;
};

// SWEEP_TRACE_AT=N prints the trace of the run whose Nth call failed, to
// see what a finding at N did.
//
// Which call numbers a sweep takes: every stride-th from offset + 1. The
// environment's SWEEP_STRIDE and SWEEP_OFFSET set them; without them the
// stride is the build's SWEEP_DEFAULT_STRIDE and the offset rotates: the
// day of the year modulo the stride.
struct Selection {
  uint64_t stride = 1;
  uint64_t offset = 0;
};
Selection SelectionFromEnvironment();

SweepReport Sweep(const Scenario& scenario, const Selection& selection);

}  // namespace sweep
