// The raw line reader and writer on real files of a temporary machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/line_reader.h"
#include "platform/pc.h"
#include "support/temp_machine.h"

namespace {

// The whole content of a DOS file, read with ReadLine: every piece it
// delivers, in order.
std::vector<std::string> ReadPieces(const char* path) {
  std::vector<std::string> pieces;
  int16_t handle = -1;
  // A file that cannot be opened gives no pieces, just as an empty one does.
  if (DosOpen(path, OPEN_READ, &handle) != DOSERR_OK) return pieces;
  // 260 characters and the terminating zero.
  char line[261];
  LineReader lines;
  StartLineReader(&lines, handle);
  while (ReadLine(line, 260, &lines)) pieces.push_back(line);
  // The reader only uses the handle; closing it stays with the code that opened it.
  DosClose(handle);
  return pieces;
}

TEST(ReadLine, DeliversRawLinesLongLinesInPiecesAndALastLineWithoutFeed) {
  TempMachine m;
  std::string longLine = std::string(300, 'L') + "\n";
  m.WriteFile("C:\\LINES.TXT", "first\r\n" + longLine + "\n" + "last");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  std::vector<std::string> pieces;
  pc->Run([&] { pieces = ReadPieces("C:\\LINES.TXT"); });
  // Line ends are kept as they stand in the file. The long line has 301 characters with its feed:
  // a piece of 260, then 40 letters and the feed.
  std::vector<std::string> expected = {"first\r\n", std::string(260, 'L'),
                                       std::string(40, 'L') + "\n", "\n", "last"};
  EXPECT_EQ(pieces, expected);
}

// Lines of every length, across the reader's buffer and the piece limit:
// the pieces are the lines cut every 260 characters.
TEST(ReadLine, LinesAcrossTheBuffer) {
  TempMachine m;
  std::string content;
  std::vector<std::string> expected;
  for (int i = 0; i < 120; ++i) {
    // The lengths jump about below 700: i = 7 gives 259 letters, which with the feed make exactly
    // one full piece, and i = 19 gives 703 % 700 = 3.
    std::string line(static_cast<size_t>((i * 37) % 700), char('a' + i % 26));
    line += i % 3 == 0 ? "\r\n" : "\n";
    content += line;
    for (size_t at = 0; at < line.size(); at += 260) expected.push_back(line.substr(at, 260));
  }
  content += "tail";
  expected.push_back("tail");
  m.WriteFile("C:\\MANY.TXT", content);
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  std::vector<std::string> pieces;
  pc->Run([&] { pieces = ReadPieces("C:\\MANY.TXT"); });
  EXPECT_EQ(pieces, expected);
}

TEST(ReadLine, EmptyFileGivesNullAndAnEmptyBuffer) {
  TempMachine m;
  m.WriteFile("C:\\EMPTY.TXT", "");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  // A non-null start value, never dereferenced, so that null can only come from ReadLine.
  char* result = reinterpret_cast<char*>(1);
  char line[261] = "junk";
  pc->Run([&] {
    int16_t handle = -1;
    // Inside the lambda a failed ASSERT leaves only the lambda; the start values then make the
    // checks after the run fail too.
    ASSERT_EQ(DosOpen("C:\\EMPTY.TXT", OPEN_READ, &handle), DOSERR_OK);
    LineReader lines;
    StartLineReader(&lines, handle);
    result = ReadLine(line, 260, &lines);
    DosClose(handle);
  });
  EXPECT_EQ(result, nullptr);
  EXPECT_STREQ(line, "");
}

TEST(WriteText, StopsAtAFullDisk) {
  TempMachine m;
  m.Drive('C', "c", "free=512, cluster=512");
  // 505 of the 512 free bytes, which leaves room for 7.
  std::string head(505, 'x');
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    int16_t handle = -1;
    ASSERT_EQ(DosCreate("C:\\OUT.TXT", ATTR_NORMAL, &handle), DOSERR_OK);
    EXPECT_NE(WriteText(head.c_str(), handle), 0);
    // Only 7 of the 10 characters fit. The call reports 0, but the part that was written stays in
    // the file.
    EXPECT_EQ(WriteText("0123456789", handle), 0);
    EXPECT_EQ(WriteText("abc", handle), 0);
    DosClose(handle);
  });
  EXPECT_EQ(m.ReadFile("C:\\OUT.TXT"), head + "0123456");
}

}  // namespace
