// The snapshot catalogues and the registry restore on a machine folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
using mkmachine::Snapshot;
using mkmachine::TrackedItem;

const char* kSnapshots = "C:\\PRODUCT\\DATA\\RFSNAPS.DAT";
const char* kItems = "C:\\PRODUCT\\DATA\\RFTRACK.DAT";
const char* kSystemDat = "C:\\WINDOWS\\SYSTEM.DAT";
const char* kUserDat = "C:\\WINDOWS\\USER.DAT";
const uint8_t kRegistryAttributes = 0x07;

struct LatestCase {
  const char* name;
  std::vector<Snapshot> snapshots;
  int16_t result;
  const char* chosen;
};

TEST(FindLatestSnapshot, TakesTheLastUsableRecordThatIsNotExcluded) {
  const std::vector<LatestCase> cases = {
      {"last excluded: the one before it",
       {{"OLD", 0, 1}, {"GOOD", 0, 1}, {"NEWEST", 1, 1}}, 1, "GOOD"},
      {"last not usable: the one before it",
       {{"GOOD", 0, 1}, {"NEWEST", 0, 0}}, 1, "GOOD"},
      {"excluded 2 counts as not excluded", {{"A", 0, 1}, {"B", 2, 1}}, 1, "B"},
      {"usable 2 is not usable", {{"A", 0, 1}, {"B", 0, 2}}, 1, "A"},
      {"none usable", {{"A", 1, 1}, {"B", 0, 0}}, 0, ""},
      {"only the header", {}, 0, ""},
      {"a name with a backslash is not used", {{"A", 0, 1}, {"..\\..", 0, 1}}, 0, ""},
      {"a name with a colon is not used", {{"A", 0, 1}, {"C:SNAP", 0, 1}}, 0, ""},
      {"dot-dot is not used", {{"A", 0, 1}, {"..", 0, 1}}, 0, ""},
      {"a wildcard is not used", {{"A", 0, 1}, {"SNAP*", 0, 1}}, 0, ""},
      {"an empty name is not used", {{"A", 0, 1}, {"", 0, 1}}, 0, ""},
  };
  for (const LatestCase& c : cases) {
    SCOPED_TRACE(c.name);
    snaptest::Installation inst;
    inst.m.WriteFile(kSnapshots, EncodeSnapshotCatalogue(c.snapshots));
    char name[260] = "untouched";
    int16_t result = -9;
    inst.Run([&] { result = FindLatestSnapshot(name); });
    EXPECT_EQ(result, c.result);
    if (c.result == 1) {
      EXPECT_STREQ(name, c.chosen);
    }
  }
}

TEST(FindLatestSnapshot, CountsFromTheLow16BitsOfTheLength) {
  // 12 + 203 x 3 bytes and then 100 bytes of a fourth, cut, record: three.
  std::string file = EncodeSnapshotCatalogue({{"ONE", 0, 1}, {"TWO", 0, 1}, {"THREE", 0, 1}});
  std::string cut = EncodeSnapshotCatalogue({{"FOUR", 0, 1}}).substr(12, 100);
  snaptest::Installation inst;
  inst.m.WriteFile(kSnapshots, file + cut);
  char name[260] = "";
  int16_t result = 0;
  inst.Run([&] { result = FindLatestSnapshot(name); });
  EXPECT_EQ(result, 1);
  EXPECT_STREQ(name, "THREE");

  // 65536 + 12 + 203 bytes: the low 16 bits count one record, the first.
  // (The writer refuses such a file; it is put together from two.)
  std::vector<Snapshot> first;
  std::vector<Snapshot> second;
  for (int i = 0; i < 324; ++i)
    (i < 200 ? first : second).push_back({"S" + std::to_string(i), 0, 1});
  std::string big = EncodeSnapshotCatalogue(first) + EncodeSnapshotCatalogue(second).substr(12);
  big.resize(65536 + 12 + 203, '\0');
  snaptest::Installation wrapped;
  wrapped.m.WriteFile(kSnapshots, big);
  wrapped.Run([&] { result = FindLatestSnapshot(name); });
  EXPECT_EQ(result, 1);
  EXPECT_STREQ(name, "S0");
}

TEST(FindLatestSnapshot, WithoutACatalogueFindsNothing) {
  snaptest::Installation inst;
  char name[260] = "";
  int16_t result = -9;
  inst.Run([&] { result = FindLatestSnapshot(name); });
  EXPECT_EQ(result, 0);
}

