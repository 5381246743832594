// Machine folders written by mkmachine, checked on the virtual PC with the
// system's own readers: every scenario boots; on `healthy` the records, the
// index and the files agree and the verification passes find nothing to
// do; on `broken` they find exactly the planted damage and repair it from
// the CD's cabinets; every record's file is in the cabinet its entries name;
// the snapshot store, the settings and the backups are what each scenario
// promises; a second run replaces the folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "console/progress.h"
#include "console/screen.h"
#include "driver/boot_section.h"
#include "engine/cabinets.h"
#include "driver/settings.h"
#include "engine/databases.h"
#include "engine/fingerprint.h"
#include "engine/snapshots.h"
#include "engine/verify.h"
#include "support/engine_machine.h"
#include "formats/explode_string.h"
#include "support/machine_folders.h"
#include "mkmachine/hostfs.h"
#include "platform/pc.h"
#include "base/state.h"

using namespace formats_test;
using namespace machine_folders;
using mkmachine::Machine;
using mkmachine::SystemFile;

namespace {

// The globals as the start-up sequence leaves them on a machine of this
// tool (hard-disk run): the engine tests' start state, with this machine's
// directories.
void StartState(const Machine& m) {
  engine_test::ResetEngineState(m.windowsDir, m.productDir);
  DosMakeDirectory(TempDir);
}

// What the engine's readers say about one system file of the plan.
struct Seen {
  bool recordRead = false;
  std::string name;
  std::string directory;
  uint8_t attributes = 0;
  uint32_t indexed = 0;
  uint32_t present = 0;    // FileFingerprint of the file (0: missing)
  bool exists = false;
};

Seen Look(const SystemFile& f) {
  Seen seen;
  SystemFileRecord record;
  std::memset(&record, 0, sizeof record);
  if (f.added) {
    seen.recordRead = ReadAddedRecord(int16_t(f.kind), int16_t(f.listIndex), &record) == 1;
  } else {
    seen.recordRead = ReadBasicRecord(int16_t(f.kind), int16_t(f.listIndex), &record) == 1;
    ApplyInlineOverride(int16_t(f.kind), &record);
  }
  seen.name = record.name;
  seen.attributes = record.attributes;
  char directory[260] = "";
  RecordDirectory(&record, directory);
  seen.directory = directory;
  IndexFile index;
  if (OpenIndexFile(&index)) {
    ReadIndexFingerprint(&index, f.added ? 1 : 0, int16_t(f.kind), int16_t(f.listIndex),
                         &seen.indexed);
    CloseIndexFile(&index);
  }
  std::string path = seen.directory + "\\" + seen.name;
  seen.exists = RtAccess(path.c_str()) == 0;
  seen.present = FileFingerprint(path.c_str());
  return seen;
}

std::vector<Seen> LookAtAll(const Machine& m) {
  std::vector<Seen> all;
  for (const SystemFile& f : m.files) all.push_back(Look(f));
  return all;
}

std::string HostRead(const ScenarioMachine& m, const std::string& dosPath, bool* exists) {
  std::error_code ec;
  std::string host = m.Host(dosPath);
  *exists = std::filesystem::is_regular_file(host, ec);
  return *exists ? mkmachine::ReadHostFile(host) : "";
}

uint16_t U16(const std::string& b, size_t at) {
  return uint16_t(uint8_t(b.at(at)) | uint8_t(b.at(at + 1)) << 8);
}

}  // namespace

