// The decoder against the project's encoder (tools/mkmachine): every
// literal mode and dictionary size, on inputs that reach the decoder's
// boundaries (empty, one byte, more than 64 KiB, more than the window,
// incompressible bytes, long runs), read in one piece and in small reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dcl/explode_harness.h"
#include "mkmachine/implode.h"
#include "platform/dcl/explode.h"

namespace {

using dcltest::Expand;
using dcltest::Expanded;
using mkmachine::Implode;
using mkmachine::ImplodeLiterals;

uint32_t NextRandom(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

// Words from a small vocabulary in CR LF lines: text that compresses.
std::string Text(size_t size) {
  static const char* const kWords[] = {
      "device",  "=",       "C:\\WINDOWS\\HIMEM.SYS", "[boot]", "shell",
      "Explorer.exe", "system.drv", "the",   "registry", "of",
      "SYSTEM.DAT", "0x27",   "; comment", "Windows",  "DOS=HIGH,UMB"};
  std::string text;
  uint32_t state = 17;
  while (text.size() < size) {
    text += kWords[NextRandom(&state) % 15];
    text += NextRandom(&state) % 7 == 0 ? "\r\n" : " ";
  }
  text.resize(size);
  return text;
}

std::string RandomBytes(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 4242;
  for (char& c : bytes) c = static_cast<char>(NextRandom(&state));
  return bytes;
}

// Every byte value, then runs of each, then copies at the greatest
// distances the dictionary allows.
std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  for (int i = 0; i < 256; ++i) bytes.append(i % 9 + 1, static_cast<char>(i));
  std::string block = RandomBytes(4096);
  bytes += block + block + block.substr(0, 1000);
  return bytes;
}

struct Input {
  const char* name;
  std::string data;
};

std::vector<Input> Inputs() {
  return {
      {"empty", ""},
      {"one byte", "Z"},
      {"one zero byte", std::string(1, '\0')},
      {"text of 100 KiB", Text(100 * 1024)},
      {"incompressible 70 KiB", RandomBytes(70 * 1024)},
      {"a run of 300 KiB", std::string(300 * 1024, '\x00')},
      {"every byte value and far copies", AllBytes()},
  };
}

struct Mode {
  ImplodeLiterals literals;
  uint16_t dictionary;
};

const Mode kModes[] = {
    {ImplodeLiterals::Binary, 1024}, {ImplodeLiterals::Binary, 2048},
    {ImplodeLiterals::Binary, 4096}, {ImplodeLiterals::Ascii, 1024},
    {ImplodeLiterals::Ascii, 2048},  {ImplodeLiterals::Ascii, 4096},
};

std::string ModeName(const Mode& m) {
  return std::string(m.literals == ImplodeLiterals::Ascii ? "ascii " : "binary ") +
         std::to_string(m.dictionary);
}

TEST(ExplodeRoundTrip, EveryModeAndDictionaryGivesTheInputBack) {
  const std::vector<Input> inputs = Inputs();
  for (const Mode& mode : kModes) {
    for (const Input& input : inputs) {
      SCOPED_TRACE(ModeName(mode) + ", " + input.name);
      const std::string stream = Implode(input.data, mode.literals, mode.dictionary);
      Expanded whole = Expand(stream);
      EXPECT_EQ(whole.result, EXPLODE_OK);
      EXPECT_TRUE(whole.output == input.data)
          << "output of " << whole.output.size() << " bytes differs";
      Expanded pieces = Expand(stream, 5);
      EXPECT_EQ(pieces.result, EXPLODE_OK);
      EXPECT_TRUE(pieces.output == input.data);
    }
  }
}

// A stream cut anywhere before its end code is an error, and what came out
// is the start of the original (all of it when only the end code is lost).
// Text is cut among copies; incompressible bytes inside a long run of
// literals, which is read straight from the input buffer: there all but
// the last literal or two of the cut stream must come out (nine bits each
// with plain literals).
TEST(ExplodeRoundTrip, CutStreamsAreTruncatedAndGiveAPrefix) {
  const struct {
    const char* name;
    std::string data;
    bool literals;
  } kOriginals[] = {{"text", Text(20000), false}, {"random", RandomBytes(20000), true}};
  for (const auto& original : kOriginals) {
    for (const Mode& mode : kModes) {
      SCOPED_TRACE(ModeName(mode) + ", " + original.name);
      const std::string stream = Implode(original.data, mode.literals, mode.dictionary);
      // The last two bytes hold the end code (with the trailing 00 perhaps).
      for (size_t cut : {size_t(2), size_t(3), size_t(100), size_t(2049), stream.size() / 2,
                         stream.size() - 3}) {
        SCOPED_TRACE(cut);
        for (size_t chunk : {size_t(65535), size_t(7)}) {
          Expanded e = Expand(stream.substr(0, cut), chunk);
          EXPECT_EQ(e.result, EXPLODE_TRUNCATED);
          EXPECT_EQ(original.data.compare(0, e.output.size(), e.output), 0);
          if (original.literals && mode.literals == ImplodeLiterals::Binary) {
            EXPECT_GE(e.output.size() + 2, (cut - 2) * 8 / 9);
          }
        }
      }
    }
  }
}

}  // namespace
