// Screen primitives on the virtual PC's video memory, seen through the
// session's screen accessors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/screen.h"
#include "support/console_support.h"
#include "platform/pc.h"
#include "base/state.h"

using console_test::ConsoleMachine;
using console_test::DrawPattern;
using console_test::MemoryBytes;

namespace {

const uint8_t kGreyOnBlue = 0x17;

// Runs body on a fresh machine whose screen has been filled with the
// pattern; returns the session for the checks.
std::unique_ptr<vpc::Session> RunOnPattern(ConsoleMachine& m,
                                           const std::function<void()>& body) {
  // The session is returned even when it is null, so each caller has to assert it before reading
  // the screen.
  auto pc = m.Boot("");
  EXPECT_TRUE(pc);
  if (!pc) return pc;
  EXPECT_EQ(pc->Run([&] {
    // InitScreen has to come first, since it sets the ScreenSegment that drawing goes to.
    InitScreen();
    DrawPattern();
    body();
  }), 0);
  return pc;
}

// The pattern's cell at (r, c), as DrawPattern writes it.
uint8_t PatternChar(int r, int c) { return 'A' + (r * 7 + c) % 26; }

TEST(PutText, StopsBeforeColumn79AndNeverWraps) {
  ConsoleMachine m;
  auto pc = RunOnPattern(m, [] {
    // Columns 70-78 take nine of the 20 characters, A to I; the other eleven must be dropped.
    PutText(0, 70, "ABCDEFGHIJKLMNOPQRST", 15, 1);  // 20 characters
    PutText(2, 0, "short", 6, 1);
  });
  ASSERT_TRUE(pc);
  EXPECT_EQ(pc->ScreenRow(0).substr(70, 9), "ABCDEFGHI");
  // 0x1F is foreground 15 on background 1.
  for (int c = 70; c <= 78; ++c) EXPECT_EQ(pc->ScreenAttr(0, c), 0x1F);
  EXPECT_EQ(pc->ScreenChar(0, 79), PatternChar(0, 79)) << "column 79 written";
  EXPECT_EQ(pc->ScreenChar(1, 0), PatternChar(1, 0)) << "wrapped to row 1";
  EXPECT_EQ(pc->ScreenChar(0, 69), PatternChar(0, 69));
  EXPECT_EQ(pc->ScreenRow(2).substr(0, 5), "short");
  EXPECT_EQ(pc->ScreenAttr(2, 0), 0x16);
  // The text is not padded: the cell right after "short" keeps its pattern letter.
  EXPECT_EQ(pc->ScreenChar(2, 5), PatternChar(2, 5));
}

TEST(FillBox, CoversItsRectangleBothEndsIncluded) {
  struct Case {
    // Height and width are distances to the last row and column, not counts: 11 and 40 from (8,
    // 20) cover 12 rows and 41 columns, and 0 and 0 cover one cell.
    int row, col, height, width;
    const char* fault;
  } cases[] = {
      {24, 0, 0, 79, "the status row only"},
      {0, 0, 24, 79, "the whole screen"},
      {8, 20, 11, 40, "the box rectangle, rows 8-19 and columns 20-60"},
      {5, 5, 0, 0, "a single cell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    ConsoleMachine m;
    auto pc = RunOnPattern(m, [&] { FillBox(c.row, c.col, c.height, c.width, 7, 1); });
    ASSERT_TRUE(pc);
    // All 2000 cells are compared, so a fill that spills over any edge is caught as well as one
    // that falls short.
    for (int r = 0; r < 25; ++r)
      for (int col = 0; col < 80; ++col) {
        bool inside = r >= c.row && r <= c.row + c.height && col >= c.col &&
                      col <= c.col + c.width;
        ASSERT_EQ(pc->ScreenChar(r, col), inside ? ' ' : PatternChar(r, col))
            << r << "," << col;
        if (inside) {
          ASSERT_EQ(pc->ScreenAttr(r, col), kGreyOnBlue);
        }
      }
  }
}

TEST(DrawFrame, DoubleLineBorderLeavesTheInside) {
  ConsoleMachine m;
  auto pc = RunOnPattern(m, [] {
    // The sizes work as in FillBox: height 2 and width 79 put the far corner at (2, 79).
    DrawFrame(0, 0, 2, 79, 7, 1);   // the title frame
    DrawFrame(8, 20, 11, 40, 15, 1);  // the box
    DrawFrame(22, 2, 1, 1, 7, 1);   // too small: nothing
  });
  ASSERT_TRUE(pc);
  EXPECT_EQ(console_test::RowOf(*pc, 0), U"╔" + std::u32string(78, U'═') + U"╗");
  EXPECT_EQ(pc->ScreenChar(1, 0), 186);
  EXPECT_EQ(pc->ScreenChar(1, 79), 186);
  EXPECT_EQ(pc->ScreenChar(1, 1), PatternChar(1, 1)) << "inside of the title frame";
  EXPECT_EQ(pc->ScreenChar(2, 0), 200);
  EXPECT_EQ(pc->ScreenChar(2, 40), 205);
  EXPECT_EQ(pc->ScreenChar(2, 79), 188);
  EXPECT_EQ(pc->ScreenAttr(2, 79), kGreyOnBlue);

  EXPECT_EQ(pc->ScreenChar(8, 20), 201);
  EXPECT_EQ(pc->ScreenChar(8, 60), 187);
  EXPECT_EQ(pc->ScreenChar(19, 20), 200);
  EXPECT_EQ(pc->ScreenChar(19, 60), 188);
  EXPECT_EQ(pc->ScreenChar(12, 20), 186);
  EXPECT_EQ(pc->ScreenChar(12, 60), 186);
  EXPECT_EQ(pc->ScreenAttr(12, 60), 0x1F);
  EXPECT_EQ(pc->ScreenChar(12, 40), PatternChar(12, 40));
  // The cells just right of column 60 and just below row 19 catch a frame drawn one too large.
  EXPECT_EQ(pc->ScreenChar(8, 61), PatternChar(8, 61));
  EXPECT_EQ(pc->ScreenChar(20, 20), PatternChar(20, 20));

  // Height 1 and width 1 would span these four cells, which must all keep their pattern.
  for (int r = 22; r <= 23; ++r)
    for (int c = 2; c <= 3; ++c) EXPECT_EQ(pc->ScreenChar(r, c), PatternChar(r, c));
}

TEST(SaveBox, BlockHoldsHeaderAndCellsRowByRow) {
  ConsoleMachine m;
  std::vector<uint8_t> block;
  auto pc = RunOnPattern(m, [&] {
    uint8_t* saved = SaveBox(3, 5, 1, 2);  // rows 3-4, columns 5-7
    ASSERT_NE(saved, nullptr);
    // The header takes the room of two cells: (3 * 2 + 2) * 2 = 16 bytes for six cells. The copy
    // is made before the block is freed.
    block.assign(saved, saved + ((2 + 1) * (1 + 1) + 2) * 2);
    FarFree(saved);
  });
  ASSERT_TRUE(pc);
  // An ASSERT inside the body leaves just the lambda, so this size check also stops the test when
  // SaveBox gave no block.
  ASSERT_EQ(block.size(), 16u);
  // The header holds row, column, height and width, one byte each and in the order of SaveBox's
  // arguments; the cells follow from byte 4 as character and attribute.
  EXPECT_EQ(block[0], 3);
  EXPECT_EQ(block[1], 5);
  EXPECT_EQ(block[2], 1);
  EXPECT_EQ(block[3], 2);
  size_t at = 4;
  for (int r = 3; r <= 4; ++r)
    for (int c = 5; c <= 7; ++c, at += 2) {
      EXPECT_EQ(block[at], pc->ScreenChar(r, c)) << r << "," << c;
      EXPECT_EQ(block[at + 1], pc->ScreenAttr(r, c)) << r << "," << c;
    }
}

TEST(SaveBox, RestoreGivesBackEveryCell) {
  ConsoleMachine m;
  auto pc = m.Boot("");
  ASSERT_TRUE(pc);
  pc->Run([] {
    InitScreen();
    DrawPattern();
    std::vector<uint8_t> before = MemoryBytes();
    uint8_t* whole = SaveBox(0, 0, 24, 79);
    uint8_t* part = SaveBox(8, 20, 11, 40);
    ASSERT_NE(whole, nullptr);
    ASSERT_NE(part, nullptr);
    // Wipes the screen in other colours, so that both halves of each cell have to come back from
    // the blocks.
    FillBox(0, 0, 24, 79, 7, 0);
    PutText(10, 22, "drawn over", 15, 1);
    // RestoreBox takes the place and size from the block's header and does not free the block; the
    // caller does that below.
    RestoreBox(part);
    // Only the part's rectangle is back; the rest is still cleared.
    EXPECT_EQ(MemoryBytes()[(10 * 80 + 22) * 2], before[(10 * 80 + 22) * 2]);
    // Row 7 lies just above the part's first row, 8.
    EXPECT_EQ(MemoryBytes()[(7 * 80 + 22) * 2], ' ');
    RestoreBox(whole);
    EXPECT_EQ(MemoryBytes(), before);
    FarFree(part);
    FarFree(whole);
  });
}

TEST(SaveBox, FailsWhenTheFarHeapIsFull) {
  ConsoleMachine m;
  // Must be set before Boot, which starts the machine with these settings.
  m.machine.Set("machine", "heap", "1000");
  auto pc = m.Boot("");
  ASSERT_TRUE(pc);
  pc->Run([] {
    InitScreen();
    // The whole screen needs 4004 bytes; a 2 x 2 box needs 12.
    EXPECT_EQ(SaveBox(0, 0, 24, 79), nullptr);
    // Height 1 and width 1 mean 2 x 2 cells: 4 * 2 bytes and the 4-byte header make 12. The failed
    // request before it must not stop a smaller one.
    uint8_t* small = SaveBox(0, 0, 1, 1);
    EXPECT_NE(small, nullptr);
    FarFree(small);
    RestoreBox(nullptr);  // what a caller without a block may do
  });
}

TEST(InitScreen, DrawsWhereTheVideoModeSaysTheScreenIs) {
  struct Case {
    const char* mode;
    // Mode 7 is the monochrome text mode with its memory at B000h; the colour text modes 2 and 3
    // use B800h.
    uint16_t segment;
  } cases[] = {{"7", 0xB000}, {"3", 0xB800}, {"2", 0xB800}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ConsoleMachine m;
    m.machine.Set("machine", "video", c.mode);
    auto pc = m.Boot("");
    ASSERT_TRUE(pc);
    pc->Run([&] {
      InitScreen();
      EXPECT_EQ(ScreenSegment, c.segment);
      PutText(3, 4, "mode", 7, 0);
    });
    EXPECT_EQ(pc->ScreenRow(3).substr(4, 4), "mode");
  }
}

TEST(Cursor, SetAndHideGoThroughTheBios) {
  ConsoleMachine m;
  auto pc = m.Boot("");
  ASSERT_TRUE(pc);
  int row = -1, col = -1;
  pc->Run([&] {
    InitScreen();
    SetCursorPos(17, 40);
    // Read during the run, because HideCursor moves the cursor away again.
    row = pc->CursorRow();
    col = pc->CursorColumn();
    HideCursor();
  });
  EXPECT_EQ(row, 17);
  EXPECT_EQ(col, 40);
  // Hiding means placing the cursor on a row below the last one, 24.
  EXPECT_EQ(pc->CursorRow(), 81);
  EXPECT_EQ(pc->CursorColumn(), 32);
}

TEST(Screen, CoordinatesOffTheScreenTouchNothingElse) {
  // Cells outside 80 x 25 are dropped; they never land on the next row or
  // outside the 4000 bytes (the sanitizer build would see that).
  ConsoleMachine m;
  auto pc = RunOnPattern(m, [] {
    // Without clipping, columns 80-85 would land on columns 0-5 of row 1, the cells checked below.
    FillBox(0, 75, 0, 10, 7, 1);      // columns 75-85 of row 0
    FillBox(23, 0, 5, 0, 7, 1);       // rows 23-28 of column 0
    // Row 25 would begin at byte 4000, the first one past the screen.
    PutCell(25, 0, 'X', 7, 1);
    PutCell(-1, 3, 'X', 7, 1);
    DrawFrame(20, 70, 10, 20, 7, 1);
    // This box reaches to row 30 and column 90, so saving and restoring both have to skip the
    // cells outside.
    uint8_t* block = SaveBox(20, 70, 10, 20);
    ASSERT_NE(block, nullptr);
    RestoreBox(block);
    FarFree(block);
  });
  ASSERT_TRUE(pc);
  for (int c = 75; c < 80; ++c) EXPECT_EQ(pc->ScreenChar(0, c), ' ');
  for (int c = 0; c < 6; ++c) EXPECT_EQ(pc->ScreenChar(1, c), PatternChar(1, c));
  EXPECT_EQ(pc->ScreenChar(24, 0), ' ');
  EXPECT_EQ(pc->ScreenChar(20, 70), 201);
  // The frame's bottom row would be 30, so row 24 shows a side piece and not the corner 200.
  EXPECT_EQ(pc->ScreenChar(24, 70), 186);
}

}  // namespace
