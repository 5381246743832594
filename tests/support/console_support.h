// Shared pieces of the console tests: a machine with a message file in its
// EDISK folder, the start state of the console globals, and a reader for the
// --screen snapshots the virtual PC writes at every key wait.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/messages.h"
#include "console/progress.h"
#include "console/screen.h"
#include "driver/settings.h"
#include "base/state.h"
#include "support/screen_file.h"
#include "support/temp_machine.h"

namespace console_test {

inline const char* kEDiskDir = "C:\\MEDIC\\EDISK";
inline const char* kMessageFile = "C:\\MEDIC\\EDISK\\STRINGRC.DAT";

// A small message file with texts whose lengths the tests know. Ids are
// chosen so that none is a prefix of another that stands before it.
inline std::string FixtureCatalogue() {
  return "; fixture\r\n"
         "[Strings]\r\n"
         "0=\r\n"
         "11=First line\r\n"
         "12=Second line\r\n"
         "13=Third line\r\n"
         "14=Fourth line\r\n"
         "15=Fifth line\r\n"
         "20=Label: \r\n"
         "21=Sure 100%%? \r\n"
         "22=Odd %s%d%c label \r\n"
         "30=Yes\\0No\\0\r\n"
         "31=Diskettes\\0CD\\0Other\\0\r\n"
         "32=Yes\\0Yellow\\0No\\0\r\n"
         "33=Open\\0Help\\0\r\n"
         "34=apple\\0Banana\\0\r\n"
         "35=Unclosed\\0list\r\n"
         "101=Restart? \r\n"
         "104=Stop? \r\n"
         "426=Exit banner\r\n"
         "427=Progress title\r\n"
         "428=Introduction\r\n"
         "429=Step one\r\n"
         "430=Step two\r\n"
         "431=Step three\r\n"
         "432=Step four\r\n"
         "436=Restart line 1\r\n"
         "437=Restart line 2\r\n"
         "438=Restart line 3\r\n"
         "439=Restart line 4\r\n"
         "440=Restart line 5\r\n"
         "445=Abort line 1\r\n"
         "446=Abort line 2\r\n"
         "447=Undo introduction\r\n"
         "448=Undo step\r\n"
         "500=Yes\\0No\\0\r\n";
}

// The console globals as a fresh program has them, EDiskDir pointing at
// the machine's EDISK folder.
inline void ResetConsoleState() {
  ResetRescueState();
  strcpy(EDiskDir, kEDiskDir);
}

// One --screen snapshot: rows decoded from UTF-8 to code points, attributes
// as bytes.
struct Snapshot {
  std::string reason;
  int cursorRow = -1;
  int cursorColumn = -1;
  std::vector<std::u32string> rows;
  std::vector<std::vector<uint8_t>> attrs;

  // The code points of row r from column c, n of them.
  std::u32string Text(int r, int c, int n) const {
    return rows.at(r).substr(c, n);
  }
};

inline std::u32string DecodeUtf8(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += 1 + extra;
  }
  return out;
}

inline std::u32string Ascii(const std::string& s) {
  return std::u32string(s.begin(), s.end());
}

// Reads every snapshot of a --screen file.
inline std::vector<Snapshot> ReadScreens(const std::string& path) {
  std::vector<Snapshot> shots;
  for (const ScreenFileShot& file : ReadScreenFile(path)) {
    Snapshot shot;
    shot.reason = file.reason;
    shot.cursorRow = file.cursorRow;
    shot.cursorColumn = file.cursorColumn;
    for (const std::string& row : file.rows) shot.rows.push_back(DecodeUtf8(row));
    shot.attrs = file.attributes;
    shots.push_back(shot);
  }
  return shots;
}

// A temporary machine with the fixture message file (or another one) in
// C:\MEDIC\EDISK, booted with a key script and a --screen file.
// Use for the console's screens and boxes, with texts of known length.
class ConsoleMachine {
 public:
  explicit ConsoleMachine(const std::string& catalogue = FixtureCatalogue()) {
    if (!catalogue.empty()) machine.WriteFile(kMessageFile, catalogue);
    ResetConsoleState();
  }

  std::unique_ptr<vpc::Session> Boot(const std::string& keys) {
    vpc::BootOptions options;
    options.machineDir = machine.Dir();
    options.keysGiven = true;
    options.keys = keys;
    options.screenFile = machine.Dir() + "/screen.txt";
    return machine.Boot(options);
  }

  std::vector<Snapshot> Screens() const {
    return ReadScreens(machine.Dir() + "/screen.txt");
  }
  // Only the snapshots taken while the program waited for a key.
  std::vector<Snapshot> KeyWaits() const {
    std::vector<Snapshot> waits;
    for (const Snapshot& s : Screens())
      if (s.reason == "key wait") waits.push_back(s);
    return waits;
  }

  TempMachine machine;
};

// Fills the whole screen with a pattern that differs from cell to cell, so
// that a restore that misses or shifts a cell shows.
inline void DrawPattern() {
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c)
      PutCell(r, c, 'A' + (r * 7 + c) % 26, (r + c) % 16, (r / 3) % 8);
}

// Row r of the session's screen as code points, one per column.
inline std::u32string RowOf(const vpc::Session& pc, int r) {
  return DecodeUtf8(pc.ScreenRow(r));
}

// The 4000 bytes of the screen as the session shows them.
inline std::vector<uint8_t> ScreenBytes(const vpc::Session& pc) {
  std::vector<uint8_t> bytes;
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) {
      bytes.push_back(pc.ScreenChar(r, c));
      bytes.push_back(pc.ScreenAttr(r, c));
    }
  return bytes;
}

// The 4000 bytes of the screen memory the program draws into.
inline std::vector<uint8_t> MemoryBytes() {
  const uint8_t* screen = VideoMemory(ScreenSegment);
  if (screen == nullptr) return {};
  return std::vector<uint8_t>(screen, screen + 4000);
}

}  // namespace console_test
