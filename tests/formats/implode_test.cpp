// The implode encoder: exact streams for the worked sample and the empty
// input, well-formed fixed codes, and round trips through our explode for
// both literal modes and all three dictionary sizes; the vectors made by
// node-pkware (tests/data/implode) expand to their inputs, and our streams
// of the same inputs expand to the same bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mkmachine/implode.h"
#include "formats/explode_string.h"
#include "support/vpc_host_files.h"

using mkmachine::Implode;
using mkmachine::ImplodeLiterals;
using formats_test::Expanded;
using formats_test::Explode;

namespace {

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[uint8_t(c) >> 4];
    out += digits[uint8_t(c) & 15];
  }
  return out;
}

std::string Random(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    c = char(seed);
  }
  return out;
}

std::string VectorDir() {
  const char* root = std::getenv("PROJECT_SOURCE_DIR");
  return std::string(root ? root : ".") + "/tests/data/implode";
}

using vpc_test::ReadHost;

const uint16_t kDictionaries[] = {1024, 2048, 4096};
const ImplodeLiterals kModes[] = {ImplodeLiterals::Binary, ImplodeLiterals::Ascii};

}  // namespace

TEST(Implode, WorkedSampleIsTheKnownStream) {
  // 'A' and 'I' as literals, a copy of 11 from 2 back, the end code.
  EXPECT_EQ(Hex(Implode("AIAIAIAIAIAIA", ImplodeLiterals::Binary, 1024)),
            "00 04 82 24 25 8F 80 7F");
}

TEST(Implode, EmptyInputIsHeaderEndCodeAndPad) {
  // The end code on a byte boundary is 01 FF, then the 00 byte the library
  // writes after it.
  EXPECT_EQ(Hex(Implode("", ImplodeLiterals::Binary, 1024)), "00 04 01 FF 00");
  EXPECT_EQ(Hex(Implode("", ImplodeLiterals::Ascii, 4096)), "01 06 01 FF 00");
}

TEST(Implode, HeaderNamesModeAndDictionary) {
  for (ImplodeLiterals mode : kModes)
    for (uint16_t dict : kDictionaries) {
      std::string s = Implode("header", mode, dict);
      EXPECT_EQ(uint8_t(s[0]), uint8_t(mode));
      EXPECT_EQ(uint8_t(s[1]), dict == 1024 ? 4 : dict == 2048 ? 5 : 6);
    }
  for (uint16_t bad : {0, 512, 1000, 8192})
    EXPECT_THROW(Implode("x", ImplodeLiterals::Binary, bad), std::invalid_argument) << bad;
}

// A typo in a compact table would give a code that is not a complete
// prefix code: the lengths must fill the code space exactly once.
TEST(Implode, FixedCodesAreCompletePrefixCodes) {
  struct Table {
    const char* name;
    const mkmachine::ImplodeCode* codes;
    int count;
  };
  for (Table t : {Table{"literals", mkmachine::ImplodeLiteralCodes(), 256},
                  Table{"lengths", mkmachine::ImplodeLengthCodes(), 16},
                  Table{"distances", mkmachine::ImplodeDistanceCodes(), 64}}) {
    double space = 0;
    for (int s = 0; s < t.count; ++s) {
      ASSERT_GE(t.codes[s].length, 1) << t.name << " " << s;
      ASSERT_LE(t.codes[s].length, 13) << t.name << " " << s;
      space += 1.0 / (1 << t.codes[s].length);
      for (int o = 0; o < s; ++o) {
        // No code is a prefix of another.
        const auto& a = t.codes[o];
        const auto& b = t.codes[s];
        int shorter = std::min(a.length, b.length);
        EXPECT_NE(a.bits >> (a.length - shorter), b.bits >> (b.length - shorter))
            << t.name << " " << o << " and " << s;
      }
    }
    EXPECT_DOUBLE_EQ(space, 1.0) << t.name;
  }
  EXPECT_EQ(mkmachine::ImplodeLengthCodes()[0].length, 2) << "length 3 has the shortest code";
}

