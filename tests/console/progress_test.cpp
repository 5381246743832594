// Progress screen, status line, the Esc check and the exit screen, on the
// virtual PC with the fixture catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/boxes.h"
#include "console/progress.h"
#include "console/screen.h"
#include "support/console_support.h"
#include "platform/pc.h"
#include "base/state.h"

using console_test::Ascii;
using console_test::ConsoleMachine;
using console_test::DrawPattern;
using console_test::FixtureCatalogue;
using console_test::MemoryBytes;
using console_test::RowOf;
using console_test::Snapshot;

namespace {

// Attribute bytes hold the background in the high four bits and the foreground in the low four:
// 0x17 is background 1 (blue) with foreground 7 (grey).
const uint8_t kGreyOnBlue = 0x17, kBrownOnBlue = 0x16, kGreyOnBlack = 0x07;
// Character codes of the PC's code page 437, as they stand in video memory. ScreenChar returns
// these raw codes, while RowOf gives Unicode text.
const uint8_t kDiamond = 4, kCheck = 251;

// Compares whole trace lines, so a longer line that merely contains the text does not count.
bool HasTrace(const vpc::Session& pc, const std::string& line) {
  std::vector<std::string> lines = pc.TraceLines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The fixture catalogue without one entry.
std::string CatalogueWithout(const std::string& id) {
  // The line break in front of the id ties it to the start of a line, so "27" cannot match inside
  // "427=". The entry must exist below the first line: with no match, erase throws
  // std::out_of_range.
  std::string all = FixtureCatalogue();
  size_t at = all.find("\r\n" + id + "=");
  size_t end = all.find("\r\n", at + 2);
  // Removes the break before the entry but keeps the one after it, so the neighbouring lines stay
  // separate.
  return all.erase(at, end - at);
}

// --------------------------------------------------------- progress screen

TEST(DrawProgressScreen, NormalLayout) {
  ConsoleMachine m;
  auto pc = m.Boot("");
  ASSERT_TRUE(pc);
  // -1 is neither of the results checked in these tests, so a body that did not run cannot pass as
  // success or failure.
  int16_t result = -1;
  pc->Run([&] {
    InitScreen();
    result = DrawProgressScreen();
  });
  EXPECT_EQ(result, 1);
  // ASSERT stops at the first wrong cell instead of reporting up to 2000 of them.
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) ASSERT_EQ(pc->ScreenAttr(r, c), kGreyOnBlue) << r << "," << c;
  // Title frame rows 0-2, main frame rows 3-23, the status row blank.
  EXPECT_EQ(pc->ScreenChar(0, 0), 201);
  EXPECT_EQ(pc->ScreenChar(2, 79), 188);
  EXPECT_EQ(pc->ScreenChar(3, 0), 201);
  EXPECT_EQ(pc->ScreenChar(13, 79), 186);
  EXPECT_EQ(pc->ScreenChar(23, 0), 200);
  EXPECT_EQ(pc->ScreenChar(23, 40), 205);
  EXPECT_EQ(pc->ScreenRow(24), std::string(80, ' '));

  EXPECT_EQ(RowOf(*pc, 1).substr(0, 16), U"║Progress title ");
  // The slice starts one column before the text and ends one after it: columns 4 and 17 must be
  // blank around the 12 letters in columns 5-16.
  EXPECT_EQ(RowOf(*pc, 6).substr(4, 14), U" Introduction ");
  const char* steps[] = {"Step one", "Step two", "Step three", "Step four"};
  // Step k stands on row 10 + 2k with its text from column 20; the slice from column 19 also takes
  // in the blank on each side.
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(RowOf(*pc, 10 + 2 * k).substr(19, strlen(steps[k]) + 2),
              Ascii(std::string(" ") + steps[k] + " "));
  EXPECT_EQ(pc->ScreenChar(10, 17), kDiamond);
  for (int r : {12, 14, 16}) EXPECT_EQ(pc->ScreenChar(r, 17), ' ') << r;
  EXPECT_EQ(pc->CursorRow(), 81) << "the cursor is hidden";
}

TEST(DrawProgressScreen, UndoModeHasOneStepLine) {
  ConsoleMachine m;
  auto pc = m.Boot("");
  ASSERT_TRUE(pc);
  int16_t result = -1;
  pc->Run([&] {
    UndoMode = 1;
    InitScreen();
    result = DrawProgressScreen();
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(RowOf(*pc, 6).substr(5, 17), U"Undo introduction");
  EXPECT_EQ(RowOf(*pc, 10).substr(20, 9), U"Undo step");
  EXPECT_EQ(pc->ScreenChar(10, 17), kDiamond);
  // Columns 1-78 leave out the frame's sides at 0 and 79 but include the mark column 17, so
  // neither a step text nor a mark may be left there.
  for (int r : {12, 14, 16}) EXPECT_EQ(RowOf(*pc, r).substr(1, 78), std::u32string(78, U' ')) << r;
}

TEST(DrawProgressScreen, DrawsMarksFromTheCounters) {
  ConsoleMachine m;
  auto pc = m.Boot("");
  ASSERT_TRUE(pc);
  pc->Run([&] {
    // CurrentStep counts from 0: with 2 steps done, steps 0 and 1 (rows 10 and 12) are checked and
    // the diamond stands at step 2, on row 10 + 2 * 2 = 14.
    CurrentStep = 2;
    StepsDone = 2;
    InitScreen();
    DrawProgressScreen();
  });
  EXPECT_EQ(pc->ScreenChar(10, 17), kCheck);
  EXPECT_EQ(pc->ScreenChar(12, 17), kCheck);
  EXPECT_EQ(pc->ScreenChar(14, 17), kDiamond);
  EXPECT_EQ(pc->ScreenChar(16, 17), ' ');
}

TEST(DrawProgressScreen, MissingTextStopsTheDrawing) {
  const struct {
    const char* id;
    int lastRowDrawn;  // the last step row that shows its text, -1 none
  } cases[] = {{"427", -1}, {"428", -1}, {"431", 12}};
  // With 431 missing, the texts on rows 10 and 12 are already on the screen when drawing stops;
  // without 427 or 428 no step text is reached.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ConsoleMachine m(CatalogueWithout(c.id));
    auto pc = m.Boot("");
    ASSERT_TRUE(pc);
    int16_t result = -1;
    pc->Run([&] {
      InitScreen();
      // Parks the cursor on a known row, so that row 5 afterwards shows it was left alone; a
      // hidden cursor reports row 81.
      SetCursorPos(5, 5);
      result = DrawProgressScreen();
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(pc->ScreenChar(0, 0), 201) << "the frames are drawn first";
    for (int r = 10; r <= 16; r += 2)
      EXPECT_EQ(pc->ScreenChar(r, 20) != ' ', r <= c.lastRowDrawn) << r;
    EXPECT_EQ(pc->ScreenChar(10, 17), ' ') << "no marks";
    EXPECT_EQ(pc->CursorRow(), 5) << "the cursor is not hidden";
  }
}

TEST(MarkProgress, CheckMarkWhereTheDiamondStood) {
  ConsoleMachine m;
  auto pc = m.Boot("");
  ASSERT_TRUE(pc);
  std::vector<uint8_t> afterOne;
  pc->Run([&] {
    InitScreen();
    DrawProgressScreen();
    // Both counters move before the call, because MarkProgress draws from the values it is given:
    // 1 and 1 put the check on row 10 and the diamond on row 12.
    ++StepsDone;
    ++CurrentStep;
    MarkProgress(CurrentStep, StepsDone);
    // The session shows the screen as the run left it, so the state between the two calls has to
    // be copied here.
    afterOne = MemoryBytes();
    ++StepsDone;
    ++CurrentStep;
    MarkProgress(CurrentStep, StepsDone);
  });
  // Each cell is two bytes, character then attribute: row 10 gives (10 * 80 + 17) * 2 = 1634, the
  // character byte of the mark.
  auto cell = [&](int r) { return afterOne[(r * 80 + 17) * 2]; };
  EXPECT_EQ(cell(10), kCheck);
  EXPECT_EQ(cell(12), kDiamond);
  EXPECT_EQ(cell(14), ' ');
  EXPECT_EQ(pc->ScreenChar(10, 17), kCheck);
  // The second call has to replace the diamond that the first one drew here.
  EXPECT_EQ(pc->ScreenChar(12, 17), kCheck);
  EXPECT_EQ(pc->ScreenChar(14, 17), kDiamond);
  EXPECT_EQ(pc->ScreenAttr(14, 17), kGreyOnBlue);
}

// ------------------------------------------------------------ status line

TEST(ShowStatus, ClearsTheWholeRowAndStopsBeforeColumn79) {
  ConsoleMachine m;
  auto pc = m.Boot("");
  ASSERT_TRUE(pc);
  std::string firstRow;
  std::vector<uint8_t> first;
  pc->Run([&] {
    InitScreen();
    // The pattern puts a letter in each cell, so a part of row 24 that ShowStatus failed to clear
    // would show.
    DrawPattern();
    ShowStatus(std::string(100, 'L').c_str());
    first = MemoryBytes();
    ShowStatus("short");
  });
  // The long text: columns 0-78 brown on blue, column 79 cleared.
  for (int c = 0; c < 79; ++c) EXPECT_EQ(first[(24 * 80 + c) * 2], 'L') << c;
  // Offset 3998 is the last cell of the screen, which the 100-character text must not reach.
  EXPECT_EQ(first[(24 * 80 + 79) * 2], ' ');
  EXPECT_EQ(first[(24 * 80 + 79) * 2 + 1], kGreyOnBlue);
  // The short one leaves nothing of the long one.
  EXPECT_EQ(pc->ScreenRow(24), "short" + std::string(75, ' '));
  for (int c = 0; c < 5; ++c) EXPECT_EQ(pc->ScreenAttr(24, c), kBrownOnBlue);
  // The rest of the row must also lose the brown of the long text, not just its letters.
  for (int c = 5; c < 80; ++c) EXPECT_EQ(pc->ScreenAttr(24, c), kGreyOnBlue);
  EXPECT_NE(pc->ScreenChar(23, 0), ' ') << "row 23 untouched";
}

// ----------------------------------------------------------- abort check

TEST(CheckForAbort, NoKeyWaitingGoesOnAtOnce) {
  ConsoleMachine m;
  auto pc = m.Boot("");  // an empty script: a wait would end the run with 3
  ASSERT_TRUE(pc);
  int16_t result = -1;
  // A status of 0 shows that the run did not end on a wait for a key; the result alone would not
  // tell.
  EXPECT_EQ(pc->Run([&] {
    InitScreen();
    result = CheckForAbort();
  }), 0);
  EXPECT_EQ(result, 0);
}

TEST(CheckForAbort, AnotherKeyIsSwallowed) {
  ConsoleMachine m;
  auto pc = m.Boot("~x");
  ASSERT_TRUE(pc);
  int16_t result = -1, stillWaiting = -1;
  pc->Run([&] {
    InitScreen();
    result = CheckForAbort();
    // Peeking leaves the queue as it is, so a 0 here means that CheckForAbort itself removed the
    // x.
    uint16_t key = 0;
    stillWaiting = BiosPeekKey(&key);
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(stillWaiting, 0) << "the key was taken out of the queue";
}

TEST(CheckForAbort, EscAnsweredNoLetsTheWorkGoOn) {
  ConsoleMachine m;
  // One call uses up the whole script: its look finds the Esc, Space turns the answer from Yes to
  // No, and Enter takes it.
  auto pc = m.Boot("~{Esc}{Space}{Enter}");
  ASSERT_TRUE(pc);
  int16_t result = -1;
  bool wentOn = false;
  std::vector<uint8_t> before, after;
  pc->Run([&] {
    // Set so that the check below can tell a declined abort, which keeps the flag, from a
    // confirmed one, which clears it.
    RestartNeeded = 1;
    InitScreen();
    DrawProgressScreen();
    ShowStatus("Checking C:\\WINDOWS\\WIN.COM");
    before = MemoryBytes();
    result = CheckForAbort();
    after = MemoryBytes();
    wentOn = true;
  });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(wentOn);
  EXPECT_EQ(after, before) << "the screen is as it was";
  EXPECT_EQ(RestartNeeded, 1);
  EXPECT_EQ(AbortRequested, 0);
  // The question: lines 445 and 446 on rows 11 and 14, label 104.
  std::vector<Snapshot> waits = m.KeyWaits();
  // Space and Enter are the two waits; the Esc is found by a look and is not counted as one.
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_EQ(waits[0].Text(11, 22, 12), Ascii("Abort line 1"));
  EXPECT_EQ(waits[0].Text(14, 22, 12), Ascii("Abort line 2"));
  EXPECT_EQ(waits[0].Text(17, 22, 9), Ascii("Stop? Yes"));
  // The blank after "No" must overwrite the last letter of "Yes".
  EXPECT_EQ(waits[1].Text(17, 22, 9), Ascii("Stop? No "));
}

TEST(CheckForAbort, EscConfirmedShowsTheExitBannerWithoutRestart) {
  ConsoleMachine m;
  // The single Enter answers the abort question. A restart question after it would find the script
  // empty and end the run with a status other than 0.
  auto pc = m.Boot("~{Esc}{Enter}");
  ASSERT_TRUE(pc);
  int16_t result = -1;
  bool returned = false;
  int status = pc->Run([&] {
    RestartNeeded = 1;
    InitScreen();
    DrawProgressScreen();
    result = CheckForAbort();
    returned = true;  // the caller closes its files and ends the program
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(returned);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(RestartNeeded, 0);
  EXPECT_EQ(AbortRequested, 1);
  EXPECT_EQ(m.KeyWaits().size(), 1u) << "no restart question after the abort";
  EXPECT_FALSE(HasTrace(*pc, "restart"));
  EXPECT_EQ(RowOf(*pc, 1).substr(0, 14), U"║ Exit banner ");
  // The banner screen is blue down to row 9 and black from row 10, where the cursor is left.
  EXPECT_EQ(pc->ScreenAttr(9, 40), kGreyOnBlue);
  EXPECT_EQ(pc->ScreenAttr(10, 40), kGreyOnBlack);
  EXPECT_EQ(pc->ScreenRow(12), std::string(80, ' '));
  EXPECT_EQ(pc->CursorRow(), 10);
  EXPECT_EQ(pc->CursorColumn(), 0);
}

TEST(CheckForAbort, LooksWithoutWaiting) {
  // "~3{Esc}": three looks find nothing, the fourth finds the Esc.
  ConsoleMachine m;
  auto pc = m.Boot("~3{Esc}{Enter}");
  ASSERT_TRUE(pc);
  // Counts the calls that return 0, so the call that finds the Esc is not included. The limit of
  // ten ends the loop if the Esc is not found.
  int looks = 0;
  pc->Run([&] {
    InitScreen();
    while (looks < 10 && CheckForAbort() == 0) ++looks;
  });
  EXPECT_EQ(looks, 3);
  EXPECT_EQ(AbortRequested, 1);
}

// ------------------------------------------------------------ exit screen

struct ExitRun {
  int status = -1;
  // Stays false when the program ends inside ShowExitScreen, since the line after the call is then
  // not reached.
  bool returned = false;
  // Kept with the results so that the tests can read the screen and the trace after Exit has
  // returned.
  std::unique_ptr<vpc::Session> pc;
  std::vector<Snapshot> waits;
};

ExitRun Exit(const std::string& keys, int16_t withBanner, int16_t restartNeeded) {
  ConsoleMachine m;
  ExitRun run;
  run.pc = m.Boot(keys);
  EXPECT_TRUE(run.pc);
  // ASSERT_TRUE cannot be used in a function that returns a value, so the missing session is
  // handled by hand.
  if (!run.pc) return run;
  run.status = run.pc->Run([&] {
    InitScreen();
    DrawProgressScreen();
    // A position that neither the banner (10, 0) nor a hidden cursor gives, so that an unmoved
    // cursor can be recognised.
    SetCursorPos(5, 7);
    RestartNeeded = restartNeeded;
    ShowExitScreen(withBanner);
    run.returned = true;
  });
  // Copied now because the machine that records the waits is gone once this function returns.
  run.waits = m.KeyWaits();
  return run;
}

TEST(ShowExitScreen, PlainScreenEndsTheProgramAtOnce) {
  ExitRun run = Exit("", 0, 0);
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(run.returned) << "the program ends inside ShowExitScreen";
  EXPECT_TRUE(run.waits.empty());
  for (int r = 0; r < 25; ++r) {
    EXPECT_EQ(run.pc->ScreenRow(r), std::string(80, ' ')) << r;
    for (int c = 0; c < 80; ++c) ASSERT_EQ(run.pc->ScreenAttr(r, c), kGreyOnBlack);
  }
  EXPECT_EQ(run.pc->CursorRow(), 5) << "the cursor is not moved";
  EXPECT_EQ(run.pc->CursorColumn(), 7);
  EXPECT_FALSE(HasTrace(*run.pc, "restart"));
}

TEST(ShowExitScreen, BannerAndCursorUnderIt) {
  ExitRun run = Exit("", 1, 0);
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(run.returned);
  EXPECT_EQ(run.pc->ScreenChar(0, 0), 201);
  EXPECT_EQ(run.pc->ScreenChar(2, 79), 188);
  EXPECT_EQ(RowOf(*run.pc, 1).substr(0, 14), U"║ Exit banner ");
  for (int r = 0; r < 25; ++r)
    EXPECT_EQ(run.pc->ScreenAttr(r, 40), r <= 9 ? kGreyOnBlue : kGreyOnBlack) << r;
  // Row 5 held the sides of the progress screen's main frame, so blanks show that the old screen
  // was cleared.
  EXPECT_EQ(run.pc->ScreenRow(5), std::string(80, ' '));
  EXPECT_EQ(run.pc->CursorRow(), 10);
  EXPECT_EQ(run.pc->CursorColumn(), 0);
}

TEST(ShowExitScreen, RestartOfferedWhenRepairsWereMade) {
  const struct {
    // Enter alone takes the offered Yes, Space switches to No, and "n" picks No by its first
    // letter.
    const char* keys;
    int16_t withBanner;
    bool restarts;
  } cases[] = {
      {"{Enter}", 1, true},
      {"{Space}{Enter}", 1, false},
      {"n{Enter}", 0, false},
      {"{Enter}", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + (c.withBanner ? " banner" : " plain"));
    ExitRun run = Exit(c.keys, c.withBanner, 1);
    // The status is 0 with or without a restart, so the trace line is what tells the two endings
    // apart.
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.returned);
    EXPECT_EQ(HasTrace(*run.pc, "restart"), c.restarts);
    ASSERT_FALSE(run.waits.empty());
    // The first wait shows the box before any key has acted, so the answer on it is Yes in all
    // four cases.
    const Snapshot& box = run.waits[0];
    for (int k = 0; k < 5; ++k)
      EXPECT_EQ(box.Text(10 + k, 22, 14), Ascii("Restart line " + std::to_string(k + 1)));
    EXPECT_EQ(box.Text(17, 22, 12), Ascii("Restart? Yes"));
    if (!c.restarts) {
      EXPECT_EQ(run.pc->ScreenRow(12), std::string(80, ' ')) << "the box is gone";
      if (c.withBanner) {
        EXPECT_EQ(run.pc->CursorRow(), 10);
      }
    }
  }
}

TEST(ShowExitScreen, ReturnsToTheCallerAfterAnAbort) {
  ConsoleMachine m;
  auto pc = m.Boot("");
  ASSERT_TRUE(pc);
  bool returned = false;
  pc->Run([&] {
    InitScreen();
    // With this flag set, ShowExitScreen comes back instead of ending the program, which lets the
    // caller of CheckForAbort close its files. PlainScreenEndsTheProgramAtOnce makes the same call
    // with no abort requested and does not come back.
    AbortRequested = 1;
    ShowExitScreen(0);
    returned = true;
  });
  EXPECT_TRUE(returned);
}

TEST(RestartMachine, ReachesInt18) {
  ConsoleMachine m;
  auto pc = m.Boot("");
  ASSERT_TRUE(pc);
  bool after = false;
  EXPECT_EQ(pc->Run([&] {
    RestartMachine();
    after = true;
  }), 0);
  EXPECT_TRUE(HasTrace(*pc, "restart"));
  EXPECT_FALSE(after) << "the virtual PC ends the run at INT 18h";
}

}  // namespace
