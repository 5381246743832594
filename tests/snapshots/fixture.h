// A small installation for the snapshot and undo tests: C:\WINDOWS, the
// product in C:\PRODUCT (EDISK with a message file, DATA for snapshots) and
// the work folder C:\TMP, with the globals the start-up sequence would set.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "support/temp_machine.h"

namespace snaptest {

// Use for the snapshot, registry and undo code on a small installation.
class Installation {
 public:
  Installation();

  TempMachine m;

  // Sets EDiskDir, ProductDir, TempDir and WindowsDir, then runs body on
  // the booted machine. Returns the run's status.
  int Run(const std::function<void()>& body);

  // The screen of the last run.
  std::string Row(int row) const;
  uint8_t Attribute(int row, int column) const;

 private:
  std::unique_ptr<vpc::Session> pc_;
};

}  // namespace snaptest
