// Message boxes and the answer prompt, driven by the key script and checked
// on the --screen snapshots taken while the prompt waits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console/boxes.h"
#include "console/screen.h"
#include "support/console_support.h"

using console_test::Ascii;
using console_test::ConsoleMachine;
using console_test::DrawPattern;
using console_test::MemoryBytes;
using console_test::Snapshot;

namespace {

// The attribute byte has the background in its high half and the text colour in its low half: 1 is
// blue, F is bright white.
const uint8_t kWhiteOnBlue = 0x1F;

// Ids of the fixture catalogue.
enum : int16_t {
  // MISSING is an id without a text and is used to make a box fail. The id 0, which the tests also
  // pass, is different: it stands for an empty line or label and does not fail.
  L1 = 11, L2 = 12, L3 = 13, L4 = 14, L5 = 15, MISSING = 19,
  LABEL = 20, PERCENT_LABEL = 21, ODD_LABEL = 22,
  YES_NO = 30, THREE = 31, SAME_CAPITAL = 32, OPEN_HELP = 33,
  LOWER_FIRST = 34, UNCLOSED = 35,
};

// The result starts at -2 because -1 is a real answer of AskBox, for a box that cannot be shown.
// There is one snapshot in waits for each time the prompt waited for a key, the last Enter
// included.
struct BoxRun {
  int16_t result = -2;
  int status = -1;
  std::vector<Snapshot> waits;
  std::vector<uint8_t> before, after;  // screen memory around the box
};

// Draws the pattern, asks the box with the keys, and keeps what the screen
// looked like before and after it.
BoxRun Ask(ConsoleMachine& m, const std::string& keys,
           const std::function<int16_t()>& box) {
  BoxRun run;
  auto pc = m.Boot(keys);
  EXPECT_TRUE(pc);
  if (!pc) return run;
  // The pattern is drawn after InitScreen and right before the first copy of the screen memory, so
  // the two copies differ by what the box did and nothing else. A varied background is needed to
  // see whether the cells under the box really come back.
  run.status = pc->Run([&] {
    InitScreen();
    DrawPattern();
    run.before = MemoryBytes();
    run.result = box();
    run.after = MemoryBytes();
  });
  run.waits = m.KeyWaits();
  return run;
}

BoxRun AskFull(const std::string& keys, int16_t label, int16_t list) {
  ConsoleMachine m;
  return Ask(m, keys, [&] { return AskBox(L1, L2, L3, L4, L5, label, list); });
}

TEST(AskBox, DrawsTheBoxAndPutsTheScreenBack) {
  BoxRun run = AskFull("{Enter}", LABEL, THREE);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.result, 0);
  ASSERT_EQ(run.waits.size(), 1u);
  const Snapshot& s = run.waits[0];

  // Rows 8-19, columns 20-60: frame on the border, white on blue inside.
  EXPECT_EQ(s.Text(8, 20, 41), U"╔" + std::u32string(39, U'═') + U"╗");
  // The box is 41 columns wide, 20 to 60: two corners and 39 cells between them.
  EXPECT_EQ(s.Text(19, 20, 41), U"╚" + std::u32string(39, U'═') + U"╝");
  for (int r = 9; r <= 18; ++r) {
    EXPECT_EQ(s.rows[r][20], U'║') << r;
    EXPECT_EQ(s.rows[r][60], U'║') << r;
  }
  for (int r = 8; r <= 19; ++r)
    for (int c = 20; c <= 60; ++c) ASSERT_EQ(s.attrs[r][c], kWhiteOnBlue) << r << "," << c;
  // Outside the rectangle nothing changed.
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c)
      if (r < 8 || r > 19 || c < 20 || c > 60) {
        // Screen memory holds two bytes per cell, the character and then its attribute, hence the
        // + 1. For row 8, column 20 the attribute is at (8 * 80 + 20) * 2 + 1 = 1321.
        ASSERT_EQ(s.attrs[r][c], run.before[(r * 80 + c) * 2 + 1]) << r << "," << c;
      }

  // Text lines on rows 10-14 from column 22; rows 9, 15, 16, 18 blank.
  const char* lines[] = {"First line", "Second line", "Third line", "Fourth line", "Fifth line"};
  // Each comparison starts one column to the left of the text and ends one to the right, so it
  // also catches a line that is shifted or has leftovers beside it.
  for (int k = 0; k < 5; ++k) {
    std::u32string text = Ascii(lines[k]);
    EXPECT_EQ(s.Text(10 + k, 21, text.size() + 2), U" " + text + U" ");
  }
  for (int r : {9, 15, 16, 18}) EXPECT_EQ(s.Text(r, 21, 39), std::u32string(39, U' ')) << r;
  // The prompt: label, then the first answer padded to the longest.
  EXPECT_EQ(s.Text(17, 21, 39), Ascii(" Label: Diskettes") + std::u32string(22, U' '));
  // After Enter the screen under the box is back, cell for cell.
  EXPECT_EQ(run.after, run.before);
}