struct ItemCase {
  const char* name;
  std::vector<TrackedItem> items;
  const char* key;
  int16_t result;
  uint32_t id;
};

TEST(FindTrackedItem, TakesTheFirstItemWhoseTextContainsTheKey) {
  const std::vector<ItemCase> cases = {
      {"first contains the key in a longer text",
       {{5, "Windows Registry files"}, {6, "Registry"}}, "Registry", 1, 5},
      {"case matters", {{5, "registry"}, {6, "REGISTRY"}}, "Registry", 0, 0},
      {"lower-case key does not match", {{5, "Registry"}}, "registry", 0, 0},
      {"a later item", {{1, "CONFIG"}, {2, "AUTOEXEC"}}, "AUTOEXEC", 1, 2},
      {"a large id", {{0xFEDCBA98u, "Registry"}}, "Registry", 1, 0xFEDCBA98u},
      {"only the header", {}, "Registry", 0, 0},
  };
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(c.name);
    snaptest::Installation inst;
    inst.m.WriteFile(kItems, EncodeItemCatalogue(c.items));
    uint32_t id = 0;
    int16_t result = -9;
    inst.Run([&] { result = FindTrackedItem(c.key, &id); });
    EXPECT_EQ(result, c.result);
    if (c.result == 1) {
      EXPECT_EQ(id, c.id);
    }
  }
}

// ------------------------------------------------------ registry restore

const Packing kPacked{true, ImplodeLiterals::Binary, 4096};
const Packing kUnpacked{false, ImplodeLiterals::Binary, 4096};

std::string RegistryContent(const char* which, size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; ++i)
    s += std::string(which) + "\\Software\\Key" + std::to_string(i % 97) + "=value\r\n";
  s.resize(size);
  return s;
}

// Item 17 "Registry" in snapshot SNAP01, the newest usable one.
void Catalogues(snaptest::Installation& inst, const char* snapshot = "SNAP01") {
  inst.m.WriteFile(kSnapshots, EncodeSnapshotCatalogue({{"OLD", 0, 1}, {snapshot, 0, 1}}));
  inst.m.WriteFile(kItems, EncodeItemCatalogue({{3, "CONFIG"}, {17, "Registry"}}));
}

// The present registry: files with their Windows attributes.
void PresentRegistry(snaptest::Installation& inst) {
  inst.m.WriteFile(kSystemDat, "present SYSTEM.DAT");
  inst.m.WriteFile(kUserDat, "present USER.DAT");
  inst.m.SetAttributes(kSystemDat, kRegistryAttributes);
  inst.m.SetAttributes(kUserDat, kRegistryAttributes);
}

const char* kSystemPayload = "C:\\PRODUCT\\DATA\\SNAP01\\00000017.RFB\\SYSTEM.DAT";
const char* kUserPayload = "C:\\PRODUCT\\DATA\\SNAP01\\00000017.RFB\\USER.DAT";

TEST(RestoreRegistry, RestoresBothFilesFromTheWorkedPaths) {
  for (const Packing& packing : {kPacked, kUnpacked}) {
    SCOPED_TRACE(packing.packed ? "packed" : "unpacked");
    snaptest::Installation inst;
    Catalogues(inst);
    const std::string system = RegistryContent("HKLM", 90000);
    const std::string user = RegistryContent("HKCU", 3000);
    inst.m.WriteFile(kSystemPayload, EncodePayload(system, packing));
    inst.m.WriteFile(kUserPayload, EncodePayload(user, packing));
    inst.m.WriteFile(kSystemDat, "present SYSTEM.DAT");
    int16_t result = -9;
    inst.Run([&] { result = RestoreRegistry(); });
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(inst.m.ReadFile(kSystemDat) == system);
    EXPECT_TRUE(inst.m.ReadFile(kUserDat) == user);
    EXPECT_EQ(inst.m.Attributes(kSystemDat) & 0x07, kRegistryAttributes);
    EXPECT_EQ(inst.m.Attributes(kUserDat) & 0x07, kRegistryAttributes);
    EXPECT_FALSE(inst.m.Exists("C:\\WINDOWS\\SYSTEM.NEW"));
    EXPECT_FALSE(inst.m.Exists("C:\\WINDOWS\\USER.NEW"));
    EXPECT_NE(inst.Row(24).find("Restoring USER.DAT..."), std::string::npos);
  }
}

