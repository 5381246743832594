// Progress screen, status line, abort check and exit screen.
#pragma once
#include <cstdint>

int16_t DrawProgressScreen();
int16_t ShowMessageAt(int16_t row, int16_t col, int16_t id);
void MarkProgress(int16_t step, int16_t done);
void ShowStatus(const char* text);
// LoadMessage, then ShowStatus of its text; 0 when the message did not load
// (nothing is shown then).
int16_t ShowStatusMessage(int16_t id);
void ShowExitScreen(int16_t withBanner);
int16_t CheckForAbort();
// CheckForAbort between two pieces of work: the program ends (status 0) when
// the user confirms Esc.
void EndOnAbort();
void RestartMachine();
