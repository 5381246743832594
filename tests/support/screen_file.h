// The --screen file of the virtual PC, read back by the tests: each
// snapshot is "--- screen N: REASON ---", "cursor R C", 25 rows of text
// (code page 437 as UTF-8) and 25 rows of 160 upper-case hex digits (the
// attribute bytes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ScreenFileShot {
  std::string reason;  // "key wait", "exit", "restart"
  int cursorRow = 0;
  int cursorColumn = 0;
  std::vector<std::string> rows;  // UTF-8, as written
  std::vector<std::vector<uint8_t>> attributes;
};

// Every snapshot of the text of a --screen file, in order; a snapshot cut
// short at the end of the text is left out.
std::vector<ScreenFileShot> ParseScreenFile(const std::string& text);

// The same for a file ("" text when it cannot be read: no snapshots).
std::vector<ScreenFileShot> ReadScreenFile(const std::string& path);
