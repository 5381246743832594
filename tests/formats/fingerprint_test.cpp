// The file fingerprint: the engine's FileFingerprint on files of the virtual
// PC, and the writer's FingerprintOfBytes / FingerprintOfHostFile, which
// must give the same value for the same bytes. The expected values are
// worked out here from the definition (words with their low 16 bits
// inverted, two 512-byte blocks in one reused buffer), not from the code.
#include <gtest/gtest.h>

#include <string>

#include "engine/fingerprint.h"
#include "support/machine_folders.h"
#include "mkmachine/formats.h"

using namespace machine_folders;

namespace {

// The sum of the 128 words of a 512-byte buffer, each XOR 0000FFFFh.
uint32_t WordSum(const std::string& block) {
  EXPECT_EQ(block.size(), 512u);
  uint32_t sum = 0;
  for (size_t i = 0; i < 512; i += 4) {
    uint32_t w = uint8_t(block[i]) | uint32_t(uint8_t(block[i + 1])) << 8 |
                 uint32_t(uint8_t(block[i + 2])) << 16 | uint32_t(uint8_t(block[i + 3])) << 24;
    sum += w ^ 0x0000FFFFu;
  }
  return sum;
}

std::string Pattern(size_t size, uint32_t seed = 7) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = char(seed >> 16);
  }
  return out;
}

struct Worked {
  const char* what;
  std::string content;
  uint32_t expected;
};

std::vector<Worked> WorkedCases() {
  std::vector<Worked> cases;
  cases.push_back({"2048 zero bytes", std::string(2048, '\0'), 0x00FFFF00u});
  cases.push_back({"2048 FFh bytes", std::string(2048, '\xFF'), 0xFF000000u});
  cases.push_back({"empty file", "", 0});
  // 512 bytes: the second read (at 256) gets 256 bytes; the buffer then
  // holds bytes 256-511 followed by bytes 256-511 of the first block.
  std::string b512 = Pattern(512);
  cases.push_back({"512 bytes", b512,
                   WordSum(b512) + WordSum(b512.substr(256) + b512.substr(256))});
  // 700 bytes: the second read (at 350) gets 350 bytes; positions 350-511
  // still hold the first block's bytes there.
  std::string b700 = Pattern(700, 11);
  cases.push_back({"700 bytes", b700,
                   WordSum(b700.substr(0, 512)) +
                       WordSum(b700.substr(350, 350) + b700.substr(350, 162))});
  // Shorter than a block: our choice is a buffer of zero bytes before the
  // first read. 300 bytes: the first block is the bytes and 212 zeros; the
  // second read (at 150) puts bytes 150-299 at 0-149 over the first block.
  std::string b300 = Pattern(300, 13);
  cases.push_back({"300 bytes", b300,
                   WordSum(b300 + std::string(212, '\0')) +
                       WordSum(b300.substr(150) + b300.substr(150) + std::string(212, '\0'))});
  // 4096 bytes: the blocks at 0 and 2048.
  std::string b4096 = Pattern(4096, 17);
  cases.push_back({"4096 bytes", b4096,
                   WordSum(b4096.substr(0, 512)) + WordSum(b4096.substr(2048, 512))});
  return cases;
}

}  // namespace

TEST(Fingerprint, WorkedValuesOfTheWriter) {
  ScratchDir dir;
  for (const Worked& c : WorkedCases()) {
    EXPECT_EQ(mkmachine::FingerprintOfBytes(c.content), c.expected) << c.what;
    std::string path = dir.Path() + "/f";
    mkmachine::WriteHostFile(path, c.content);
    EXPECT_EQ(mkmachine::FingerprintOfHostFile(path), c.expected) << c.what << " (host file)";
  }
  EXPECT_EQ(mkmachine::FingerprintOfHostFile(dir.Path() + "/missing"), 0u);
}

TEST(Fingerprint, WorkedValuesOfTheEngineOnDosFiles) {
  BareMachine m;
  std::vector<Worked> cases = WorkedCases();
  for (size_t i = 0; i < cases.size(); ++i)
    mkmachine::WriteHostFile(m.Host("F" + std::to_string(i) + ".BIN"), cases[i].content);
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  std::vector<uint32_t> got(cases.size());
  uint32_t missing = 1, nullPath = 1;
  pc->Run([&] {
    for (size_t i = 0; i < cases.size(); ++i)
      got[i] = FileFingerprint(("C:\\F" + std::to_string(i) + ".BIN").c_str());
    missing = FileFingerprint("C:\\NOSUCH.BIN");
    nullPath = FileFingerprint(nullptr);
  });
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].expected) << cases[i].what;
  EXPECT_EQ(missing, 0u) << "a file that cannot be opened";
  EXPECT_EQ(nullPath, 0u);
}

// Both sides on the sizes where the reads change shape: around one and two
// blocks, a remainder of 1-3 bytes, and a file longer than 64 KiB.
TEST(Fingerprint, EngineAndWriterAgreeOnEverySize) {
  BareMachine m;
  const size_t sizes[] = {1, 3, 4, 5, 511, 513, 1023, 1024, 1025, 1026, 2047, 70001};
  for (size_t size : sizes)
    mkmachine::WriteHostFile(m.Host("S" + std::to_string(size) + ".BIN"), Pattern(size, uint32_t(size)));
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  std::vector<uint32_t> engine;
  pc->Run([&] {
    for (size_t size : sizes)
      engine.push_back(FileFingerprint(("C:\\S" + std::to_string(size) + ".BIN").c_str()));
  });
  ASSERT_EQ(engine.size(), std::size(sizes));
  for (size_t i = 0; i < std::size(sizes); ++i)
    EXPECT_EQ(engine[i], mkmachine::FingerprintOfBytes(Pattern(sizes[i], uint32_t(sizes[i]))))
        << sizes[i] << " bytes";
}

TEST(Fingerprint, OnlyTheTwoBlocksCount) {
  std::string base = Pattern(4096, 23);
  uint32_t original = mkmachine::FingerprintOfBytes(base);
  struct Change {
    size_t offset;
    bool counts;
  };
  for (Change c : {Change{0, true}, Change{511, true}, Change{512, false}, Change{2047, false},
                   Change{2048, true}, Change{2559, true}, Change{2560, false}, Change{3072, false},
                   Change{4095, false}}) {
    std::string changed = base;
    changed[c.offset] = char(changed[c.offset] ^ 0x5A);
    EXPECT_EQ(mkmachine::FingerprintOfBytes(changed) != original, c.counts)
        << "a change at byte " << c.offset;
  }
}

TEST(Fingerprint, BlockSumEdges) {
  uint8_t words[7] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(BlockSum(nullptr, 512), 0u);
  EXPECT_EQ(BlockSum(words, 0), 0u);
  EXPECT_EQ(BlockSum(words, 4), 0x0000FFFEu) << "one word, low half inverted";
  EXPECT_EQ(BlockSum(words, 7), 0x0000FFFEu) << "a remainder of three bytes is ignored";
}