TEST(Scenarios, EveryOneBootsWithItsDrives) {
  for (const mkmachine::ScenarioInfo& s : mkmachine::Scenarios()) {
    SCOPED_TRACE(s.name);
    ScenarioMachine m(s.name);
    auto pc = m.Boot();
    ASSERT_TRUE(pc);
    int16_t windows = -1, product = -1, medium = -1;
    uint16_t cdrom = 0;
    pc->Run([&] {
      windows = RtAccess("C:\\WINDOWS\\WIN.COM");
      product = RtAccess("C:\\MEDICBOX\\EDISK\\EDISKCHK.DAT");
      medium = RtAccess("A:\\EDISKCHK.DAT");
      cdrom = MuxCdromDriveCheck(4);
    });
    EXPECT_EQ(windows, 0);
    EXPECT_EQ(product, 0);
    EXPECT_EQ(medium, 0);
    EXPECT_EQ(cdrom != 0, s.name != "nocd") << "E: is a CD-ROM drive unless the scenario has none";
    // The rescue medium belongs to this installation: byte-identical index.
    bool a = false, b = false, c = false;
    std::string installed = HostRead(m, "C:\\MEDICBOX\\EDISK\\EDISKCHK.DAT", &a);
    EXPECT_EQ(HostRead(m, "A:\\EDISKCHK.DAT", &b), installed);
    EXPECT_EQ(HostRead(m, "C:\\MEDKIT\\STARTUP\\EDISKCHK.DAT", &c), installed);
  }
}

