// The BIOS and the rest of the machine: video memory and cursor (INT 10h),
// the keyboard queue and DOS character input (INT 16h, INT 21h 08h), the
// multiplex answers (INT 2Fh), restart (INT 18h) and program exit (4Ch).
//
// When keys arrive. Without a terminal the key script types them:
// - a key written plainly is typed at the prompt: it reaches the queue only
//   when the program waits for a key (INT 16h 10h, DOS 08h) with the queue
//   empty;
// - a key written ~KEY is typed ahead: it reaches the queue as soon as the
//   tokens before it are used up (read by the program), so the next look
//   (INT 16h 11h) finds it; ~N KEY lets N looks find nothing first. A wait
//   takes it at once.
// A wait with the queue empty and the script used up ends the run with
// status 3, after the screen was written to the --screen file.
//
// A look and a wait are also where a held Ctrl-C or SIGTERM ends the run
// (interrupt.cpp): the program takes its own abort key there, between
// file operations.
#include <cstring>

#include "platform/host/vpc_internal.h"

namespace vpc::detail {
namespace {

constexpr size_t kQueueSize = 15;   // the BIOS buffer holds 15 keys

// The typed-ahead key at the head of the script enters the queue once the
// keys before it are used up and its looks have passed.
void PumpScript(Machine& m) {
  if (m.terminal != nullptr || !m.queue.empty()) return;
  if (m.scriptNext >= m.script.size()) return;
  const KeyToken& t = m.script[m.scriptNext];
  if (!t.ahead) return;
  if (!m.looksArmed) {
    m.looksLeft = t.looks;
    m.looksArmed = true;
  }
  if (m.looksLeft > 0) return;
  m.queue.push_back(t.key);
  ++m.scriptNext;
  m.looksArmed = false;
}

void PollTerminal(Machine& m, bool wait) {
  if (m.terminal == nullptr) return;
  MaybeDraw(true);
  for (;;) {
    uint16_t key = TerminalKey(m.terminal, wait && m.queue.empty());
    if (key == 0) return;
    if (m.queue.size() < kQueueSize) m.queue.push_back(key);
    wait = false;
  }
}

uint16_t WaitKey() {
  Machine& m = M();
  EndIfInterrupted();
  PumpScript(m);
  PollTerminal(m, false);
  if (m.queue.empty()) {
    WriteSnapshot("key wait");
    if (m.terminal != nullptr) {
      while (m.queue.empty()) {
        EndIfInterrupted();
        PollTerminal(m, true);
      }
    } else if (m.scriptNext < m.script.size()) {
      m.queue.push_back(m.script[m.scriptNext++].key);
      m.looksArmed = false;
    } else {
      m.waitingScreen = m.snapshots;
      EndRun(STATUS_KEYS_EXHAUSTED, "exit");
    }
  }
  uint16_t key = m.queue.front();
  m.queue.pop_front();
  PumpScript(m);
  return key;
}

}  // namespace

void StartKeyboard(Machine& m) {
  m.pendingScan = -1;
  PumpScript(m);
}

}  // namespace vpc::detail

using namespace vpc::detail;

// ------------------------------------------------------------------ keys

uint8_t DosReadKeyNoEcho() {
  Machine& m = M();
  if (m.pendingScan >= 0) {
    uint8_t scan = static_cast<uint8_t>(m.pendingScan);
    m.pendingScan = -1;
    return scan;
  }
  uint16_t key = WaitKey();
  uint8_t ch = static_cast<uint8_t>(key & 0xFF);
  if (ch == 0) {
    // An extended key: 0 now, its scan code on the next call.
    M().pendingScan = key >> 8;
    return 0;
  }
  return ch;
}

uint16_t BiosReadKey() { return WaitKey(); }

int16_t BiosPeekKey(uint16_t* key) {
  Machine& m = M();
  EndIfInterrupted();
  PumpScript(m);
  PollTerminal(m, false);
  if (!m.queue.empty()) {
    *key = m.queue.front();
    return 1;
  }
  if (m.terminal == nullptr && m.scriptNext < m.script.size() &&
      m.script[m.scriptNext].ahead && m.looksArmed && m.looksLeft > 0) {
    --m.looksLeft;
  }
  *key = 0;
  return 0;
}

// ----------------------------------------------------------------- video

uint8_t BiosGetVideoMode() { return M().config.video; }

void BiosSetCursor(uint8_t row, uint8_t column) {
  Machine& m = M();
  m.cursorRow = row;
  m.cursorColumn = column;
  MaybeDraw();
}

uint8_t* VideoMemory(uint16_t segment) {
  Machine& m = M();
  uint16_t screen = m.config.video == 7 ? 0xB000 : 0xB800;
  return segment == screen ? m.video : nullptr;
}

namespace {

constexpr uint16_t kScreenCells = 80 * 25;

// The cells of [first, first + count) that lie on the screen.
uint16_t CellsOnScreen(uint16_t first, uint16_t count) {
  if (first >= kScreenCells) return 0;
  return count < kScreenCells - first ? count
                                      : static_cast<uint16_t>(kScreenCells - first);
}

}  // namespace

uint16_t VideoReadCells(uint16_t segment, uint16_t first, uint8_t* cells,
                        uint16_t count) {
  const uint8_t* screen = VideoMemory(segment);
  if (screen == nullptr) return 0;
  uint16_t n = CellsOnScreen(first, count);
  memcpy(cells, screen + first * 2, n * 2u);
  return n;
}

uint16_t VideoWriteCells(uint16_t segment, uint16_t first,
                         const uint8_t* cells, uint16_t count) {
  uint8_t* screen = VideoMemory(segment);
  if (screen == nullptr) return 0;
  uint16_t n = CellsOnScreen(first, count);
  memcpy(screen + first * 2, cells, n * 2u);
  return n;
}

// ------------------------------------------------------------- multiplex

uint8_t MuxWindowsCheck() { return M().config.windows; }

uint8_t MuxXmsCheck() { return M().config.xms ? 0x80 : 0x00; }

uint16_t MuxCdromCount(uint16_t* firstDrive) {
  uint16_t count = 0;
  *firstDrive = 0;
  for (int d = 25; d >= 0; --d) {
    const DriveConfig& drive = M().config.drives[d];
    if (drive.mounted && drive.cdrom) {
      ++count;
      *firstDrive = static_cast<uint16_t>(d);
    }
  }
  return count;
}

uint16_t MuxCdromDriveCheck(uint16_t drive) {
  if (drive >= 26) return 0;
  const DriveConfig& d = M().config.drives[drive];
  return (d.mounted && d.cdrom) ? 0x5AD8 : 0;
}

// ------------------------------------------------------- restart and exit

void BiosRestart() {
  Trace("restart");
  EndRun(0, "restart");
}

void DosExit(uint8_t code) { EndRun(code, "exit"); }
