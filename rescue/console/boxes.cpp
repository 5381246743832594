// Message boxes and the answer prompt.
//
// Every question and notice is one fixed box in the middle of the screen:
// rows 8-19, columns 20-60, white on blue, five text lines from column 22 on
// rows 10-14 and the prompt line on row 17. The screen under the box is
// saved first and put back when the box closes.
//
// An answer list is the text of a list entry as LoadMessage leaves it:
// NUL-terminated answers one after the other, closed by an empty string.
// Lists live in 260-byte buffers (MessageText); the walks below never leave
// those 260 bytes, so a list from a damaged message file that lacks its
// closing empty string ends at the buffer's end instead of running on.
#include "console/boxes.h"

#include <cstdio>
#include <cstring>

#include "console/message_ids.h"
#include "console/messages.h"
#include "console/screen.h"
#include "base/line_reader.h"
#include "base/name_rules.h"
#include "platform/pc.h"
#include "base/state.h"

namespace {


const int16_t kBoxRow = 8, kBoxCol = 20, kBoxHeight = 11, kBoxWidth = 40;
const int16_t kTextCol = 22, kPromptRow = 17;

const uint8_t kEnter = 13, kSpace = 32;

// The number of answers in the list; *longest gets the length of the
// longest one.
int16_t CountAnswers(const char* list, int16_t* longest) {
  int16_t count = 0;
  *longest = 0;
  int at = 0;
  while (at < LINE_SIZE && list[at] != '\0') {
    int16_t length = static_cast<int16_t>(strnlen(list + at, LINE_SIZE - at));
    if (length > *longest) *longest = length;
    ++count;
    at += length + 1;
  }
  return count;
}

// Where answer number k (from 0) starts: skip k NUL-terminated answers.
// -1 past the end of the list.
int AnswerStart(const char* list, int16_t k) {
  int at = 0;
  for (int16_t i = 0; i < k; ++i) {
    if (at >= LINE_SIZE || list[at] == '\0') return -1;
    at += static_cast<int>(strnlen(list + at, LINE_SIZE - at)) + 1;
  }
  return at < LINE_SIZE ? at : -1;
}

// Copies answer number k into out (260 bytes); past the end of the list,
// the empty string.
void CopyAnswer(const char* list, int16_t k, char* out) {
  int at = AnswerStart(list, k);
  size_t length = at < 0 ? 0 : strnlen(list + at, LINE_SIZE - at);
  if (length > 0) memcpy(out, list + at, length);
  out[length] = '\0';
}

// The number of the first of the count answers that begins with c, or -1.
int16_t FindAnswer(const char* list, int16_t count, uint8_t c) {
  for (int16_t k = 0; k < count; ++k)
    if (static_cast<uint8_t>(list[AnswerStart(list, k)]) == c) return k;
  return -1;
}

}  // namespace

int16_t ChooseAnswer(int16_t row, int16_t col, const char* label,
                     const char* list) {
  if (label == nullptr) label = "";
  if (list == nullptr) list = "";

  int16_t longest = 0;
  int16_t count = CountAnswers(list, &longest);

  // The label becomes a format followed by a left-justified conversion as
  // wide as the longest answer, so each answer wipes out the rest of a longer
  // one. A "%%" in the label therefore shows one percent sign. The format
  // goes through FormatMessage, which knows only the program's conversions.
  char format[LINE_SIZE];
  snprintf(format, sizeof format, "%s%%-%2ds", label, longest);

  char line[LINE_SIZE];
  char answer[LINE_SIZE + 1];
  int16_t shown = 0;
  for (;;) {
    CopyAnswer(list, shown, answer);
    MessageArg arg = TextArg(answer);
    FormatMessage(line, sizeof line, format, &arg, 1);
    PutText(row, col, line, COLOR_WHITE, COLOR_BLUE);

    // DOS character input: an extended key arrives as 0 and then its scan
    // code, and each of the two counts as a key of its own.
    uint8_t key = DosReadKeyNoEcho();
    if (key == kEnter) return shown;

    uint8_t wanted = static_cast<uint8_t>(FoldCase(static_cast<char>(key)));
    int16_t next = FindAnswer(list, count, wanted);
    if (next < 0) next = shown;
    if (key == kSpace) ++next;
    // Space steps past the last answer back to the first.
    shown = next >= count ? 0 : next;
  }
}

int16_t AskBox(int16_t line1, int16_t line2, int16_t line3, int16_t line4,
               int16_t line5, int16_t label, int16_t answers) {
  uint8_t* saved = SaveBox(kBoxRow, kBoxCol, kBoxHeight, kBoxWidth);
  FillBox(kBoxRow, kBoxCol, kBoxHeight, kBoxWidth, COLOR_WHITE, COLOR_BLUE);
  DrawFrame(kBoxRow, kBoxCol, kBoxHeight, kBoxWidth, COLOR_WHITE, COLOR_BLUE);

  // A text that cannot be loaded closes the box at once with -1; what was
  // already written vanishes with the restore.
  int16_t result = -1;
  const int16_t lines[5] = {line1, line2, line3, line4, line5};
  char labelText[LINE_SIZE];
  bool loaded = true;
  for (int16_t k = 0; k < 5 && loaded; ++k) {
    loaded = LoadMessage(lines[k]) != 0;
    if (loaded) PutText(kBoxRow + 2 + k, kTextCol, MessageText, COLOR_WHITE, COLOR_BLUE);
  }
  // The label is copied away because the answer list is loaded into the
  // same buffer.
  if (loaded && LoadMessage(label)) {
    memcpy(labelText, MessageText, sizeof labelText);
    if (LoadMessage(answers))
      result = ChooseAnswer(kPromptRow, kTextCol, labelText, MessageText);
  }

  // Without a saved block the box stays on the screen.
  if (saved != nullptr) {
    RestoreBox(saved);
    FarFree(saved);
  }
  return result;
}

int16_t ConfirmBox(int16_t line1, int16_t line2, int16_t line3, int16_t line4,
                   int16_t line5, int16_t label) {
  // The yes/no list: the first answer means yes; a box that could not be
  // shown counts as no.
  int16_t answer = AskBox(line1, line2, line3, line4, line5, label, MSG_YES_NO);
  return answer == 0 ? 1 : 0;
}