TEST(Scenarios, SettingsProgramAndDamagePerScenario) {
  struct Case {
    const char* scenario;
    const char* ediskUsed;
    const char* program;
    std::set<std::string> damage;
  };
  const Case cases[] = {
      {"healthy", "EDiskUsed=0", "C:\\MEDKIT\\STARTUP\\RESCUE.EXE", {}},
      {"registry", "EDiskUsed=1", "C:\\MEDKIT\\STARTUP\\RESCUE.EXE",
       {"C:\\WINDOWS\\SYSTEM.DAT", "C:\\WINDOWS\\USER.DAT"}},
      {"marker", "EDiskUsed=2", "C:\\MEDKIT\\STARTUP\\RESCUE.EXE", {}},
      {"floppy", "EDiskUsed=0", "A:\\RESCUE.EXE", {}},
      {"nocd", "EDiskUsed=0", "C:\\MEDKIT\\STARTUP\\RESCUE.EXE", {}},
      {"olddos", "EDiskUsed=0", "C:\\MEDKIT\\STARTUP\\RESCUE.EXE", {"C:\\WINBOOT.SYS"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    ScenarioMachine m(c.scenario);
    bool exists = false;
    std::string ini = HostRead(m, "C:\\WINDOWS\\MEDICBOX.INI", &exists);
    EXPECT_NE(ini.find("[Setup]\r\nMedicBoxDir=C:\\MEDICBOX\r\n" + std::string(c.ediskUsed) + "\r\n"),
              std::string::npos);
    std::string machineIni = mkmachine::ReadHostFile(m.machine.dir + "/MACHINE.INI");
    EXPECT_NE(machineIni.find(std::string("program=") + c.program + "\n"), std::string::npos);
    std::set<std::string> damage;
    for (const mkmachine::Damage& d : m.machine.damage) {
      damage.insert(d.dosPath);
      bool present = false;
      HostRead(m, d.dosPath, &present);
      EXPECT_EQ(present, d.what == "damaged") << d.dosPath;
    }
    EXPECT_EQ(damage, c.damage);
  }
}

TEST(Scenarios, OldDosKeepsTheWindowsSetUnderAlternativeNames) {
  ScenarioMachine m("olddos");
  bool exists = false;
  EXPECT_LT(HostRead(m, "C:\\IO.SYS", &exists).size(), 223000u);
  EXPECT_LT(HostRead(m, "C:\\COMMAND.COM", &exists).size(), 90000u);
  for (const char* file : {"C:\\COMMAND.W40", "C:\\CONFIG.W40", "C:\\AUTOEXEC.W40", "C:\\MSDOS.W40"}) {
    HostRead(m, file, &exists);
    EXPECT_TRUE(exists) << file;
  }
  EXPECT_GE(HostRead(m, "A:\\IO.SYS", &exists).size(), 223000u) << "the diskette's IO.SYS is Windows 95's";
}

TEST(Healthy, RecordsIndexAndFilesAgree) {
  ScenarioMachine m("healthy");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  std::vector<Seen> seen;
  int16_t counts[4] = {};
  pc->Run([&] {
    StartState(m.machine);
    for (int kind = 1; kind <= 3; ++kind) counts[kind] = BasicRecordCount[kind];
    seen = LookAtAll(m.machine);
  });
  ASSERT_EQ(seen.size(), m.machine.files.size());
  int basic[4] = {};
  for (const SystemFile& f : m.machine.files) basic[f.kind] += f.added ? 0 : 1;
  for (int kind = 1; kind <= 3; ++kind) EXPECT_EQ(counts[kind], basic[kind]) << "kind " << kind;
  EXPECT_GE(counts[1], 200) << "a few hundred records";

  for (size_t i = 0; i < seen.size(); ++i) {
    const SystemFile& f = m.machine.files[i];
    const Seen& s = seen[i];
    SCOPED_TRACE(f.dosPath);
    ASSERT_TRUE(s.recordRead);
    EXPECT_EQ(s.name, f.record.name);
    EXPECT_EQ(s.directory + "\\" + s.name, f.dosPath);
    EXPECT_EQ(s.attributes, f.record.attributes);
    EXPECT_EQ(s.indexed, f.fingerprint);
    if (f.installed) {
      EXPECT_TRUE(s.exists);
      EXPECT_EQ(s.present, s.indexed) << "a good file matches its fingerprint";
      EXPECT_NE(s.present, 0u);
      EXPECT_NE(s.indexed, mkmachine::kNoFingerprint);
    } else {
      EXPECT_FALSE(s.exists);
      EXPECT_EQ(s.indexed, mkmachine::kNoFingerprint) << "an optional file not installed";
    }
  }
}

TEST(Healthy, VerificationPassesFindNothingToRepair) {
  ScenarioMachine m("healthy");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  int16_t results[4] = {};
  int16_t restart = -1;
  int status = pc->Run([&] {
    StartState(m.machine);
    for (int16_t kind = 1; kind <= 3; ++kind) results[kind] = VerifyDatabase(kind);
    restart = RestartNeeded;
  });
  EXPECT_EQ(status, 0) << "no box waited for a key";
  for (int kind = 1; kind <= 3; ++kind) EXPECT_EQ(results[kind], 1) << "kind " << kind;
  EXPECT_EQ(restart, 0);
  std::vector<std::string> trace = pc->TraceLines();
  for (const std::string& line : trace)
    EXPECT_NE(line.rfind("exec ", 0), 0u) << "nothing is run: " << line;
}

TEST(Broken, ThePassesSeeExactlyThePlantedDamage) {
  ScenarioMachine m("broken");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  std::vector<Seen> seen;
  pc->Run([&] {
    StartState(m.machine);
    seen = LookAtAll(m.machine);
  });
  std::set<std::string> planted, found;
  for (const mkmachine::Damage& d : m.machine.damage) planted.insert(d.dosPath);
  EXPECT_TRUE(planted.count("C:\\CONFIG.SYS") && planted.count("C:\\IO.SYS"));
  for (size_t i = 0; i < seen.size(); ++i) {
    const SystemFile& f = m.machine.files[i];
    if (f.installed && (seen[i].present != seen[i].indexed || !seen[i].exists)) found.insert(f.dosPath);
  }
  planted.erase("C:\\CONFIG.SYS");
  planted.erase("C:\\IO.SYS");
  EXPECT_EQ(found, planted);
  EXPECT_TRUE(found.count("C:\\WINDOWS\\SYSTEM\\VMM32.VXD"));
  EXPECT_TRUE(found.count("C:\\WINDOWS\\SYSTEM\\POWER.DRV"));
}

// The engine's own passes, answering the source question with the setup CD
// ({Enter}): every damaged or missing system file comes back from the CD's
// cabinets with its true fingerprint, the missing [boot] driver through the
// driver check, with the attributes of its (inline) record.
TEST(Broken, TheEngineRepairsItFromTheCd) {
  ScenarioMachine m("broken");
  auto pc = m.Boot("{Enter}");
  ASSERT_TRUE(pc);
  std::vector<Seen> after;
  uint8_t rebuilt = 0;
  int16_t restart = 0;
  int status = pc->Run([&] {
    StartState(m.machine);
    VerifyDatabase(1);
    rebuilt = Vmm32Rebuilt;
    if (!Vmm32Rebuilt) VerifyDatabase(2);
    VerifyDatabase(3);
    CheckBootDriver(BasicRecordCount[3], "power.drv");
    restart = RestartNeeded;
    after = LookAtAll(m.machine);
  });
  EXPECT_EQ(status, 0) << "only the source question asked for a key";
  EXPECT_EQ(rebuilt, 1) << "the damaged VMM32.VXD was rebuilt";
  EXPECT_EQ(restart, 1);
  ASSERT_EQ(after.size(), m.machine.files.size());
  for (size_t i = 0; i < after.size(); ++i) {
    const SystemFile& f = m.machine.files[i];
    if (!f.installed) continue;
    EXPECT_TRUE(after[i].exists) << f.dosPath;
    EXPECT_EQ(after[i].present, f.fingerprint) << f.dosPath;
  }
  const SystemFile* power = m.machine.Find("POWER.DRV");
  ASSERT_TRUE(power);
  uint8_t attributes = 0;
  pc->Run([&] { DosGetAttributes(power->dosPath.c_str(), &attributes); });
  EXPECT_EQ(attributes, 0x21) << "the inline record's attributes";
}

// Each record's entries lead to its file, run through EXTRACT on the
// virtual PC as the restore runs it: a named cabinet, a cabinet with the
// stored name after ":", every cabinet but MINI.CAB when there is no entry,
// and the CD's DRIVERS folder for "NOCAB".
TEST(Cabinets, EveryRecordIsWhereItsEntriesSay) {
  ScenarioMachine m("healthy");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  std::vector<std::string> cabinets;
  for (const auto& entry : std::filesystem::directory_iterator(m.Host("E:\\WIN95")))
    if (entry.path().extension() == ".CAB" && entry.path().filename() != "MINI.CAB")
      cabinets.push_back(entry.path().filename().string());
  std::sort(cabinets.begin(), cabinets.end());
  ASSERT_TRUE(std::find(cabinets.begin(), cabinets.end(), "WIN95_03.CAB") != cabinets.end());

  std::set<std::string> checked;
  std::set<std::string> forms;
  for (const SystemFile& f : m.machine.files) {
    if (!checked.insert(f.record.name).second) continue;
    SCOPED_TRACE(f.record.name);
    const std::vector<std::string>& entries = f.record.cabEntries;
    if (entries.size() == 1 && entries[0] == "NOCAB") {
      forms.insert("nocab");
      bool exists = false;
      EXPECT_EQ(HostRead(m, "E:\\DRIVERS\\" + f.record.name, &exists), f.content);
      continue;
    }
    // (cabinet, member) pairs to try, in the order the restore tries them.
    std::vector<std::pair<std::string, std::string>> tries;
    for (const std::string& entry : entries) {
      size_t colon = entry.find(':');
      forms.insert(colon == std::string::npos ? "plain" : "split");
      if (colon == std::string::npos) tries.push_back({entry, f.record.name});
      else tries.push_back({entry.substr(0, colon), entry.substr(colon + 1)});
    }
    if (entries.empty()) {
      forms.insert("none");
      for (const std::string& cab : cabinets) tries.push_back({cab, f.record.name});
    }
    if (entries.size() > 1) forms.insert("several");
    std::string got;
    for (const auto& [cabinet, member] : tries) {
      std::string command = "E:\\WIN95\\EXTRACT /L C:\\TMP /Y E:\\WIN95\\" + cabinet + " " + member + " > NUL";
      std::string out = "C:\\TMP\\" + member;
      bool exists = false;
      pc->Run([&] {
        DosMakeDirectory("C:\\TMP");
        RtSystem(command.c_str());
      });
      got = HostRead(m, out, &exists);
      if (exists) {
        std::filesystem::remove(m.Host(out));
        break;
      }
    }
    EXPECT_TRUE(got == f.content) << "not found through its entries";
  }
  EXPECT_EQ(forms, (std::set<std::string>{"nocab", "plain", "split", "none", "several"}))
      << "every form of entry occurs";
}

TEST(Snapshots, NewestUsableAndTrackedItems) {
  ScenarioMachine m("registry");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  char latest[260] = "";
  uint32_t registry = 0, config = 0, autoexec = 0;
  int16_t found = 0, lowerCase = 1;
  pc->Run([&] {
    StartState(m.machine);
    found = FindLatestSnapshot(latest);
    FindTrackedItem("Registry", &registry);
    FindTrackedItem("CONFIG", &config);
    FindTrackedItem("AUTOEXEC", &autoexec);
    uint32_t ignored = 0;
    lowerCase = FindTrackedItem("registry", &ignored);
  });
  EXPECT_EQ(found, 1);
  EXPECT_STREQ(latest, "SNAP0002") << "SNAP0003 is not usable, SNAP0004 excluded";
  EXPECT_EQ(registry, 17u);
  EXPECT_EQ(config, 12u);
  EXPECT_EQ(autoexec, 13u);
  EXPECT_EQ(lowerCase, 0);

  // The newest usable snapshot packs the registry; expanded it is the good
  // registry that the damaged one on C: lacks.
  ScenarioMachine healthy("healthy");
  bool exists = false;
  for (const char* file : {"SYSTEM.DAT", "USER.DAT"}) {
    std::string payload =
        HostRead(m, std::string("C:\\MEDICBOX\\DATA\\SNAP0002\\00000017.RFB\\") + file, &exists);
    ASSERT_TRUE(exists) << file;
    EXPECT_EQ(U16(payload, 14), 1) << file << " is packed";
    Expanded e = Explode(payload.substr(16));
    EXPECT_EQ(e.result, EXPLODE_OK) << file;
    std::string good = HostRead(healthy, std::string("C:\\WINDOWS\\") + file, &exists);
    EXPECT_TRUE(e.output == good) << file;
    EXPECT_NE(HostRead(m, std::string("C:\\WINDOWS\\") + file, &exists), good) << "damaged on C:";
    EXPECT_GT(good.size(), 16u);
  }
  // CONFIG.SYS of the snapshot is the machine's CONFIG.SYS, as the broken
  // machine needs it back.
  std::string config12 = HostRead(m, "C:\\MEDICBOX\\DATA\\SNAP0002\\00000012.RFB", &exists);
  Expanded e = Explode(config12.substr(16));
  EXPECT_TRUE(e.output == HostRead(m, "C:\\CONFIG.SYS", &exists));
  std::string autoexec13 = HostRead(m, "C:\\MEDICBOX\\DATA\\SNAP0002\\00000013.RFB", &exists);
  EXPECT_EQ(U16(autoexec13, 14), 0) << "plain payloads too";
  EXPECT_EQ(autoexec13.substr(16), HostRead(m, "C:\\AUTOEXEC.BAT", &exists));
}

TEST(Undo, BackupFolderHoldsTheSavedCopies) {
  ScenarioMachine m("undo");
  ASSERT_FALSE(m.machine.backups.empty());
  std::set<std::string> kinds;
  for (const mkmachine::BackupCopy& b : m.machine.backups) {
    bool exists = false;
    std::string saved = HostRead(m, "C:\\MEDICBOX\\EDISK\\BACKUP\\" + b.name, &exists);
    EXPECT_TRUE(exists) << b.name;
    std::string present = HostRead(m, b.destination, &exists);
    EXPECT_NE(saved, present) << b.name << ": the saved copy differs from the file in place";
    if (const SystemFile* f = m.machine.Find(b.name)) kinds.insert(std::to_string(f->kind) + (f->added ? "a" : ""));
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"1", "1a", "2", "2a", "3", "3a"}));
  const SystemFile* regedit = m.machine.Find("REGEDIT.EXE");
  ASSERT_TRUE(regedit);
  EXPECT_EQ(regedit->dosPath, "C:\\WINDOWS\\REGEDIT.EXE") << "its inline record's location";
}