TEST(RestoreRegistry, UserDatFailingLeavesTheRestoredSystemDat) {
  snaptest::Installation inst;
  Catalogues(inst);
  PresentRegistry(inst);
  const std::string system = RegistryContent("HKLM", 5000);
  inst.m.WriteFile(kSystemPayload, EncodePayload(system, kPacked));
  int16_t result = -9;
  inst.Run([&] { result = RestoreRegistry(); });
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(inst.m.ReadFile(kSystemDat) == system);
  EXPECT_EQ(inst.m.Attributes(kSystemDat) & 0x07, kRegistryAttributes);
  EXPECT_EQ(inst.m.ReadFile(kUserDat), "present USER.DAT");
}

// Whatever is wrong with the payload, the working registry stays as it was:
// content and attributes.
struct BadPayloadCase {
  const char* name;
  std::string payload;
  const char* driveFlags;  // for C:
};

TEST(RestoreRegistry, ABadPayloadKeepsThePresentRegistry) {
  const std::string system = RegistryContent("HKLM", 40000);
  const std::string packed = EncodePayload(system, kPacked);
  std::string badHeader = packed;
  badHeader[16] = 9;  // literal mode 9
  // A copy of 3 from 1 back before any output.
  std::string farCopy = packed.substr(0, 16) + std::string("\x00\x04\x0F\x00\xFE\x03", 6);
  const std::vector<BadPayloadCase> cases = {
      {"a packed stream cut short", packed.substr(0, packed.size() / 2), ""},
      {"a packed stream with a bad header", badHeader, ""},
      {"a copy from before the start", farCopy, ""},
      {"a payload file of 10 bytes", std::string(10, 'p'), ""},
      {"a full disk while expanding", packed, "free=30000"},
      {"a full disk while copying", EncodePayload(system, kUnpacked), "free=30000"},
      // The target still carries the read-only attribute: an unpacked
      // payload does not replace it, as the direct copy onto it could not.
      {"an unpacked payload onto a read-only target",
       EncodePayload(system, kUnpacked), ""},
  };
  for (const BadPayloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    snaptest::Installation inst;
    if (*c.driveFlags) inst.m.Drive('C', "c", c.driveFlags);
    Catalogues(inst);
    PresentRegistry(inst);
    inst.m.WriteFile(kSystemPayload, c.payload);
    inst.m.WriteFile(kUserPayload, EncodePayload("user", kPacked));
    int16_t result = -9;
    inst.Run([&] { result = RestoreRegistry(); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(inst.m.ReadFile(kSystemDat), "present SYSTEM.DAT");
    EXPECT_EQ(inst.m.Attributes(kSystemDat) & 0x07, kRegistryAttributes);
    EXPECT_EQ(inst.m.ReadFile(kUserDat), "present USER.DAT");
    EXPECT_FALSE(inst.m.Exists("C:\\WINDOWS\\SYSTEM.NEW"));
  }
}

// A packed payload replaces the target whatever its attributes; a mark of
// 2 means content as it is, copied and never expanded.
TEST(RestoreRegistryFile, PackedReplacesAReadOnlyTargetAndMark2IsContent) {
  snaptest::Installation inst;
  PresentRegistry(inst);
  const std::string system = RegistryContent("HKLM", 7000);
  inst.m.WriteFile(kSystemPayload, EncodePayload(system, kPacked));
  std::string mark2 = EncodePayload("as it is", kUnpacked);
  mark2[14] = 2;
  inst.m.WriteFile(kUserPayload, mark2);
  inst.m.SetAttributes(kUserDat, 0x20);
  int16_t systemResult = -9;
  int16_t userResult = -9;
  inst.Run([&] {
    systemResult = RestoreRegistryFile(kSystemPayload);
    userResult = RestoreRegistryFile(kUserPayload);
  });
  EXPECT_EQ(systemResult, 1);
  EXPECT_TRUE(inst.m.ReadFile(kSystemDat) == system);
  EXPECT_EQ(userResult, 1);
  EXPECT_EQ(inst.m.ReadFile(kUserDat), "as it is");
  EXPECT_EQ(inst.m.Attributes(kUserDat) & 0x07, kRegistryAttributes);
}

TEST(RestoreRegistry, WithoutUsableSnapshotOrRegistryItemTouchesNothing) {
  struct Setup {
    const char* name;
    std::vector<Snapshot> snapshots;
    std::vector<TrackedItem> items;
  };
  const std::vector<Setup> setups = {
      {"no usable snapshot", {{"SNAP01", 1, 1}}, {{17, "Registry"}}},
      {"no registry item", {{"SNAP01", 0, 1}}, {{17, "registry"}}},
      {"a snapshot name that leaves the data folder", {{"..", 0, 1}}, {{17, "Registry"}}},
  };
  for (const Setup& s : setups) {
    SCOPED_TRACE(s.name);
    snaptest::Installation inst;
    inst.m.WriteFile(kSnapshots, EncodeSnapshotCatalogue(s.snapshots));
    inst.m.WriteFile(kItems, EncodeItemCatalogue(s.items));
    PresentRegistry(inst);
    inst.m.WriteFile(kSystemPayload, EncodePayload("new", kPacked));
    inst.m.WriteFile(kUserPayload, EncodePayload("new", kPacked));
    // The name ".." would reach C:\PRODUCT\00000017.RFB.
    inst.m.WriteFile("C:\\PRODUCT\\00000017.RFB\\SYSTEM.DAT", EncodePayload("evil", kPacked));
    int16_t result = -9;
    inst.Run([&] { result = RestoreRegistry(); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(inst.m.ReadFile(kSystemDat), "present SYSTEM.DAT");
    EXPECT_EQ(inst.m.ReadFile(kUserDat), "present USER.DAT");
    EXPECT_FALSE(inst.m.Exists("C:\\TMP\\XYZ.DAT"));
  }
}

// ------------------------------------------------ the replaced registry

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

const std::string kBackup = "C:\\PRODUCT\\EDISK\\BACKUP\\";

// The registry in use is saved before the snapshot's copy replaces it, and
// the undo puts it back; a restore made again (after a power cut) finds the
// file restored and never saves that over the saved one.
TEST(RegistryBackup, TheReplacedRegistryIsSavedAndTheUndoPutsItBack) {
  snaptest::Installation inst;
  Catalogues(inst);
  PresentRegistry(inst);
  const std::string system = RegistryContent("HKLM", 20000);
  const std::string user = RegistryContent("HKCU", 3000);
  inst.m.WriteFile(kSystemPayload, EncodePayload(system, kPacked));
  inst.m.WriteFile(kUserPayload, EncodePayload(user, kPacked));
  int16_t first = -9, again = -9;
  inst.Run([&] { first = RestoreRegistry(); });
  inst.Run([&] { again = RestoreRegistry(); });
  EXPECT_EQ(first, 1);
  EXPECT_EQ(again, 1);
  EXPECT_TRUE(inst.m.ReadFile(kSystemDat) == system);
  EXPECT_EQ(inst.m.ReadFile(kBackup + "SYSTEM.DAT"), "present SYSTEM.DAT");
  EXPECT_EQ(inst.m.ReadFile(kBackup + "USER.DAT"), "present USER.DAT");

  inst.Run([&] { UndoFromBackup(); });
  EXPECT_EQ(inst.m.ReadFile(kSystemDat), "present SYSTEM.DAT");
  EXPECT_EQ(inst.m.ReadFile(kUserDat), "present USER.DAT");
  EXPECT_EQ(inst.m.Attributes(kSystemDat) & 0x07, kRegistryAttributes);
  EXPECT_EQ(inst.m.Attributes(kUserDat) & 0x07, kRegistryAttributes);
  EXPECT_FALSE(inst.m.Exists(kBackup + "SYSTEM.DAT"));
}

// The implode format has no checksum: a payload whose expanded size is not
// the one its header records is refused, and the present file stays.
TEST(RegistryBackup, AFlippedBitThatChangesTheExpandedSizeIsRefused) {
  const std::string system = RegistryContent("HKLM", 20000);
  const std::string flipped = FlippedButDecodable(EncodePayload(system, kPacked), system.size());
  ASSERT_FALSE(flipped.empty()) << "no flipped bit decodes to another size";
  snaptest::Installation inst;
  Catalogues(inst);
  PresentRegistry(inst);
  inst.m.WriteFile(kSystemPayload, flipped);
  inst.m.WriteFile(kUserPayload, EncodePayload(RegistryContent("HKCU", 3000), kPacked));
  int16_t result = -9;
  inst.Run([&] { result = RestoreRegistry(); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(inst.m.ReadFile(kSystemDat), "present SYSTEM.DAT");
  EXPECT_EQ(inst.m.Attributes(kSystemDat) & 0x07, kRegistryAttributes);
  EXPECT_EQ(inst.m.ReadFile(kUserDat), "present USER.DAT") << "the restore stopped there";
  EXPECT_FALSE(inst.m.Exists("C:\\WINDOWS\\SYSTEM.NEW"));
}

}  // namespace
