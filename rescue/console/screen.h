// Text-screen primitives over the video memory.
#pragma once
#include <cstdint>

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