TEST(Folder, RunningAgainReplacesItAndForeignFoldersAreRefused) {
  ScratchDir dir;
  std::string target = dir.Path() + "/m";
  mkmachine::MachineOptions options;
  options.scenario = "broken";
  Machine first = mkmachine::BuildMachine(target, options);
  mkmachine::WriteHostFile(first.HostPath("C:\\LEFTOVER.TXT"), "from a demo run");
  options.scenario = "healthy";
  Machine second = mkmachine::BuildMachine(target, options);
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::exists(second.HostPath("C:\\LEFTOVER.TXT"), ec));
  EXPECT_TRUE(std::filesystem::exists(second.HostPath("C:\\CONFIG.SYS"), ec));

  std::string foreign = dir.Path() + "/foreign";
  mkmachine::WriteHostFile(foreign + "/notes.txt", "someone's file");
  EXPECT_THROW(mkmachine::BuildMachine(foreign, options), std::runtime_error);
  EXPECT_TRUE(std::filesystem::exists(foreign + "/notes.txt", ec)) << "nothing lost";

  options.scenario = "nosuch";
  EXPECT_THROW(mkmachine::BuildMachine(dir.Path() + "/x", options), std::invalid_argument);
}

TEST(Folder, LargeMachine) {
  ScenarioMachine m("healthy", 2000);
  int basic1 = 0;
  for (const SystemFile& f : m.machine.files) basic1 += f.kind == 1 && !f.added;
  EXPECT_EQ(basic1, 2000);
  size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(m.machine.dir))
    files += entry.is_regular_file();
  EXPECT_GE(files, 18000u) << "tens of thousands of files at the larger sizes";
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  int16_t count = 0;
  std::vector<Seen> sample;
  pc->Run([&] {
    StartState(m.machine);
    count = BasicRecordCount[1];
    for (size_t i = 0; i < m.machine.files.size(); i += 37) sample.push_back(Look(m.machine.files[i]));
  });
  EXPECT_EQ(count, 2000);
  for (size_t i = 0, j = 0; j < sample.size(); i += 37, ++j) {
    const SystemFile& f = m.machine.files[i];
    if (f.installed) {
      EXPECT_EQ(sample[j].present, f.fingerprint) << f.dosPath;
    }
  }
}