TEST(Implode, RoundTripsForEveryModeAndDictionary) {
  struct Input {
    const char* what;
    std::string bytes;
  };
  std::string far;  // repeats exactly 1024, 2048 and 4096 bytes back
  std::string block = Random(4096, 99);
  far = block + block.substr(3072) + block.substr(2048) + block;
  std::string runs(2000, 'A');
  runs += std::string(519, 'B') + std::string(518, 'C') + std::string(517, 'D');
  std::string mixed;
  for (int i = 0; i < 4000; ++i) mixed += (i % 9 ? "SYSTEM.INI " : "\x01\xFF\x00\x80");
  const std::vector<Input> inputs = {
      {"empty", ""},
      {"one byte", "x"},
      {"two bytes", "xy"},
      {"every byte value", [] {
         std::string s;
         for (int i = 0; i < 256; ++i) s += char(i);
         return s + s;
       }()},
      {"runs around the longest copy", runs},
      {"far repeats", far},
      {"random 70000", Random(70000, 5)},
      {"text and bytes, 200 KB", [&] {
         std::string s;
         while (s.size() < 200000) s += mixed.substr(s.size() % 1000, 3000) + Random(50, uint32_t(s.size()));
         return s;
       }()},
  };
  for (const Input& in : inputs)
    for (ImplodeLiterals mode : kModes)
      for (uint16_t dict : kDictionaries) {
        std::string stream = Implode(in.bytes, mode, dict);
        Expanded back = Explode(stream);
        EXPECT_EQ(back.result, EXPLODE_OK) << in.what << " mode " << int(mode) << " dict " << dict;
        EXPECT_TRUE(back.output == in.bytes)
            << in.what << " mode " << int(mode) << " dict " << dict << ": " << back.output.size()
            << " of " << in.bytes.size() << " bytes came back";
      }
}

// A larger dictionary must actually be used: the far repeats compress
// better with it (an encoder that never reached far back would still be
// valid, but would not exercise the decoder's long distances).
TEST(Implode, LargerDictionaryReachesFurther) {
  std::string block = Random(3000, 3);
  std::string data = block + block;  // one repeat, 3000 bytes back
  size_t small = Implode(data, ImplodeLiterals::Binary, 2048).size();
  size_t large = Implode(data, ImplodeLiterals::Binary, 4096).size();
  EXPECT_LT(large, small / 2 + 200);
}

TEST(ImplodeVectors, IndependentStreamsExpandAndOursAgree) {
  namespace fs = std::filesystem;
  int vectors = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(VectorDir())) {
    if (entry.path().extension() != ".imploded") continue;
    ++vectors;
    std::string name = entry.path().stem().string();
    std::string input = ReadHost((fs::path(VectorDir()) / (name + ".in")).string());
    std::string theirs = ReadHost(entry.path().string());
    Expanded expanded = Explode(theirs);
    EXPECT_EQ(expanded.result, EXPLODE_OK) << name;
    EXPECT_TRUE(expanded.output == input) << name << ": node-pkware's stream";

    // The name says the mode and the dictionary: NAME-MODE-DICT.
    ImplodeLiterals mode = name.find("-ascii-") != std::string::npos ? ImplodeLiterals::Ascii
                                                                     : ImplodeLiterals::Binary;
    uint16_t dict = uint16_t(std::stoi(name.substr(name.rfind('-') + 1)));
    std::string ours = Implode(input, mode, dict);
    EXPECT_EQ(ours.substr(0, 2), theirs.substr(0, 2)) << name << ": the same header";
    Expanded back = Explode(ours);
    EXPECT_EQ(back.result, EXPLODE_OK) << name;
    EXPECT_TRUE(back.output == expanded.output) << name << ": our stream of the same input";
  }
  EXPECT_GE(vectors, 15) << "the vectors of " << VectorDir();
}
