// The DOS run time's bounded formatting (rescue/platform/dos/rt/format.cpp),
// compiled for the host from the same source: every conversion the programs
// use, truncation at every size, and unknown conversions that take nothing.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "rt/format.h"

namespace {

std::string Format(size_t size, const char* format, ...) {
  char out[256];
  memset(out, '#', sizeof out);
  va_list args;
  va_start(args, format);
  int n = RtVFormat(out, size, format, args);
  va_end(args);
  EXPECT_EQ(out[size < sizeof out ? size : sizeof out - 1], size < sizeof out ? '#' : out[255])
      << "nothing written past size";
  return std::to_string(n) + ":" + (size > 0 ? std::string(out) : std::string());
}

TEST(Format, EveryConversionTheProgramsUse) {
  EXPECT_EQ(Format(64, "%s", "WIN.INI"), "7:WIN.INI");
  EXPECT_EQ(Format(64, "%c:\\%s", 'C', "MSDOS.SYS"), "12:C:\\MSDOS.SYS");
  EXPECT_EQ(Format(64, "%d|%d|%d", 0, -42, 32767), "11:0|-42|32767");
  EXPECT_EQ(Format(64, "%ld", -2147483647L - 1), "11:-2147483648");
  EXPECT_EQ(Format(64, "%lu", 4294967295UL), "10:4294967295");
  EXPECT_EQ(Format(64, "%08lu.RFB", 1234UL), "12:00001234.RFB");
  EXPECT_EQ(Format(64, "%2d|%2d", 7, 123), "6: 7|123");
  EXPECT_EQ(Format(64, "%.*s%s", 3, "ABCDEF", "!"), "4:ABC!");
  EXPECT_EQ(Format(64, "%s%%-%2ds", "P", 9), "6:P%- 9s");
  EXPECT_EQ(Format(64, "100%%"), "4:100%");
  EXPECT_EQ(Format(64, "%-5s|%5s", "ab", "cd"), "11:ab   |   cd");
  EXPECT_EQ(Format(64, "%u", 65535u), "5:65535");
  EXPECT_EQ(Format(64, "%-4d|%04d|%.3d", 5, -5, 7), "13:5   |-005|007");
  EXPECT_EQ(Format(64, "%*s|%-*d", 4, "x", 3, 1), "8:   x|1  ");
  EXPECT_EQ(Format(64, "%*s|", -3, "x"), "4:x  |");
  EXPECT_EQ(Format(64, "%s", static_cast<const char*>(nullptr)), "6:(null)");
  EXPECT_EQ(Format(64, "%3c|", 'z'), "4:  z|");
}

TEST(Format, TruncatesAtEverySizeAndCountsTheWholeText) {
  const std::string whole = "C:\\WINDOWS\\SYSTEM.INI 42";
  for (size_t size = 0; size <= whole.size() + 2; ++size) {
    SCOPED_TRACE(size);
    std::string expected = std::to_string(whole.size()) + ":";
    if (size > 0) expected += whole.substr(0, size - 1);
    EXPECT_EQ(Format(size, "%c:\\%s\\%s %d", 'C', "WINDOWS", "SYSTEM.INI", 42), expected);
  }
}

TEST(Format, UnknownConversionsPrintNothingAndTakeNoArgument) {
  // After each unknown one the next known conversion still gets its own
  // argument: the unknown one read none.
  EXPECT_EQ(Format(64, "%x%s", "next"), "4:next");
  EXPECT_EQ(Format(64, "a%pb%dc", 5), "4:ab5c");
  EXPECT_EQ(Format(64, "%ls%s", "ok"), "2:ok");
  EXPECT_EQ(Format(64, "%hd%s", "ok"), "2:ok");
  EXPECT_EQ(Format(64, "%lld%s", "ok"), "2:ok");
  EXPECT_EQ(Format(64, "%*x%s", "ok"), "2:ok") << "a * of an unknown conversion takes nothing";
  EXPECT_EQ(Format(64, "%5.2f%d", 9), "1:9");
  EXPECT_EQ(Format(64, "end%"), "3:end");
  EXPECT_EQ(Format(64, "end%-08"), "3:end");
}

}  // namespace