namespace {

std::string Tool() {
  const char* build = std::getenv("PROJECT_BINARY_DIR");
  return std::string(build ? build : ".") + "/tools/mkmachine/mkmachine";
}

// ctest sets both folders (or, run by hand, neither is needed): one without
// the other sends the tools' paths to the working folder's guess.
TEST(TestEnvironment, BothFoldersOrNeither) {
  const char* source = std::getenv("PROJECT_SOURCE_DIR");
  const char* build = std::getenv("PROJECT_BINARY_DIR");
  ASSERT_EQ(source != nullptr, build != nullptr)
      << "PROJECT_SOURCE_DIR " << (source ? source : "unset") << ", PROJECT_BINARY_DIR "
      << (build ? build : "unset");
  if (build != nullptr) {
    EXPECT_TRUE(std::filesystem::exists(std::string(build) + "/CMakeCache.txt")) << build;
    EXPECT_TRUE(std::filesystem::exists(std::string(source) + "/CMakeLists.txt")) << source;
  }
}

int RunTool(const std::string& args, std::string* out) {
  FILE* p = popen((Tool() + " " + args + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out->append(buffer, n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(Tool, ListAndCommandLine) {
  std::string out;
  ASSERT_EQ(RunTool("--list", &out), 0) << out;
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(out.substr(start, end - start));
  ASSERT_EQ(lines.size(), mkmachine::Scenarios().size());
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].rfind(mkmachine::Scenarios()[i].name + " ", 0), 0u) << lines[i];

  ScratchDir dir;
  out.clear();
  EXPECT_EQ(RunTool("--scenario nosuch " + dir.Path() + "/m", &out), 2) << out;
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/m"));
  out.clear();
  EXPECT_EQ(RunTool("--size 0 " + dir.Path() + "/m", &out), 2) << out;
  out.clear();
  EXPECT_EQ(RunTool("--scenario marker " + dir.Path() + "/m", &out), 0) << out;
  EXPECT_TRUE(std::filesystem::exists(dir.Path() + "/m/MACHINE.INI"));
}
