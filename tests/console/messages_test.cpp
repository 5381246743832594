// The catalogue lookup on real message files of a virtual machine, and the
// bounded formatter that every catalogue format goes through.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/messages.h"
#include "console/progress.h"
#include "support/console_support.h"
#include "base/state.h"

using console_test::ConsoleMachine;

namespace {

// ------------------------------------------------------------ LoadMessage

// The lookup file: the entry of 10 stands before the entry of 1; a section
// of another name comes first and holds the same id; a later section ends
// [Strings].
const char* kLookupFile =
    "[Other]\r\n"
    "4=from the wrong section\r\n"
    "[Strings]\r\n"
    "10=ten\r\n"
    "1=one\r\n"
    "0=\r\n"
    "20=a\\0b\r\n"
    "21=list\\0\r\n"
    "22=C:\\WINDOWS\\SYSTEM\\VMM32\r\n"
    "23=x=y =z \r\n"
    "24 has no equals sign\r\n"
    "25=lone line feed\n"
    "26=\\\\0 and \\n stay\r\n"
    "27=Two\\0Answers\\0\r\n"
    "[Later]\r\n"
    "3=after the section\r\n";

struct LoadCase {
  int16_t id;
  int16_t result;
  std::string text;  // the bytes up to the final terminator
  const char* fault;
};

TEST(LoadMessage, TakesTheTextOfTheFirstMatchingLine) {
  const LoadCase cases[] = {
      {1, 1, "ten", "ids are matched as prefixes: 10 stands first"},
      {10, 1, "ten", "own entry"},
      {0, 1, "", "entry 0 with an empty text"},
      {20, 1, std::string("a\0b", 3), "\\0 between two letters is one NUL"},
      {21, 1, std::string("list\0", 5), "\\0 at the end makes a one-answer list"},
      {22, 1, "C:\\WINDOWS\\SYSTEM\\VMM32", "a DOS path comes out unchanged"},
      {23, 1, "x=y =z ", "first = splits; later = and trailing blank are text"},
      {24, 0, "", "a line without = is not an entry"},
      {25, 1, "lone line feed", "a lone LF ends the line"},
      {26, 1, std::string("\\\0 and \\n stay", 14), "only backslash-zero is an escape"},
      {4, 0, "", "an id only in another section is not found"},
      {3, 0, "", "the next header ends the section"},
      {99, 0, "", "a missing id"},
  };
  ConsoleMachine m(kLookupFile);
  auto pc = m.Boot("");
  ASSERT_TRUE(pc);
  pc->Run([&] {
    for (const LoadCase& c : cases) {
      SCOPED_TRACE(c.fault);
      EXPECT_EQ(LoadMessage(c.id), c.result);
      if (c.result == 1) {
        EXPECT_EQ(std::string(MessageText, c.text.size()), c.text);
        EXPECT_EQ(MessageText[c.text.size()], '\0');
      } else if (c.id != 24) {
        // The buffer is cleared; a line without "=" leaves its raw text.
        EXPECT_EQ(MessageText[0], '\0');
      }
    }
  });
}

TEST(LoadMessage, ListLeavesAnswersClosedByAnEmptyString) {
  ConsoleMachine m(kLookupFile);
  auto pc = m.Boot("");
  ASSERT_TRUE(pc);
  pc->Run([&] {
    ASSERT_EQ(LoadMessage(27), 1);
    EXPECT_EQ(std::string(MessageText, 13), std::string("Two\0Answers\0\0", 13));
    // Two loads in a row: only the second text remains.
    ASSERT_EQ(LoadMessage(1), 1);
    EXPECT_EQ(std::string(MessageText, 4), std::string("ten\0", 4));
    // The raw line "10=ten\r\n" leaves its rest behind the text; past it,
    // nothing of the longer first line.
    EXPECT_EQ(std::string(MessageText + 8, 10), std::string(10, '\0'));
  });
}

TEST(LoadMessage, LongLineIsCutInsideTheBuffer) {
  std::string file = "[Strings]\r\n7=" + std::string(300, 'x') + "\r\n";
  ConsoleMachine m(file);
  auto pc = m.Boot("");
  ASSERT_TRUE(pc);
  pc->Run([&] {
    ASSERT_EQ(LoadMessage(7), 1);
    // 259 characters of the line: "7=" and 257 of the text.
    EXPECT_EQ(strlen(MessageText), 257u);
    EXPECT_EQ(MessageText[sizeof MessageText - 1], '\0');
  });
}

TEST(LoadMessage, MissingFileFailsWithTheOpenFailedLine) {
  ConsoleMachine m("");  // no message file at all
  auto pc = m.Boot("");
  ASSERT_TRUE(pc);
  int16_t result = -1;
  pc->Run([&] { result = LoadMessage(0); });
  EXPECT_EQ(result, 0);
  EXPECT_NE(pc->Stderr().find("open failed "), std::string::npos) << pc->Stderr();
}

// ---------------------------------------------------------- FormatMessage

struct FormatCase {
  const char* format;
  std::string expected;
  const char* fault;
};

TEST(FormatMessage, KnowsOnlyTheProgramsConversions) {
  const MessageArg two[] = {TextArg("C:\\IO.SYS"), TextArg("A:\\IO.SYS")};
  const FormatCase cases[] = {
      {"Copying %s to %s", "Copying C:\\IO.SYS to A:\\IO.SYS", "two texts in order"},
      {"%s\\%s", "C:\\IO.SYS\\A:\\IO.SYS", "backslash before % is plain text"},
      {"[%-12s]", "[C:\\IO.SYS   ]", "left-justified width"},
      {"[%12s]", "[   C:\\IO.SYS]", "right-justified width"},
      {"[%3s]", "[C:\\IO.SYS]", "a width below the length cuts nothing"},
      {"100%%", "100%", "%% is one percent sign"},
      {"%s %s %s %s", "C:\\IO.SYS A:\\IO.SYS  ", "conversions beyond the arguments are empty"},
      {"[%-5s|%5s]", "[C:\\IO.SYS|A:\\IO.SYS]", "widths apply per conversion"},
      {"%d", "", "a number conversion given a text argument is empty"},
      {"50% off %x %n %p", "50% off %x %n %p", "unknown conversions stay as text"},
      {"end %", "end %", "a lone % at the end"},
      {"[%- 12s|% 3s]", "[C:\\IO.SYS   |A:\\IO.SYS]", "the blank flag the prompt's format holds"},
      {"%- %", "%- %", "flags before %% are no conversion"},
      {"%-", "%-", "an unfinished conversion"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.fault);
    char out[80];
    uint16_t n = FormatMessage(out, sizeof out, c.format, two, 2);
    EXPECT_EQ(std::string(out), c.expected);
    EXPECT_EQ(n, c.expected.size());
  }
}

TEST(FormatMessage, NumbersAndCharactersTakeTheirTextArgumentAndStayEmpty) {
  const MessageArg args[] = {TextArg("one"), TextArg("two"), TextArg("three")};
  char out[40];
  FormatMessage(out, sizeof out, "%d|%c|%-3d|%s", args, 3);
  EXPECT_EQ(std::string(out), "||   |") << "the text after them is the fourth, none";
  FormatMessage(out, sizeof out, "%c%s", args, 3);
  EXPECT_EQ(std::string(out), "two");
}

TEST(FormatMessage, NeverWritesPastItsBuffer) {
  // Guard bytes on both sides; a long argument, a huge width and a format
  // that repeats conversions must all stop inside the buffer.
  const MessageArg arg[] = {TextArg("ABCDEFGHIJKLMNOPQRSTUVWXYZ")};
  const char* formats[] = {"%s%s%s%s", "%99999999999s", "%-300s!", "xxxxxxxxxxxxxxxxxxxxxxxx"};
  for (const char* format : formats) {
    SCOPED_TRACE(format);
    char buffer[32];
    memset(buffer, '#', sizeof buffer);
    uint16_t n = FormatMessage(buffer + 8, 16, format, arg, 1);
    EXPECT_EQ(n, 15);
    EXPECT_EQ(buffer[8 + 15], '\0');
    for (int k = 0; k < 8; ++k) EXPECT_EQ(buffer[k], '#');
    for (int k = 24; k < 32; ++k) EXPECT_EQ(buffer[k], '#');
  }
  char one = '#';
  EXPECT_EQ(FormatMessage(&one, 1, "%s", arg, 1), 0);
  EXPECT_EQ(one, '\0');
  EXPECT_EQ(FormatMessage(&one, 0, "%s", arg, 1), 0);
}

TEST(FormatMessage, MissingArgumentsAndNullTextsAreEmpty) {
  char out[40];
  FormatMessage(out, sizeof out, "<%s|%d|%c|%4s>", nullptr, 3);
  EXPECT_EQ(std::string(out), "<|||    >");
  const MessageArg none[] = {TextArg(nullptr)};
  FormatMessage(out, sizeof out, "<%s>", none, 1);
  EXPECT_EQ(std::string(out), "<>");
  FormatMessage(out, sizeof out, nullptr, none, 1);
  EXPECT_EQ(std::string(out), "");
}

TEST(FormatStatus, FormatsIntoStatusTextEvenFromItself) {
  FormatStatus("Checking %s", "C:\\WINDOWS\\WIN.COM");
  EXPECT_STREQ(StatusText, "Checking C:\\WINDOWS\\WIN.COM");
  FormatStatus("Copying %s to %s", "A:\\IO.SYS", "C:\\IO.SYS");
  EXPECT_STREQ(StatusText, "Copying A:\\IO.SYS to C:\\IO.SYS");
  // One argument given: a second "%s" of a damaged format stays empty.
  FormatStatus("%s and %s", "one");
  EXPECT_STREQ(StatusText, "one and ");
  // The status text itself as the argument and as the format.
  FormatStatus("[%s]", StatusText);
  EXPECT_STREQ(StatusText, "[one and ]");
  strcpy(StatusText, "<%s>");
  FormatStatus(StatusText, "x");
  EXPECT_STREQ(StatusText, "<x>");
  // A long path is cut to the 259 characters the buffer holds.
  std::string longPath(400, 'p');
  FormatStatus("Checking %s", longPath.c_str());
  EXPECT_EQ(strlen(StatusText), 259u);
}

}  // namespace
