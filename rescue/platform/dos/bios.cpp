// Keyboard (INT 16h, DOS 08h), video (INT 10h and the text screen memory),
// the multiplex answers (INT 2Fh), restart (INT 18h) and exit (4Ch). With
// RESCUE_KEYS set the keys come from the script instead (hooks.cpp).
#include "platform/dos/layer.h"
#include "rt/runtime.h"

using namespace doslayer;

namespace {

const uint16_t kBiosData = 0x40;
const uint16_t kBiosVideoMode = 0x49;
const uint16_t kScreenCells = 80 * 25;
const uint16_t kMscdexSignature = 0xADAD;

int16_t PendingScan = -1;  // DOS 08h: the scan code of an extended key

uint16_t BiosKey(uint16_t ax) {
  DosRegs r = RtRegs(ax);
  RtInt16(&r);
  return r.ax;
}

// INT 16h 11h: true and the key when one is waiting.
bool BiosLook(uint16_t* key) {
  DosRegs r = RtRegs(0x1100);
  RtInt16(&r);
  bool waiting = (r.flags & FLAG_ZERO) == 0;
  *key = waiting ? r.ax : 0;
  return waiting;
}

// Before a wait on an empty queue the screen file gets its snapshot.
void BeforeBiosWait() {
  uint16_t key;
  if (!BiosLook(&key)) WriteSnapshot("key wait");
}

uint16_t WaitKey() {
  if (KeysFromScript()) return ScriptWaitKey();
  BeforeBiosWait();
  return BiosKey(0x1000);
}

// The cells of [first, first + count) on the screen of this segment.
uint16_t CellsOnScreen(uint16_t segment, uint16_t first, uint16_t count) {
  uint16_t screen = FarByte(kBiosData, kBiosVideoMode) == 7 ? 0xB000 : 0xB800;
  if (segment != screen || first >= kScreenCells) return 0;
  return count < kScreenCells - first ? count : static_cast<uint16_t>(kScreenCells - first);
}

uint16_t Multiplex(uint16_t ax, uint16_t bx, uint16_t cx, DosRegs* r) {
  *r = RtRegs(ax);
  r->bx = bx;
  r->cx = cx;
  RtInt2F(r);
  return r->ax;
}

}  // namespace

uint8_t DosReadKeyNoEcho() {
  if (PendingScan >= 0) {
    uint8_t scan = static_cast<uint8_t>(PendingScan);
    PendingScan = -1;
    return scan;
  }
  if (!KeysFromScript()) {
    BeforeBiosWait();
    DosRegs r = RtRegs(0x0800);
    RtInt21(&r);
    return static_cast<uint8_t>(r.ax & 0xFF);
  }
  uint16_t key = ScriptWaitKey();
  uint8_t ch = static_cast<uint8_t>(key & 0xFF);
  if (ch == 0) PendingScan = key >> 8;
  return ch;
}

uint16_t BiosReadKey() { return WaitKey(); }

int16_t BiosPeekKey(uint16_t* key) {
  if (KeysFromScript()) {
    *key = ScriptPeekKey();
    return *key != 0 ? 1 : 0;
  }
  return BiosLook(key) ? 1 : 0;
}

uint8_t BiosGetVideoMode() {
  DosRegs r = RtRegs(0x0F00);
  RtInt10(&r);
  return static_cast<uint8_t>(r.ax & 0xFF);
}

namespace doslayer {
uint8_t CursorRow, CursorColumn;
}  // namespace doslayer

void BiosSetCursor(uint8_t row, uint8_t column) {
  CursorRow = row;
  CursorColumn = column;
  DosRegs r = RtRegs(0x0200);
  r.dx = static_cast<uint16_t>((row << 8) | column);
  RtInt10(&r);
}

uint16_t VideoReadCells(uint16_t segment, uint16_t first, uint8_t* cells, uint16_t count) {
  uint16_t n = CellsOnScreen(segment, first, count);
  if (n > 0) FarRead(segment, static_cast<uint16_t>(first * 2), cells, static_cast<uint16_t>(n * 2));
  return n;
}

uint16_t VideoWriteCells(uint16_t segment, uint16_t first, const uint8_t* cells,
                         uint16_t count) {
  uint16_t n = CellsOnScreen(segment, first, count);
  if (n > 0) FarWrite(segment, static_cast<uint16_t>(first * 2), cells, static_cast<uint16_t>(n * 2));
  return n;
}

uint8_t MuxWindowsCheck() {
  DosRegs r;
  return static_cast<uint8_t>(Multiplex(0x1600, 0, 0, &r) & 0xFF);
}

uint8_t MuxXmsCheck() {
  DosRegs r;
  return static_cast<uint8_t>(Multiplex(0x4300, 0, 0, &r) & 0xFF);
}

uint16_t MuxCdromCount(uint16_t* firstDrive) {
  DosRegs r;
  Multiplex(0x1500, 0, 0, &r);
  *firstDrive = r.bx != 0 ? r.cx : 0;
  return r.bx;
}

// Without the CD-ROM extensions INT 2Fh returns AX as it was, which is not
// zero: only an answer with the extensions' signature in BX counts.
uint16_t MuxCdromDriveCheck(uint16_t drive) {
  DosRegs r;
  uint16_t ax = Multiplex(0x150B, 0, drive, &r);
  return r.bx == kMscdexSignature ? ax : 0;
}

void BiosRestart() {
  FlushAllStreams();
  WriteSnapshot("restart");
  RtInt18();
}

void DosExit(uint8_t code) { RtTerminate(code); }

extern "C" void RtLayerStart() {
  SaveDosVector();
  StartHooks();
}
