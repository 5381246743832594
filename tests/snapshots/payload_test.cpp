// Snapshot payload files on a machine folder: the copy out of the payload
// (into the target, or into the work file when packed) and the expansion of
// the work file through the explode callbacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/snapshots.h"
#include "mkmachine/formats.h"
#include "snapshots/fixture.h"

namespace {

using mkmachine::EncodePayload;
using mkmachine::ImplodeLiterals;
using mkmachine::Packing;

const char* kSnapshot = "C:\\PRODUCT\\DATA\\S\\00000001.RFB";
const char* kWork = "C:\\TMP\\XYZ.DAT";
const char* kTarget = "C:\\CONFIG.SYS";

std::string Header(int16_t packed) {
  std::string h(14, 'h');
  h.push_back(static_cast<char>(packed & 0xFF));
  h.push_back(static_cast<char>((packed >> 8) & 0xFF));
  return h;
}

std::string Content(size_t size) {
  std::string s;
  for (size_t i = 0; s.size() < size; ++i) s += "DEVICE=C:\\DRV" + std::to_string(i) + ".SYS\r\n";
  s.resize(size);
  return s;
}

struct CopyCase {
  const char* name;
  std::string file;        // the payload file; "" with exists false: none
  bool exists;
  int16_t result;
  int16_t packed;
  const char* written;     // kWork or kTarget: where the payload lands
  std::string expected;
};

TEST(CopySnapshotPayload, WritesThePayloadWhereItsMarkSays) {
  const std::string content4097 = Content(4097);
  const std::vector<CopyCase> cases = {
      {"exactly the header: an empty target", Header(0), true, 1, 0, kTarget, ""},
      {"4097 bytes: two blocks, copied byte for byte", Header(0) + content4097,
       true, 1, 0, kTarget, content4097},
      {"mark 1: the stream goes to the work file", Header(1) + std::string("\x00\x06\x01\xFF", 4),
       true, 1, 1, kWork, std::string("\x00\x06\x01\xFF", 4)},
      {"mark 2 is no compressed data: the target gets it", Header(2) + "plain",
       true, 1, 2, kTarget, "plain"},
      {"mark -1 as well", Header(-1) + "plain", true, 1, -1, kTarget, "plain"},
      {"shorter than the header", std::string(15, 'h'), true, 0, 0, nullptr, ""},
      {"no payload file", "", false, 0, 0, nullptr, ""},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.name);
    snaptest::Installation inst;
    if (c.exists) inst.m.WriteFile(kSnapshot, c.file);
    inst.m.WriteFile(kTarget, "old target");
    int16_t result = -9;
    int16_t packed = -9;
    inst.Run([&] { result = CopySnapshotPayload(kSnapshot, kWork, kTarget, &packed); });
    EXPECT_EQ(result, c.result);
    if (c.written == nullptr) {
      EXPECT_EQ(inst.m.ReadFile(kTarget), "old target");
      EXPECT_FALSE(inst.m.Exists(kWork));
      continue;
    }
    EXPECT_EQ(packed, c.packed);
    bool exists = false;
    EXPECT_EQ(inst.m.ReadFile(c.written, &exists), c.expected);
    EXPECT_TRUE(exists);
    if (c.written == kWork) {
      EXPECT_EQ(inst.m.ReadFile(kTarget), "old target");
    } else {
      EXPECT_FALSE(inst.m.Exists(kWork));
    }
  }
}

TEST(CopySnapshotPayload, OverwritesAWorkFileLeftByAnEarlierRestore) {
  snaptest::Installation inst;
  inst.m.WriteFile(kWork, std::string(10000, 'x'));
  inst.m.WriteFile(kSnapshot, Header(1) + "stream");
  int16_t packed = 0;
  int16_t result = 0;
  inst.Run([&] { result = CopySnapshotPayload(kSnapshot, kWork, kTarget, &packed); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(inst.m.ReadFile(kWork), "stream");
}

struct ExplodeCase {
  const char* name;
  std::string stream;
  int16_t result;
  std::string expected;  // the destination afterwards
};

TEST(ExplodeFile, ExpandsTheWorkFileAndReportsBadStreams) {
  const std::string text = Content(150000);  // more than 64 KiB
  const std::string packed = EncodePayload(text, Packing{true, ImplodeLiterals::Ascii, 2048});
  const std::string stream = packed.substr(16);
  const std::vector<ExplodeCase> cases = {
      {"a stream of more than 64 KiB", stream, 1, text},
      {"one byte", mkmachine::Implode("Q", ImplodeLiterals::Binary, 1024), 1, "Q"},
      {"the empty stream", std::string("\x00\x04\x01\xFF\x00", 5), 1, ""},
      {"a bad header", std::string("\x07\x04\x01\xFF", 4), 0, ""},
      {"a stream cut short", stream.substr(0, 100), 0, "?prefix"},
      {"an empty work file", "", 0, ""},
  };
  for (const ExplodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    snaptest::Installation inst;
    inst.m.WriteFile(kWork, c.stream);
    inst.m.WriteFile(kTarget, "old target");
    int16_t result = -9;
    inst.Run([&] { result = ExplodeFile(kWork, kTarget); });
    EXPECT_EQ(result, c.result);
    const std::string out = inst.m.ReadFile(kTarget);
    if (c.expected == "?prefix") {
      EXPECT_LT(out.size(), text.size());
      EXPECT_EQ(text.compare(0, out.size(), out), 0);
    } else {
      EXPECT_TRUE(out == c.expected) << out.size() << " bytes";
    }
  }
}

TEST(ExplodeFile, WithoutHeapForTheWorkAreaFails) {
  snaptest::Installation inst;
  inst.m.Set("machine", "heap", "12000");  // less than the 12574 bytes
  inst.m.WriteFile(kWork, mkmachine::Implode("data", ImplodeLiterals::Binary, 4096));
  int16_t result = -9;
  inst.Run([&] { result = ExplodeFile(kWork, kTarget); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(inst.m.ReadFile(kTarget), "");
}

// The write callback cannot tell the decoder of a full disk; ExplodeFile
// still must not call the short file a success.
TEST(ExplodeFile, AFullDiskIsAFailure) {
  snaptest::Installation inst;
  inst.m.Drive('C', "c", "free=20000");
  const std::string text = Content(60000);
  inst.m.WriteFile(kWork, mkmachine::Implode(text, ImplodeLiterals::Binary, 4096));
  int16_t result = -9;
  inst.Run([&] { result = ExplodeFile(kWork, kTarget); });
  EXPECT_EQ(result, 0);
  EXPECT_LT(inst.m.ReadFile(kTarget).size(), text.size());
}

}  // namespace
