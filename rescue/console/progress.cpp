// The progress screen, the status line, the Esc check of long-running work
// and the exit screen that ends the program.
//
// Progress screen: title frame rows 0-2, main frame rows 3-23, the title on
// row 1, the introduction on row 6, step lines at column 20 on rows 10, 12,
// 14 and 16 (one line on row 10 in undo mode), the marks at column 17 and
// the status line on row 24. Light grey on blue; the status line brown.
#include "console/progress.h"

#include "console/boxes.h"
#include "console/message_ids.h"
#include "console/messages.h"
#include "console/screen.h"
#include "platform/pc.h"
#include "base/state.h"

namespace {

const int16_t kMarkCol = 17, kStepCol = 20;
const uint8_t kEsc = 27;

// Row of the line of step k (from 0).
int16_t StepRow(int k) { return static_cast<int16_t>(10 + 2 * k); }

int16_t DrawStepLines() {
  if (UndoMode == 1)
    return ShowMessageAt(6, 5, MSG_UNDO_INTRO) &&
           ShowMessageAt(StepRow(0), kStepCol, MSG_UNDO_STEP);
  if (!ShowMessageAt(6, 5, MSG_INTRO)) return 0;
  for (int k = 0; k < 4; ++k)
    if (!ShowMessageAt(StepRow(k), kStepCol, static_cast<int16_t>(MSG_STEP_1 + k)))
      return 0;
  return 1;
}

}  // namespace

int16_t ShowMessageAt(int16_t row, int16_t col, int16_t id) {
  if (!LoadMessage(id)) return 0;
  PutText(row, col, MessageText, COLOR_GREY, COLOR_BLUE);
  return 1;
}

int16_t DrawProgressScreen() {
  FillBox(0, 0, LAST_ROW, LAST_COLUMN, COLOR_GREY, COLOR_BLUE);
  DrawFrame(0, 0, 2, 79, COLOR_GREY, COLOR_BLUE);
  DrawFrame(3, 0, 20, 79, COLOR_GREY, COLOR_BLUE);
  // The first missing text ends the drawing; what is drawn stays.
  if (!ShowMessageAt(1, 1, MSG_TITLE)) return 0;
  if (!DrawStepLines()) return 0;

  PutCell(StepRow(CurrentStep), kMarkCol, CHAR_DIAMOND, COLOR_GREY, COLOR_BLUE);
  for (int k = 1; k <= StepsDone; ++k)
    PutCell(StepRow(k - 1), kMarkCol, CHAR_CHECK_MARK, COLOR_GREY, COLOR_BLUE);
  HideCursor();
  return 1;
}

void MarkProgress(int16_t step, int16_t done) {
  // Callers raise both counters together: the check mark lands where the
  // diamond stood and the diamond moves one step line down.
  PutCell(static_cast<int16_t>(2 * (step + 5)), kMarkCol, CHAR_DIAMOND, COLOR_GREY, COLOR_BLUE);
  PutCell(static_cast<int16_t>(2 * (done + 4)), kMarkCol, CHAR_CHECK_MARK, COLOR_GREY, COLOR_BLUE);
}

void ShowStatus(const char* text) {
  // The whole row is cleared first, so nothing of a longer earlier status
  // text is left behind.
  FillBox(24, 0, 0, 79, COLOR_GREY, COLOR_BLUE);
  PutText(24, 0, text, COLOR_BROWN, COLOR_BLUE);
}

int16_t ShowStatusMessage(int16_t id) {
  if (!LoadMessage(id)) return 0;
  ShowStatus(MessageText);
  return 1;
}

void ShowExitScreen(int16_t withBanner) {
  FillBox(0, 0, LAST_ROW, LAST_COLUMN, COLOR_GREY, COLOR_BLACK);
  if (withBanner == 1) {
    FillBox(0, 0, 9, 79, COLOR_GREY, COLOR_BLUE);
    DrawFrame(0, 0, 2, 79, COLOR_GREY, COLOR_BLUE);
    ShowMessageAt(1, 2, MSG_EXIT_BANNER);  // a missing banner stays empty
  }
  if (RestartNeeded == 1 &&
      ConfirmBox(MSG_FINISHED, MSG_RESTART_2, MSG_RESTART_3, MSG_RESTART_4,
                 MSG_RESTART_5, MSG_RESTART_LABEL))
    RestartMachine();
  // DOS output that follows starts just under the banner.
  if (withBanner == 1) SetCursorPos(10, 0);
  if (AbortRequested == 1) return;
  DosExit(0);
}

int16_t CheckForAbort() {
  // INT 16h 11h looks without waiting; only then is the key taken with 10h,
  // so work goes on at once when nothing was typed.
  uint16_t key = 0;
  if (!BiosPeekKey(&key)) return 0;
  key = BiosReadKey();
  if ((key & 0xFF) != kEsc) return 0;  // any other key is swallowed

  if (!ConfirmBox(MSG_BLANK, MSG_ABORT_1, MSG_BLANK, MSG_BLANK, MSG_ABORT_2,
                  MSG_ABORT_LABEL)) return 0;
  // An aborted run offers no restart: the repairs are unfinished.
  RestartNeeded = 0;
  AbortRequested = 1;
  ShowExitScreen(1);
  return 1;
}

void EndOnAbort() {
  if (CheckForAbort() == 1) DosExit(0);
}

void RestartMachine() {
  // Some BIOSes return from INT 18h; the caller then simply goes on.
  BiosRestart();
}
