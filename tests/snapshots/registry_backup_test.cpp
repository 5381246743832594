// The registry restore keeps the registry it replaces: the present SYSTEM.DAT
// and USER.DAT go to the backup folder first, where the undo finds them, and
// a payload whose expanded size differs from the size its header records (a
// stream with flipped bits that still decodes) is refused with the present
// file kept.
#include <gtest/gtest.h>

#include <string>

#include "engine/snapshots.h"
#include "engine/undo.h"
#include "formats/explode_string.h"
#include "mkmachine/formats.h"
#include "platform/pc.h"
#include "snapshots/fixture.h"

namespace {

using mkmachine::EncodeItemCatalogue;
using mkmachine::EncodePayload;
using mkmachine::EncodeSnapshotCatalogue;
using mkmachine::ImplodeLiterals;
using mkmachine::Packing;

const char* kSystemDat = "C:\\WINDOWS\\SYSTEM.DAT";
const char* kUserDat = "C:\\WINDOWS\\USER.DAT";
const char* kSystemPayload = "C:\\PRODUCT\\DATA\\SNAP01\\00000017.RFB\\SYSTEM.DAT";
const char* kUserPayload = "C:\\PRODUCT\\DATA\\SNAP01\\00000017.RFB\\USER.DAT";
const char* kBackup = "C:\\PRODUCT\\EDISK\\BACKUP\\";
const Packing kPacked{true, ImplodeLiterals::Binary, 4096};

std::string RegistryContent(const char* which, size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; ++i)
    s += std::string(which) + "\\Software\\Key" + std::to_string(i % 97) + "=value\r\n";
  s.resize(size);
  return s;
}

void Installed(snaptest::Installation& inst) {
  inst.m.WriteFile("C:\\PRODUCT\\DATA\\RFSNAPS.DAT", EncodeSnapshotCatalogue({{"SNAP01", 0, 1}}));
  inst.m.WriteFile("C:\\PRODUCT\\DATA\\RFTRACK.DAT", EncodeItemCatalogue({{17, "Registry"}}));
  inst.m.WriteFile(kSystemDat, "present SYSTEM.DAT");
  inst.m.WriteFile(kUserDat, "present USER.DAT");
  inst.m.SetAttributes(kSystemDat, 0x07);
  inst.m.SetAttributes(kUserDat, 0x07);
}

// The payload with one bit flipped where the stream still decodes to the
// end, to another length than it was made from; "" when no bit does.
std::string FlippedButDecodable(const std::string& payload, size_t originalSize) {
  for (size_t at = mkmachine::kPayloadHeaderSize + 2; at < payload.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = payload;
      flipped[at] = char(flipped[at] ^ (1 << bit));
      formats_test::Expanded e =
          formats_test::Explode(flipped.substr(mkmachine::kPayloadHeaderSize));
      if (e.result == EXPLODE_OK && e.output.size() != originalSize) return flipped;
    }
  }
  return "";
}

TEST(RegistryBackup, TheReplacedRegistryIsSavedAndTheUndoPutsItBack) {
  snaptest::Installation inst;
  Installed(inst);
  const std::string system = RegistryContent("HKLM", 20000);
  const std::string user = RegistryContent("HKCU", 3000);
  inst.m.WriteFile(kSystemPayload, EncodePayload(system, kPacked));
  inst.m.WriteFile(kUserPayload, EncodePayload(user, kPacked));
  int16_t result = -9;
  inst.Run([&] { result = RestoreRegistry(); });
  ASSERT_EQ(result, 1);
  EXPECT_TRUE(inst.m.ReadFile(kSystemDat) == system);
  EXPECT_EQ(inst.m.ReadFile(std::string(kBackup) + "SYSTEM.DAT"), "present SYSTEM.DAT");
  EXPECT_EQ(inst.m.ReadFile(std::string(kBackup) + "USER.DAT"), "present USER.DAT");

  inst.Run([&] { UndoFromBackup(); });
  EXPECT_EQ(inst.m.ReadFile(kSystemDat), "present SYSTEM.DAT");
  EXPECT_EQ(inst.m.ReadFile(kUserDat), "present USER.DAT");
  EXPECT_EQ(inst.m.Attributes(kSystemDat) & 0x07, 0x07);
  EXPECT_EQ(inst.m.Attributes(kUserDat) & 0x07, 0x07);
  EXPECT_FALSE(inst.m.Exists(std::string(kBackup) + "SYSTEM.DAT"));
}

TEST(RegistryBackup, AFlippedBitThatChangesTheExpandedSizeIsRefused) {
  const std::string system = RegistryContent("HKLM", 20000);
  const std::string flipped = FlippedButDecodable(EncodePayload(system, kPacked), system.size());
  ASSERT_FALSE(flipped.empty()) << "no flipped bit decodes to another size";
  snaptest::Installation inst;
  Installed(inst);
  inst.m.WriteFile(kSystemPayload, flipped);
  inst.m.WriteFile(kUserPayload, EncodePayload(RegistryContent("HKCU", 3000), kPacked));
  int16_t result = -9;
  inst.Run([&] { result = RestoreRegistry(); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(inst.m.ReadFile(kSystemDat), "present SYSTEM.DAT");
  EXPECT_EQ(inst.m.Attributes(kSystemDat) & 0x07, 0x07);
  EXPECT_EQ(inst.m.ReadFile(kUserDat), "present USER.DAT") << "the restore stopped there";
  EXPECT_FALSE(inst.m.Exists("C:\\WINDOWS\\SYSTEM.NEW"));
}

}  // namespace
