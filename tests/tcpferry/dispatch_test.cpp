// The dispatch's rules for every call, in process: the server's handlers
// against the call table, the reply fetch's item-name parse and the copied
// and in-place request rules.
#include <gtest/gtest.h>

#include <cstring>

#include "tcpferry/relay.h"

namespace tcpferry_test {
namespace {

// Walks the call table and compares it with the handler array by index. A handler and a result
// kind must each exist exactly when the request kind is not kNotRelayed.
TEST(CallTable, AHandlerForEveryRelayedCallAndNoOther) {
  for (const call::Entry& entry : call::kTable) {
    SCOPED_TRACE(entry.name);
    const bool relayed = entry.request != call::Request::kNotRelayed;
    EXPECT_EQ(CallTable[entry.index] != nullptr, relayed);
    EXPECT_EQ(entry.result != call::Result::kNone, relayed);
  }
}

TEST(ItemHandleParse, ReadsAsStrtolBase16ClampedTo32Bits) {
  struct Case {
    const char* text;
    int32_t value;
  };
  // The same digits fall on different sides of the range by sign: 80000000h is one more than
  // INT32_MAX and clamps, while -80000000h is exactly INT32_MIN and fits.
  const Case cases[] = {
      {"1A2C", 0x1A2C},
      {"1a2c", 0x1A2C},
      {"0x1A2C", 0x1A2C},
      {"0X1a2c", 0x1A2C},
      {" \t\n+1A2C", 0x1A2C},
      {"1A2Cxyz", 0x1A2C},
      {"-1", -1},
      {"-0x10", -16},
      {"7FFFFFFF", INT32_MAX},
      {"80000000", INT32_MAX},          // past the range: clamped, not wrapped
      {"FFFFFFFF", INT32_MAX},
      {"123456789ABCDEF", INT32_MAX},
      {"-80000000", INT32_MIN},
      {"-80000001", INT32_MIN},
      {"-FFFFFFFFFFFF", INT32_MIN},
      {"0x", 0},                        // "0" then "x" ends the number
      {"0xg", 0},
      {"x1", 0},
      {"", 0},
      {"+", 0},
      {"- 1", 0},
      {"00000000000000000000000000000000000000001", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseItemHandle(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(CopiedRequest, ShortRequestsAreZeroFilled) {
  uint8_t data[30];
  // The source bytes run from A0h to BDh, so a copied byte, a zero-filled one and an untouched EEh
  // in the block can be told apart.
  for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
  // A length of 10 copies bytes 0 to 9 and zeroes 10 to 23; 30 exceeds the 24-byte block, which
  // then holds just the first 24.
  for (uint32_t cbData : {0u, 1u, 10u, 24u, 30u}) {
    SCOPED_TRACE(cbData);
    win16::COPYDATASTRUCT request{0, cbData, data};
    uint8_t block[24];
    std::memset(block, 0xEE, sizeof block);
    CopyRequest(&request, block, sizeof block);
    for (uint32_t i = 0; i < sizeof block; ++i) {
      EXPECT_EQ(block[i], i < cbData ? data[i] : 0) << "byte " << i;
    }
  }
}

TEST(InPlaceRequest, MustReachTheEndOfItsFields) {
  uint8_t data[12] = {};
  win16::COPYDATASTRUCT request{0, 11, data};
  EXPECT_EQ(RequestReaches(&request, 12), 0);
  EXPECT_EQ(win16::WSAGetLastError(), win16::WSAEFAULT);
  // Cleared so that the next check shows a long enough request leaves the last error alone.
  win16::WSASetLastError(0);
  EXPECT_EQ(RequestReaches(&request, 11), 1);
  EXPECT_EQ(win16::WSAGetLastError(), 0);
  // A stated length of 100 does not count when the data pointer is null.
  win16::COPYDATASTRUCT none{0, 100, nullptr};
  EXPECT_EQ(RequestReaches(&none, 4), 0);
}

}  // namespace
}  // namespace tcpferry_test
