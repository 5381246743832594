// Text-screen primitives: 80 x 25 cells of character and attribute copied
// into and out of the adapter's memory; only the cursor goes through the
// BIOS.
//
// Rectangles are (row, col, height, width) where height and width are the
// differences between the last and the first row or column, so both ends are
// included. Coordinates arrive as 16-bit ints and are used as bytes, as the
// adapter's byte arithmetic would; every cell write and read is then kept
// inside the 80 x 25 screen, so a wrong coordinate loses a cell instead of
// touching memory beyond the 4000 bytes of the screen.
#include "console/screen.h"

#include "platform/pc.h"
#include "base/state.h"

namespace {

const int kRows = 25;
const int kColumns = 80;

uint8_t Attribute(int16_t fg, int16_t bg) {
  return static_cast<uint8_t>((fg & 0x0F) | ((bg & 0x0F) << 4));
}

bool OnScreen(int row, int col) {
  return row >= 0 && row < kRows && col >= 0 && col < kColumns;
}

uint16_t CellIndex(int row, int col) {
  return static_cast<uint16_t>(row * kColumns + col);
}

// A cell off the screen is not written.
void WriteCell(int row, int col, uint8_t ch, uint8_t attribute) {
  if (!OnScreen(row, col)) return;
  uint8_t cell[2] = {ch, attribute};
  VideoWriteCells(ScreenSegment, CellIndex(row, col), cell, 1);
}

// The cell's character and attribute; 0 and 0 for a cell off the screen (or
// when no screen memory was found).
void ReadCell(int row, int col, uint8_t* cell) {
  cell[0] = cell[1] = 0;
  if (OnScreen(row, col))
    VideoReadCells(ScreenSegment, CellIndex(row, col), cell, 1);
}

// A 16-bit coordinate or size used as the byte it is stored in.
int AsByte(int16_t value) { return static_cast<uint8_t>(value); }

}  // namespace

void InitScreen() {
  // Mode 7 is the monochrome adapter at B000h; every other mode draws at
  // B800h. The program never sets a mode of its own.
  uint16_t segment = BiosGetVideoMode() == 7 ? 0xB000 : 0xB800;
  uint8_t probe[2];
  ScreenSegment = VideoReadCells(segment, 0, probe, 1) == 1 ? segment : 0;
}

void SetCursorPos(int16_t row, int16_t col) {
  BiosSetCursor(static_cast<uint8_t>(row), static_cast<uint8_t>(col));
}

// Far below the last row, where the cursor cannot be seen.
void HideCursor() { SetCursorPos(81, 32); }

void PutText(int16_t row, int16_t col, const char* text, int16_t fg,
             int16_t bg) {
  if (text == nullptr) return;
  uint8_t attribute = Attribute(fg, bg);
  int r = AsByte(row);
  // Column 79 is never written: a text stops there and never wraps.
  for (int c = AsByte(col); *text != '\0' && c < 79; ++c, ++text)
    WriteCell(r, c, static_cast<uint8_t>(*text), attribute);
}

void PutCell(int16_t row, int16_t col, int16_t ch, int16_t fg, int16_t bg) {
  WriteCell(AsByte(row), AsByte(col), static_cast<uint8_t>(ch),
            Attribute(fg, bg));
}

void FillBox(int16_t row, int16_t col, int16_t height, int16_t width,
             int16_t fg, int16_t bg) {
  uint8_t attribute = Attribute(fg, bg);
  int top = AsByte(row), left = AsByte(col);
  int bottom = top + AsByte(height), right = left + AsByte(width);
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) WriteCell(r, c, ' ', attribute);
}

void DrawFrame(int16_t row, int16_t col, int16_t height, int16_t width,
               int16_t fg, int16_t bg) {
  int h = AsByte(height), w = AsByte(width);
  if (h < 2 && w < 2) return;
  uint8_t attribute = Attribute(fg, bg);
  int top = AsByte(row), left = AsByte(col);
  int bottom = top + h, right = left + w;

  // Code page 437 double-line frame characters.
  WriteCell(top, left, 201, attribute);
  WriteCell(top, right, 187, attribute);
  WriteCell(bottom, left, 200, attribute);
  WriteCell(bottom, right, 188, attribute);
  for (int c = left + 1; c < right; ++c) {
    WriteCell(top, c, 205, attribute);
    WriteCell(bottom, c, 205, attribute);
  }
  for (int r = top + 1; r < bottom; ++r) {
    WriteCell(r, left, 186, attribute);
    WriteCell(r, right, 186, attribute);
  }
}

// Saved-box block: bytes 0-3 row, column, height, width (the values given to
// SaveBox); then the (height + 1) x (width + 1) cells, character and
// attribute, row after row.
uint8_t* SaveBox(int16_t row, int16_t col, int16_t height, int16_t width) {
  int top = AsByte(row), left = AsByte(col);
  int h = AsByte(height), w = AsByte(width);
  uint32_t size = static_cast<uint32_t>(((w + 1) * (h + 1) + 2) * 2);
  uint8_t* block = static_cast<uint8_t*>(FarAlloc(size));
  if (block == nullptr) return nullptr;

  block[0] = static_cast<uint8_t>(top);
  block[1] = static_cast<uint8_t>(left);
  block[2] = static_cast<uint8_t>(h);
  block[3] = static_cast<uint8_t>(w);
  uint8_t* cells = block + 4;
  for (int r = top; r <= top + h; ++r) {
    // A cell off the screen has nothing to save; it is never restored.
    for (int c = left; c <= left + w; ++c, cells += 2) ReadCell(r, c, cells);
  }
  return block;
}

void RestoreBox(const uint8_t* block) {
  if (block == nullptr) return;
  int top = block[0], left = block[1], h = block[2], w = block[3];
  const uint8_t* cells = block + 4;
  for (int r = top; r <= top + h; ++r)
    for (int c = left; c <= left + w; ++c, cells += 2)
      WriteCell(r, c, cells[0], cells[1]);
}
