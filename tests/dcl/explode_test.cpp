// The explode decoder on hand-made streams: each case is built bit by bit
// from the format's codes so that it shows one rule (the end code, a copy
// reaching too far back, a stream cut short, a bad header byte).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dcl/explode_harness.h"
#include "mkmachine/implode.h"
#include "platform/dcl/explode.h"

namespace {

using dcltest::Bits;
using dcltest::Expand;
using dcltest::Expanded;

const std::string kAiai("\x00\x04\x82\x24\x25\x8F\x80\x7F", 8);

// The codes these cases need, in the order the bits are sent.
const char* kLength2 = "101";
const char* kLength3 = "11";
const char* kDistanceHigh0 = "11";

// Binary mode: literal flag and 8 plain bits.
void Literal(Bits& b, uint8_t value) {
  b.Code("0");
  b.Put(value, 8);
}
void End(Bits& b) {
  b.Code("1");
  b.Code("0000000");  // length symbol 15: 264 + 8 extra bits
  b.Put(255, 8);      // 519: the end code
}

// Binary literals, then one copy with distance code 0 (high bits 0) and the
// given low distance bits, then the end code.
std::string LiteralsThenCopy(uint8_t dictionaryBits, const char* literals,
                             const char* lengthCode, uint32_t low, int lowBits) {
  Bits b(0, dictionaryBits);
  for (const char* c = literals; *c != 0; ++c) Literal(b, static_cast<uint8_t>(*c));
  b.Code("1");
  b.Code(lengthCode);
  b.Code(kDistanceHigh0);
  b.Put(low, lowBits);  // distance = low + 1
  End(b);
  return b.bytes;
}

struct Case {
  const char* name;
  std::string stream;
  uint16_t result;
  std::string output;
};

std::vector<Case> HandCases() {
  std::vector<Case> cases;
  cases.push_back({"aiai sample: two literals, copy 11 from 2 back", kAiai,
                   EXPLODE_OK, "AIAIAIAIAIAIA"});
  cases.push_back({"empty input with the encoder's trailing 00",
                   std::string("\x00\x06\x01\xFF\x00", 5), EXPLODE_OK, ""});
  cases.push_back({"empty input, coded literals, no trailing byte",
                   std::string("\x01\x05\x01\xFF", 4), EXPLODE_OK, ""});
  cases.push_back({"bytes after the end code are ignored", kAiai + "junk!",
                   EXPLODE_OK, "AIAIAIAIAIAIA"});
  cases.push_back({"no input at all", "", EXPLODE_TRUNCATED, ""});
  cases.push_back({"header cut after the mode byte", std::string("\x00", 1),
                   EXPLODE_TRUNCATED, ""});
  cases.push_back({"header without any token", std::string("\x00\x06", 2),
                   EXPLODE_TRUNCATED, ""});
  cases.push_back({"literal mode 2", std::string("\x02\x04\x01\xFF", 4),
                   EXPLODE_BAD_HEADER, ""});
  cases.push_back({"literal mode FF alone", std::string("\xFF", 1),
                   EXPLODE_BAD_HEADER, ""});
  cases.push_back({"dictionary 3 (512 bytes)", std::string("\x00\x03\x01\xFF", 4),
                   EXPLODE_BAD_HEADER, ""});
  cases.push_back({"dictionary 7 (8192 bytes)", std::string("\x01\x07\x01\xFF", 4),
                   EXPLODE_BAD_HEADER, ""});
  cases.push_back({"dictionary 0", std::string("\x00\x00\x01\xFF", 4),
                   EXPLODE_BAD_HEADER, ""});
  cases.push_back({"copy from 1 back with nothing written",
                   LiteralsThenCopy(4, "", kLength3, 0, 4), EXPLODE_BAD_DISTANCE, ""});
  cases.push_back({"copy from 2 back with one byte written",
                   LiteralsThenCopy(4, "A", kLength3, 1, 4), EXPLODE_BAD_DISTANCE, "A"});
  // Bytes after the end code keep a whole token's bits in the bit buffer,
  // where a short copy takes its one-lookup path.
  cases.push_back({"copy from 2 back with one byte written, more bits behind",
                   LiteralsThenCopy(4, "A", kLength3, 1, 4) + "\xFF\xFF\xFF\xFF\xFF",
                   EXPLODE_BAD_DISTANCE, "A"});
  cases.push_back({"copy from 1 back with one byte written",
                   LiteralsThenCopy(4, "A", kLength3, 0, 4), EXPLODE_OK, "AAAA"});
  // A copy of length 2 has two low distance bits, any other the dictionary's.
  cases.push_back({"length 2 takes two low distance bits",
                   LiteralsThenCopy(6, "xy", kLength2, 1, 2), EXPLODE_OK, "xyxy"});
  cases.push_back({"length 3 takes the dictionary's low bits",
                   LiteralsThenCopy(6, "xy", kLength3, 1, 6), EXPLODE_OK, "xyxyx"});
  {
    Bits b(1, 4);
    b.Code("0");
    b.Code("1111");  // blank: the only 4-bit literal code, inverted 0000
    End(b);
    cases.push_back({"coded literal blank", b.bytes, EXPLODE_OK, " "});
  }
  return cases;
}

TEST(ExplodeHandStreams, EachCaseGivesItsResultAndOutput) {
  for (const Case& c : HandCases()) {
    SCOPED_TRACE(c.name);
    Expanded e = Expand(c.stream);
    EXPECT_EQ(e.result, c.result);
    EXPECT_EQ(e.output, c.output);
    // The same with the input handed over one byte per read.
    Expanded slow = Expand(c.stream, 1);
    EXPECT_EQ(slow.result, c.result);
    EXPECT_EQ(slow.output, c.output);
  }
}

TEST(ExplodeHandStreams, EveryCutOfTheSampleIsTruncatedAndAPrefix) {
  const std::string original = "AIAIAIAIAIAIA";
  for (size_t n = 2; n < kAiai.size(); ++n) {
    SCOPED_TRACE(n);
    Expanded e = Expand(kAiai.substr(0, n));
    EXPECT_EQ(e.result, EXPLODE_TRUNCATED);
    EXPECT_EQ(original.compare(0, e.output.size(), e.output), 0) << e.output;
  }
}

// Far more output than the window holds: one literal, then copies of the
// longest length from 1 back, so the dictionary moves many times.
TEST(ExplodeHandStreams, LongRunPassesThroughTheWindow) {
  Bits b(0, 6);
  Literal(b, 'z');
  const int copies = 4000;
  for (int i = 0; i < copies; ++i) {
    b.Code("1");
    b.Code("0000000");  // 264 + 8 extra bits
    b.Put(254, 8);      // 518
    b.Code(kDistanceHigh0);
    b.Put(0, 6);
  }
  End(b);
  for (size_t chunk : {size_t(65535), size_t(3)}) {
    Expanded e = Expand(b.bytes, chunk);
    ASSERT_EQ(e.result, EXPLODE_OK);
    ASSERT_EQ(e.output.size(), 1u + 518u * copies);
    EXPECT_EQ(e.output.find_first_not_of('z'), std::string::npos);
  }
}

// One symbol of the encoder's fixed codes, as its bits are sent: inverted,
// the top bit first.
void Symbol(Bits& b, const mkmachine::ImplodeCode& code) {
  for (int i = code.length - 1; i >= 0; --i) b.Put(((code.bits >> i) & 1) ^ 1, 1);
}

// Every copy length up to 80 from every distance symbol, with the low
// distance bits all clear and all set, behind 4 KiB of literals: the
// decoder takes short copies from nearby in one lookup and every other copy
// in two, and both must agree with a copy made byte by byte. Each copy
// comes with the literal before it, as in tables of records.
TEST(ExplodeHandStreams, EveryShortCopyFromEveryDistanceCode) {
  const mkmachine::ImplodeCode* lengthCodes = mkmachine::ImplodeLengthCodes();
  const mkmachine::ImplodeCode* distanceCodes = mkmachine::ImplodeDistanceCodes();
  for (uint8_t dictionaryBits : {4, 5, 6}) {
    SCOPED_TRACE(static_cast<int>(dictionaryBits));
    Bits b(0, dictionaryBits);
    std::string expected;
    uint32_t state = 7;
    auto literal = [&] {
      state = state * 1664525u + 1013904223u;
      const uint8_t value = static_cast<uint8_t>(state >> 24);
      Literal(b, value);
      expected += static_cast<char>(value);
    };
    for (int i = 0; i < 4096; ++i) literal();
    for (unsigned length = 2; length <= 80; ++length) {
      int symbol = 0;
      while (length < mkmachine::kImplodeLengthBase[symbol] ||
             length >= mkmachine::kImplodeLengthBase[symbol] +
                           (1u << mkmachine::kImplodeLengthExtra[symbol]))
        ++symbol;
      const int lowBits = length == 2 ? 2 : dictionaryBits;
      for (int high = 0; high < 64; ++high) {
        for (uint32_t low : {0u, (1u << lowBits) - 1}) {
          literal();
          b.Code("1");
          Symbol(b, lengthCodes[symbol]);
          b.Put(length - mkmachine::kImplodeLengthBase[symbol],
                mkmachine::kImplodeLengthExtra[symbol]);
          Symbol(b, distanceCodes[high]);
          b.Put(low, lowBits);
          const size_t distance = (static_cast<size_t>(high) << lowBits | low) + 1;
          for (unsigned i = 0; i < length; ++i) expected += expected[expected.size() - distance];
        }
      }
    }
    End(b);
    for (size_t chunk : {size_t(65535), size_t(5)}) {
      Expanded e = Expand(b.bytes, chunk);
      EXPECT_EQ(e.result, EXPLODE_OK);
      ASSERT_EQ(e.output.size(), expected.size());
      EXPECT_TRUE(e.output == expected);
    }
  }
}

TEST(ExplodeInterface, NullArgumentsAreRefused) {
  std::vector<uint8_t> work(EXPLODE_WORK_AREA_SIZE);
  EXPECT_EQ(explode(nullptr, dcltest::WriteToString, work.data()),
            EXPLODE_BAD_ARGUMENTS);
  EXPECT_EQ(explode(dcltest::ReadFromString, nullptr, work.data()),
            EXPLODE_BAD_ARGUMENTS);
  EXPECT_EQ(explode(dcltest::ReadFromString, dcltest::WriteToString, nullptr),
            EXPLODE_BAD_ARGUMENTS);
}

// The decoder keeps to its work area wherever it starts: guard bytes on
// both sides stay as they were, for every alignment of the area.
TEST(ExplodeInterface, StaysInsideAnUnalignedWorkArea) {
  Bits b(0, 6);
  for (int i = 0; i < 300; ++i) Literal(b, static_cast<uint8_t>(i * 7));
  for (int i = 0; i < 200; ++i) {
    b.Code("1");
    b.Code("0000000");
    b.Put(254, 8);
    b.Code(kDistanceHigh0);
    b.Put(5, 6);
  }
  End(b);
  const std::string reference = Expand(b.bytes).output;
  for (size_t offset = 0; offset < 8; ++offset) {
    SCOPED_TRACE(offset);
    std::vector<uint8_t> block(64 + offset + EXPLODE_WORK_AREA_SIZE + 64, 0xA5);
    uint8_t* work = block.data() + 64 + offset;
    Expanded e = Expand(b.bytes, 65535, work);
    EXPECT_EQ(e.result, EXPLODE_OK);
    EXPECT_EQ(e.output, reference);
    for (size_t i = 0; i < 64 + offset; ++i) ASSERT_EQ(block[i], 0xA5) << i;
    for (size_t i = 64 + offset + EXPLODE_WORK_AREA_SIZE; i < block.size(); ++i) {
      ASSERT_EQ(block[i], 0xA5) << i;
    }
  }
}

// A read callback that claims more than it was asked for is held to the
// size it was given.
TEST(ExplodeInterface, ReadAnswerLargerThanAskedIsCut) {
  dcltest::overstateReads = true;
  Expanded e = Expand(kAiai);
  dcltest::overstateReads = false;
  EXPECT_EQ(e.result, EXPLODE_OK);
  EXPECT_EQ(e.output, "AIAIAIAIAIAIA");
}

// A stream that the first read brings in whole is not asked for more: the
// decoder reads only for a token that needs bits it does not have, so it
// stops at the end code with what it has (and never sees what follows).
TEST(ExplodeInterface, AStreamThatComesInOneReadIsReadOnce) {
  Bits copies(0, 4);
  Literal(copies, 'x');
  for (int i = 0; i < 20; ++i) {
    copies.Code("1");
    copies.Code(kLength3);
    copies.Code(kDistanceHigh0);
    copies.Put(0, 4);
  }
  End(copies);
  const struct {
    const char* name;
    std::string stream;
    std::string output;
  } kCases[] = {
      {"the 8-byte sample", kAiai, "AIAIAIAIAIAIA"},
      {"the sample and what follows it", kAiai + std::string(100, '\x55'), "AIAIAIAIAIAIA"},
      {"copies that end near the last bits", copies.bytes, std::string(61, 'x')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Expanded e = Expand(c.stream);
    EXPECT_EQ(e.result, EXPLODE_OK);
    EXPECT_EQ(e.output, c.output);
    EXPECT_EQ(dcltest::reads, 1);
  }
}

}  // namespace