TEST(AskBox, PromptPadsEachAnswerToTheLongest) {
  BoxRun run = AskFull("{Space}{Space}{Enter}", LABEL, THREE);
  EXPECT_EQ(run.result, 2);
  // Three keys give three waits, and each snapshot shows the prompt before its key is taken.
  // "Diskettes" has 9 letters, so "CD" gets 7 blanks; without them the end of the longer answer
  // would stay visible.
  ASSERT_EQ(run.waits.size(), 3u);
  EXPECT_EQ(run.waits[0].Text(17, 22, 16), Ascii("Label: Diskettes"));
  EXPECT_EQ(run.waits[1].Text(17, 22, 16), Ascii("Label: CD       "));
  EXPECT_EQ(run.waits[2].Text(17, 22, 16), Ascii("Label: Other    "));
}

struct KeyCase {
  int16_t list;
  const char* keys;
  int16_t expected;
  const char* fault;
};

// Selection starts at answer 0. A typed letter is folded to a capital and compared with the first
// character of each answer, so an answer that starts in lower case can be reached with Space
// alone. An arrow or function key arrives as 0 followed by its scan code, and that second byte is
// treated as a key of its own: 72 equals 'H' and selects an answer, while 80 and 59 start none in
// this list.
TEST(ChooseAnswer, KeysSelectAnswers) {
  const KeyCase cases[] = {
      {THREE, "{Enter}", 0, "Enter takes the answer shown"},
      {THREE, "{Space}{Space}{Space}{Enter}", 0, "Space wraps from the last to the first"},
      {THREE, "{Space}{Space}{Enter}", 2, "Space steps to the next"},
      {THREE, "O{Enter}", 2, "a capital selects its answer"},
      {THREE, "o{Enter}", 2, "a lower-case letter selects like the capital"},
      {THREE, "O{Space}{Enter}", 0, "Space after a letter steps on from there"},
      {SAME_CAPITAL, "{Space}{Space}Y{Enter}", 0, "a letter always takes the first of two"},
      {SAME_CAPITAL, "Y{Space}{Enter}", 1, "Space reaches the second"},
      {SAME_CAPITAL, "{Space}x{Enter}", 1, "a key that starts no answer changes nothing"},
      {SAME_CAPITAL, "{Space}{Esc}{Tab}{Enter}", 1, "Esc and Tab are no answers"},
      {OPEN_HELP, "{Up}{Enter}", 1, "the Up arrow's scan code 72 is a capital H"},
      {OPEN_HELP, "{Down}{Enter}", 0, "the Down arrow (0, then 80 'P') matches nothing"},
      {OPEN_HELP, "{Space}{F1}{Enter}", 1, "F1 (0, then 59 ';') matches nothing"},
      {LOWER_FIRST, "a{Enter}", 0, "an answer in lower case is not reached by its letter"},
      {LOWER_FIRST, "{Space}a{Enter}", 1, "its letter does not move the selection"},
      {LOWER_FIRST, "b{Enter}", 1, "lower-case b selects Banana"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " [" + c.keys + "]");
    BoxRun run = AskFull(c.keys, LABEL, c.list);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.result, c.expected);
  }
}

