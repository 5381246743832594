// wsprintf of the Win16 layer, in process: the formats the server uses, and
// a result that stays in its buffer.
#include <gtest/gtest.h>

#include <cstring>

#include "tcpferry/platform/win16.h"

namespace tcpferry_test {
namespace {

TEST(Wsprintf, FormatsAsWindowsAndStaysInItsBuffer) {
  struct Case {
    const char* expected;
    int16_t (*format)(char (&)[32]);
  };
  const Case cases[] = {
      {"TCPFERRY.DLL-1A2C", [](char (&b)[32]) { return win16::wsprintf(b, "TCPFERRY.DLL-%X", 0x1A2C); }},
      {"TCPFERRY.DLL-C4", [](char (&b)[32]) { return win16::wsprintf(b, "TCPFERRY.DLL-%X", 0xC4); }},
      {"00c4|  -12|-0012", [](char (&b)[32]) { return win16::wsprintf(b, "%04x|%5d|%05d", 0xC4, -12, -12); }},
      // Without "l" an argument is a 16-bit int.
      {"-1 65535 1234", [](char (&b)[32]) { return win16::wsprintf(b, "%d %u %X", 0xFFFF, 0xFFFF, 0x10001234); }},
      {"-2147483648 DEADBEEF", [](char (&b)[32]) { return win16::wsprintf(b, "%ld %lX", INT32_MIN, 0xDEADBEEFu); }},
      {"[ab   ][  abc]x%", [](char (&b)[32]) { return win16::wsprintf(b, "[%-5s][%5.3s]%c%%", "ab", "abcdef", 'x'); }},
      {"0x1f", [](char (&b)[32]) { return win16::wsprintf(b, "%#x", 0x1F); }},
      // Cut at the buffer, always terminated.
      {"0123456789012345678901234567890", [](char (&b)[32]) { return win16::wsprintf(b, "%s%s", "0123456789012345678901234", "5678901234"); }},
  };
  for (const Case& c : cases) {
    char buffer[32];
    std::memset(buffer, 'Z', sizeof buffer);
    int16_t stored = c.format(buffer);
    EXPECT_STREQ(buffer, c.expected);
    EXPECT_EQ(stored, static_cast<int16_t>(std::strlen(c.expected)));
  }
  char tiny[1];
  EXPECT_EQ(win16::wsprintf(tiny, "%s", "anything"), 0);
  EXPECT_EQ(tiny[0], '\0');
}

}  // namespace
}  // namespace tcpferry_test
