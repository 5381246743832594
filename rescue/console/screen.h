// Text-screen primitives over the video memory.
#pragma once
#include <cstdint>

// The colours of a cell's attribute: foreground in the low four bits,
// background in the high four.
enum : int16_t {
  COLOR_BLACK = 0,
  COLOR_BLUE = 1,
  COLOR_BROWN = 6,
  COLOR_GREY = 7,
  COLOR_WHITE = 15,
};
// Code page 437 characters of the progress marks.
enum : int16_t { CHAR_DIAMOND = 4, CHAR_CHECK_MARK = 251 };
// The last row and column of the 80 x 25 screen: a rectangle of the whole
// screen is (0, 0, LAST_ROW, LAST_COLUMN).
enum : int16_t { LAST_ROW = 24, LAST_COLUMN = 79 };

void InitScreen();
void SetCursorPos(int16_t row, int16_t col);
void HideCursor();
void PutText(int16_t row, int16_t col, const char* text, int16_t fg, int16_t bg);
void PutCell(int16_t row, int16_t col, int16_t ch, int16_t fg, int16_t bg);
void FillBox(int16_t row, int16_t col, int16_t height, int16_t width,
             int16_t fg, int16_t bg);
void DrawFrame(int16_t row, int16_t col, int16_t height, int16_t width,
               int16_t fg, int16_t bg);
// A block from the far heap (the caller frees it with FarFree), or null.
uint8_t* SaveBox(int16_t row, int16_t col, int16_t height, int16_t width);
void RestoreBox(const uint8_t* block);