// ConfirmBox turns the index around: answer 0 gives 1, another answer gives 0. In "n y" the n
// moves away from the first answer, the Space steps on, and y ends on the first again.
TEST(ConfirmBox, FirstAnswerOfList500IsYes) {
  const struct {
    const char* keys;
    int16_t expected;
  } cases[] = {{"{Enter}", 1}, {"{Space}{Enter}", 0}, {"n{Enter}", 0}, {"n y{Enter}", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    ConsoleMachine m;
    BoxRun run = Ask(m, c.keys, [] { return ConfirmBox(0, L1, 0, 0, L2, LABEL); });
    EXPECT_EQ(run.result, c.expected);
  }
}

TEST(AskBox, MissingTextClosesTheBoxWithMinusOne) {
  // The three gaps come at different stages of the box: among its lines, at the label and at the
  // answer list. In each case whatever was already drawn has to be taken away again.
  const struct {
    int16_t line3, label, list;
    const char* fault;
  } cases[] = {
      {MISSING, LABEL, YES_NO, "the third line"},
      {L3, MISSING, YES_NO, "the prompt label"},
      {L3, LABEL, MISSING, "the answer list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    ConsoleMachine m;
    BoxRun run = Ask(m, "{Enter}", [&] {
      return AskBox(L1, L2, c.line3, L4, L5, c.label, c.list);
    });
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.result, -1);
    // The script does hold an Enter, so an empty list of waits means that the box gave up before
    // the prompt, not that it ran out of keys.
    EXPECT_TRUE(run.waits.empty()) << "no key is read";
    EXPECT_EQ(run.after, run.before) << "the screen under the box is back";
  }
  ConsoleMachine m;
  // ConfirmBox must not pass on the -1: a caller that tests for nonzero would take it as a yes.
  BoxRun run = Ask(m, "{Enter}", [] { return ConfirmBox(L1, MISSING, 0, 0, 0, LABEL); });
  EXPECT_EQ(run.result, 0) << "a box that cannot be shown is no";
}

// The label goes through a formatter with the answer as its argument, so the answer can stand in
// the middle of the label. Conversions beyond that one argument must print nothing instead of
// reading values that were not passed.
TEST(AskBox, LabelIsAFormatThatReadsNoArgumentItWasNotGiven) {
  const struct {
    int16_t label;
    std::u32string prompt;
    const char* fault;
  } cases[] = {
      {PERCENT_LABEL, Ascii("Sure 100%? Yes "), "%% in a label shows one percent sign"},
      {0, Ascii("Yes  "), "an empty label: the padded answer from column 22"},
      {ODD_LABEL, Ascii("Odd Yes label     "), "conversions of a damaged label stay empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    ConsoleMachine m;
    BoxRun run = Ask(m, "{Enter}", [&] { return AskBox(0, 0, 0, 0, 0, c.label, YES_NO); });
    EXPECT_EQ(run.result, 0);
    ASSERT_EQ(run.waits.size(), 1u);
    EXPECT_EQ(run.waits[0].Text(17, 22, c.prompt.size()), c.prompt);
  }
}

TEST(AskBox, WithoutHeapForTheSavedBlockTheBoxStays) {
  ConsoleMachine m;
  // The box covers 12 rows of 41 cells with 2 bytes each, which is 984 of the 988 bytes. With a
  // heap of 100 the screen below cannot be saved, so there is nothing to put back after the
  // answer.
  m.machine.Set("machine", "heap", "100");  // the block needs 988 bytes
  BoxRun run = Ask(m, "{Space}{Enter}", [] { return AskBox(L1, 0, 0, 0, 0, LABEL, YES_NO); });
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.result, 1) << "the box is answered as usual";
  // 80 * 25 cells of 2 bytes make 4000. The check comes first because the lines below index into
  // the copy.
  ASSERT_EQ(run.after.size(), 4000u);
  // 201 is the upper left corner of the double frame in CP437, at row 8, column 20. The 'F' below
  // belongs to "First line" at row 10, column 22.
  EXPECT_EQ(run.after[(8 * 80 + 20) * 2], 201) << "the frame was not taken away";
  EXPECT_EQ(run.after[(10 * 80 + 22) * 2], 'F');
  EXPECT_EQ(run.after[(0 * 80 + 0) * 2], run.before[0]) << "outside the box untouched";
}

TEST(ChooseAnswer, ListWithoutItsClosingEmptyStringStaysInsideTheBuffer) {
  // An entry that lacks the final "\0" leaves the rest of the raw line
  // behind its last answer; the prompt must walk it without running off.
  ConsoleMachine m;
  BoxRun run = Ask(m, "{Space}{Space}{Space}{Enter}", [] {
    return AskBox(0, 0, 0, 0, 0, 0, UNCLOSED);
  });
  EXPECT_EQ(run.status, 0);
  // Three steps lead back to answer 0, so the prompt counted three answers: the two real ones and
  // the leftover.
  EXPECT_EQ(run.result, 0);
  ASSERT_EQ(run.waits.size(), 4u);
  EXPECT_EQ(run.waits[0].Text(17, 22, 8), Ascii("Unclosed"));
  EXPECT_EQ(run.waits[1].Text(17, 22, 8), Ascii("list    "));
  EXPECT_EQ(run.waits[2].Text(17, 22, 3), Ascii("ist")) << "the raw line's rest";

  // A list filling its whole 260 bytes, the last answer without even its
  // NUL.
  ConsoleMachine full;
  BoxRun run2 = Ask(full, "{Space}{Space}{Space}{Enter}", [] {
    static char list[260];
    memset(list, 'W', sizeof list);
    // The NULs stand at 9, 19 and so on up to 249, which makes 25 answers of nine letters. The
    // last run, bytes 250 to 259, has ten letters and no NUL. The call passes no size, so the
    // prompt has to stop at 260 bytes by itself, both when it measures the longest answer and when
    // it steps.
    for (size_t k = 9; k < sizeof list - 1; k += 10) list[k] = '\0';
    return ChooseAnswer(17, 22, "", list);
  });
  EXPECT_EQ(run2.status, 0);
  // Three steps reach index 3 without a wrap, as the list has far more answers. The blank in the
  // tenth column shows that an answer ends at its NUL and does not run into the next.
  EXPECT_EQ(run2.result, 3);
  ASSERT_EQ(run2.waits.size(), 4u);
  EXPECT_EQ(run2.waits[0].Text(17, 22, 10), Ascii("WWWWWWWWW "));
  EXPECT_EQ(run2.waits[3].Text(17, 22, 10), Ascii("WWWWWWWWW "));
}

}  // namespace
