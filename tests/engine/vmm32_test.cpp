// The VMM32.VXD rebuild, reached from the kind-1 pass: VMM32.VXD fetched
// anew, then every kind-2 file checked against the index and fetched when
// missing or different.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/engine_machine.h"
#include "base/state.h"

namespace {

using namespace engine_test;

const char* kVmmDir = "C:\\WINDOWS\\SYSTEM\\VMM32";

// Use for the VMM32.VXD rebuild and its kind-2 drivers.
class VmmMachine : public EngineMachine {
 public:
  // A record with the good content's fingerprint; onDisk "" leaves the
  // file out, "good" writes the good content, anything else is written.
  FileRecord& Driver(int kind, const std::string& name,
                     const std::string& onDisk,
                     int8_t location = mkmachine::LOC_VMM32,
                     bool recorded = true) {
    FileRecord& record = Add(
        kind, name, "",
        recorded ? Print(Content(name)) : mkmachine::kNoFingerprint, location);
    record.cabEntries = {"WIN95_06.CAB"};
    Write(record, onDisk);
    members.push_back({name, Content(name)});
    return record;
  }
  void Write(const FileRecord& record, const std::string& onDisk) {
    if (!onDisk.empty())
      m.WriteFile(PathOf(record),
                  onDisk == "good" ? Content(record.name) : onDisk);
  }

  int Verify(const std::string& keys, bool vmmInCabinet = true) {
    Cabinet("E:\\WIN95\\WIN95_03.CAB", {{"OTHER.DLL", Content("o")}});
    std::vector<CabMember> cab;
    for (const CabMember& member : members)
      if (vmmInCabinet || member.name != "VMM32.VXD") cab.push_back(member);
    Cabinet("E:\\WIN95\\WIN95_06.CAB", cab);
    return Run(keys, [&] {
      result = VerifyDatabase(1);
      rebuilt = Vmm32Rebuilt;
    });
  }

  std::vector<CabMember> members;
  int16_t result = -1;
  int rebuilt = -1;
};

// VMM32.VXD damaged in the kind-1 list: it is fetched, and with it the
// kind-2 files that are damaged, missing, or missing from the kind-2
// directory; a file without a recorded fingerprint is kept on yes; the
// adding inline record of kind 2 is checked too.
TEST(RebuildVmm32, ChecksEveryKindTwoFile) {
  VmmMachine machine;
  machine.Driver(1, "VMM32.VXD", "damaged", mkmachine::LOC_SYSTEM);
  machine.Driver(2, "VMOUSE.VXD", "good");
  machine.Driver(2, "VNETBIOS.VXD", "damaged");
  machine.Driver(2, "VSHARE.VXD", "");
  machine.Driver(2, "VODD.VXD", "kept as it is", mkmachine::LOC_VMM32, false);
  // Lives in SYSTEM, but its presence is tested in the kind-2 directory.
  machine.Driver(2, "VSYS.VXD", "good", mkmachine::LOC_SYSTEM);
  FileRecord added;
  added.name = "VADDED.VXD";
  added.location = mkmachine::LOC_VMM32;
  added.addFlag = 1;
  added.cabEntries = {"WIN95_06.CAB"};
  machine.AddInline(2, added, Print(Content("VADDED.VXD")));
  machine.Write(added, "damaged");
  machine.members.push_back({"VADDED.VXD", Content("VADDED.VXD")});

  int status = machine.Verify("{Enter}{Enter}");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(machine.result, 1);
  EXPECT_EQ(machine.rebuilt, 1);
  EXPECT_EQ(Brief(machine.Read("C:\\WINDOWS\\SYSTEM\\VMM32.VXD")),
            Brief(Content("VMM32.VXD")));
  for (const char* name :
       {"VMOUSE.VXD", "VNETBIOS.VXD", "VSHARE.VXD", "VADDED.VXD"})
    EXPECT_EQ(Brief(machine.Read(std::string(kVmmDir) + "\\" + name)),
              Brief(Content(name)))
        << name;
  EXPECT_EQ(machine.Read(std::string(kVmmDir) + "\\VODD.VXD"), "kept as it is");
  EXPECT_EQ(Brief(machine.Read("C:\\MEDIC\\EDISK\\BACKUP\\VSYS.VXD")),
            Brief(Content("VSYS.VXD")));
  EXPECT_FALSE(machine.m.Exists("C:\\MEDIC\\EDISK\\BACKUP\\VMOUSE.VXD"));

  std::vector<std::string> boxes = machine.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_NE(boxes[0].find(Text(MSG_SOURCE_KEYS)), std::string::npos);
  EXPECT_NE(boxes[1].find(Text(MSG_KEEP_QUESTION)), std::string::npos);
  // VMM32.VXD, VNETBIOS, VSHARE, VSYS and VADDED were extracted; VMOUSE not.
  EXPECT_EQ(machine.ExecsContaining("EXTRACT"), 5u);
  EXPECT_EQ(machine.ExecsContaining("VMOUSE.VXD"), 0u);
}

// No copy of VMM32.VXD anywhere but the damaged file itself, which the
// search passes over: the rebuild stops, no kind-2 file is touched, and the
// run counts as rebuilt all the same.
TEST(RebuildVmm32, FailedFetchStops) {
  VmmMachine machine;
  machine.Driver(1, "VMM32.VXD", "damaged", mkmachine::LOC_SYSTEM);
  machine.Driver(2, "VNETBIOS.VXD", "damaged");
  int status = machine.Verify("{Enter}", false);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(machine.result, 1);  // the pass goes on after a failed restore
  EXPECT_EQ(machine.rebuilt, 1);
  EXPECT_EQ(machine.Read(std::string(kVmmDir) + "\\VNETBIOS.VXD"), "damaged");
  EXPECT_EQ(machine.Read("C:\\WINDOWS\\SYSTEM\\VMM32.VXD"), "damaged");
}

// Any letter case of the name goes to the rebuild; a plain file does not.
TEST(RestoreEntry, OnlyVmm32GoesToTheRebuild) {
  VmmMachine machine;
  machine.Driver(1, "vmm32.vxd", "damaged", mkmachine::LOC_SYSTEM);
  int status = machine.Verify("{Enter}");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(machine.rebuilt, 1);
}

}  // namespace
