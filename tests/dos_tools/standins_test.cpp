// The DOS stand-ins of tools/dos against the virtual PC's own command
// interpreter: each case runs the same command line once through RtSystem
// (the built-in MOVE, the EXTRACT stand-in on libmspack) and once as the
// stand-in program, on two identical machines, and both must leave the
// same files with the same attributes, say the same and end the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "support/temp_machine.h"
#include "support/vpc_cabinets.h"
#include "support/vpc_host_files.h"

int16_t MoveMain(int16_t argc, char** argv);
int16_t ExtractMain(int16_t argc, char** argv);
int16_t OkMain(int16_t argc, char** argv);

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::map<std::string, std::string> tree;   // path -> attributes|bytes
};

std::map<std::string, std::string> Tree(const std::string& dir) {
  std::map<std::string, std::string> tree;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string path = e.path().string();
    std::string rel = fs::relative(e.path(), dir).string();
    // The CD cannot change; its cabinets carry the time they were written.
    if (rel == "MACHINE.INI" || rel.rfind("e/", 0) == 0) continue;
    char attributes[8];
    snprintf(attributes, sizeof attributes, "%02X", vpc_test::HostAttributes(path));
    // Size and a hash of the bytes keep a failure's message short.
    std::string bytes = e.is_directory() ? "" : vpc_test::ReadHost(path);
    tree[rel] = std::string(attributes) + " " + std::to_string(bytes.size()) + " " +
                std::to_string(std::hash<std::string>()(bytes));
  }
  return tree;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line + " ") {
    if (c != ' ') {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

typedef std::function<void(TempMachine&)> MachineSetup;

// The machine of every case: C:, a second hard disk D:, the CD E: with the
// cabinets, and EXTRACT on it.
void Prepare(TempMachine& m, const MachineSetup& setup) {
  m.Drive('D', "d");
  m.Drive('E', "e", "cdrom");
  m.Set("programs", "EXTRACT", "extract");
  m.WriteFile("E:\\WIN95\\EXTRACT.EXE", "placeholder");
  setup(m);
}

Outcome Interpreted(const MachineSetup& setup, const std::string& line) {
  TempMachine m;
  Prepare(m, setup);
  auto pc = m.Boot();
  Outcome o;
  if (!pc) return o;
  o.status = pc->Run([&] { DosExit(uint8_t(RtSystem(line.c_str()))); });
  o.out = pc->Stdout();
  o.tree = Tree(m.Dir());
  return o;
}

Outcome StandIn(vpc::DosEntry entry, const MachineSetup& setup, const std::string& line) {
  TempMachine m;
  Prepare(m, setup);
  auto pc = m.Boot();
  Outcome o;
  if (!pc) return o;
  std::vector<std::string> words = Words(line);
  words.erase(words.begin());
  o.status = pc->RunProgram(entry, words);
  o.out = pc->Stdout();
  o.tree = Tree(m.Dir());
  return o;
}

// sameWords false: the two say why in their own words.
void ExpectSame(vpc::DosEntry entry, const MachineSetup& setup, const std::string& line,
                int status, bool sameWords = true) {
  Outcome built = Interpreted(setup, line);
  Outcome stand = StandIn(entry, setup, line);
  EXPECT_EQ(built.status, status) << line << "\n" << built.out;
  EXPECT_EQ(stand.status, built.status) << line << "\n" << stand.out;
  if (sameWords) {
    EXPECT_EQ(stand.out, built.out) << line;
  }
  EXPECT_EQ(stand.tree, built.tree) << line;
}

void Cabinet(TempMachine& m, const std::string& dosPath,
             const std::vector<std::pair<std::string, std::string>>& members, bool compress) {
  std::string error;
  m.WriteFile(dosPath, "");
  ASSERT_TRUE(WriteTestCabinet(m.HostPath(dosPath), members, compress, &error)) << error;
}

std::string Big(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char('A' + (i * 7 + i / 333) % 26);
  return s;
}

// Members that cross block boundaries (32 KiB each), of sizes that are not
// multiples of four, and one empty member.
const std::vector<std::pair<std::string, std::string>> kMembers = {
    {"SMALL.TXT", "small\r\n"},
    {"SYSTEM\\USER32.DLL", Big(70001)},
    {"EMPTY.DAT", ""},
    {"LAST.BIN", Big(33)},
};

MachineSetup Stored(MachineSetup more = [](TempMachine&) {}) {
  return [more](TempMachine& m) {
    Cabinet(m, "E:\\WIN95\\WIN95_02.CAB", kMembers, false);
    m.MakeDirectory("C:\\TMP");
    more(m);
  };
}

TEST(ExtractStandIn, TakesStoredMembersAsTheHostStandInDoes) {
  struct Case {
    const char* line;
    int status;
    MachineSetup setup;
    bool sameWords = true;
  } cases[] = {
      {"E:\\WIN95\\EXTRACT /L C:\\TMP /Y E:\\WIN95\\WIN95_02.CAB user32.dll", 0, Stored()},
      {"E:\\WIN95\\EXTRACT /L C:\\TMP /Y E:\\WIN95\\WIN95_02.CAB SMALL.TXT", 0, Stored()},
      {"E:\\WIN95\\EXTRACT /L C:\\TMP /Y E:\\WIN95\\WIN95_02.CAB EMPTY.DAT", 0, Stored()},
      {"E:\\WIN95\\EXTRACT /L C:\\TMP /Y E:\\WIN95\\WIN95_02.CAB LAST.BIN", 0, Stored()},
      {"E:\\WIN95\\EXTRACT /L C:\\TMP /Y E:\\WIN95\\WIN95_02.CAB *.TXT LAST.BIN", 0, Stored()},
      {"E:\\WIN95\\EXTRACT /L C:\\TMP /E E:\\WIN95\\WIN95_02.CAB", 0, Stored()},
      {"E:\\WIN95\\EXTRACT /D E:\\WIN95\\WIN95_02.CAB", 0, Stored()},
      // An existing file: replaced with /Y, kept (and a failure) without.
      {"E:\\WIN95\\EXTRACT /L C:\\TMP /Y E:\\WIN95\\WIN95_02.CAB SMALL.TXT", 0,
       Stored([](TempMachine& m) { m.WriteFile("C:\\TMP\\SMALL.TXT", "old"); })},
      {"E:\\WIN95\\EXTRACT /L C:\\TMP E:\\WIN95\\WIN95_02.CAB SMALL.TXT", 1,
       Stored([](TempMachine& m) { m.WriteFile("C:\\TMP\\SMALL.TXT", "old"); })},
      // What is not there, and what cannot be used.
      {"E:\\WIN95\\EXTRACT /L C:\\TMP /Y E:\\WIN95\\WIN95_02.CAB GONE.DLL", 1, Stored()},
      {"E:\\WIN95\\EXTRACT /L C:\\TMP /Y E:\\WIN95\\WIN95_02.CAB SMALL.TXT GONE.DLL", 1,
       Stored()},
      {"E:\\WIN95\\EXTRACT /L C:\\NODIR /Y E:\\WIN95\\WIN95_02.CAB SMALL.TXT", 1, Stored()},
      {"E:\\WIN95\\EXTRACT /L C:\\TMP /Y E:\\WIN95\\NONE.CAB SMALL.TXT", 1, Stored()},
      // (The host stand-in's reason names the host file.)
      {"E:\\WIN95\\EXTRACT /L C:\\TMP /Y E:\\WIN95\\EXTRACT.EXE SMALL.TXT", 1, Stored(), false},
      {"E:\\WIN95\\EXTRACT /L C:\\TMP /Y", 1, Stored()},
      {"E:\\WIN95\\EXTRACT /L C:\\TMP /Y E:\\WIN95\\WIN95_02.CAB", 1, Stored()},
      {"E:\\WIN95\\EXTRACT /Q E:\\WIN95\\WIN95_02.CAB SMALL.TXT", 1, Stored()},
      // A file table longer than any fixed list: the last of 600 members.
      {"E:\\WIN95\\EXTRACT /L C:\\TMP /Y E:\\WIN95\\MANY.CAB F599.TXT", 0,
       Stored([](TempMachine& m) {
         std::vector<std::pair<std::string, std::string>> many;
         for (int i = 0; i < 600; ++i)
           many.push_back({"F" + std::to_string(i) + ".TXT", "member " + std::to_string(i)});
         Cabinet(m, "E:\\WIN95\\MANY.CAB", many, false);
       })},
      // A read-only file in the way stays, with /Y too.
      {"E:\\WIN95\\EXTRACT /L C:\\TMP /Y E:\\WIN95\\WIN95_02.CAB SMALL.TXT", 1,
       Stored([](TempMachine& m) {
         m.WriteFile("C:\\TMP\\SMALL.TXT", "kept");
         m.SetAttributes("C:\\TMP\\SMALL.TXT", 0x21);
       })},
  };
  for (const Case& c : cases) ExpectSame(ExtractMain, c.setup, c.line, c.status, c.sameWords);
}

TEST(ExtractStandIn, RefusesCompressedAndDamagedCabinetsAndLeavesNoPartialFile) {
  // A damaged block: the checksum no longer holds. The host stand-in says it
  // in its own words, so only the outcome is compared here.
  MachineSetup damaged = Stored([](TempMachine& m) {
    std::string path = m.HostPath("E:\\WIN95\\WIN95_02.CAB");
    std::string bytes = vpc_test::ReadHost(path);
    size_t at = bytes.find("small\r\n");
    ASSERT_NE(at, std::string::npos);
    size_t far = bytes.size() - 40;   // inside USER32.DLL's last block
    bytes[far] = char(bytes[far] ^ 0x20);
    vpc_test::WriteHost(path, bytes);
    m.WriteFile("C:\\TMP\\USER32.DLL", "the old one");
  });
  MachineSetup compressed = [](TempMachine& m) {
    Cabinet(m, "E:\\WIN95\\WIN95_02.CAB", kMembers, true);
    m.MakeDirectory("C:\\TMP");
  };
  const std::string line = "E:\\WIN95\\EXTRACT /L C:\\TMP /Y E:\\WIN95\\WIN95_02.CAB USER32.DLL";
  Outcome built = Interpreted(damaged, line);
  Outcome stand = StandIn(ExtractMain, damaged, line);
  EXPECT_EQ(built.status, 1);
  EXPECT_EQ(stand.status, 1) << stand.out;
  EXPECT_EQ(stand.tree, built.tree);
  EXPECT_NE(stand.out.find("checksum error"), std::string::npos) << stand.out;

  Outcome packed = StandIn(ExtractMain, compressed, line);
  EXPECT_EQ(packed.status, 1);
  EXPECT_NE(packed.out.find("only stored folders"), std::string::npos) << packed.out;
  Outcome none = StandIn(ExtractMain, [](TempMachine& m) { m.MakeDirectory("C:\\TMP"); }, line);
  EXPECT_EQ(packed.tree.count("c/TMP/USER32.DLL"), 0u);
  EXPECT_EQ(packed.tree, none.tree) << "nothing left behind";
}

TEST(MoveStandIn, MovesAsTheVirtualPcsBuiltIn) {
  MachineSetup files = [](TempMachine& m) {
    m.WriteFile("C:\\TMP\\USER.DAT", "new user");
    m.WriteFile("C:\\WINDOWS\\USER.DAT", "old user");
    m.WriteFile("C:\\CONFIG.TMP", "config");
    m.WriteFile("C:\\CONFIG.SYS", "old config");
    m.WriteFile("C:\\TMP\\ACROSS.TXT", "to D:");
    m.SetAttributes("C:\\TMP\\ACROSS.TXT", ATTR_HIDDEN | ATTR_ARCHIVE);
    m.WriteFile("C:\\TMP\\LOCKED.TXT", "read-only");
    m.SetAttributes("C:\\TMP\\LOCKED.TXT", ATTR_READONLY | ATTR_ARCHIVE);
    m.WriteFile("C:\\WINDOWS\\LOCKED.TXT", "read-only target");
    m.SetAttributes("C:\\WINDOWS\\LOCKED.TXT", ATTR_READONLY);
    m.MakeDirectory("C:\\WINDOWS\\SUB");
    m.MakeDirectory("D:\\");
  };
  struct Case {
    const char* line;
    int status;
  } cases[] = {
      {"MOVE C:\\TMP\\USER.DAT C:\\WINDOWS", 0},
      {"MOVE C:\\CONFIG.TMP C:\\CONFIG.SYS", 0},
      {"MOVE C:\\TMP\\ACROSS.TXT D:\\", 0},
      {"MOVE c:\\tmp\\across.txt d:\\renamed.txt", 0},
      {"MOVE /Y C:\\TMP\\USER.DAT C:\\NEW.DAT", 0},
      {"MOVE C:\\TMP\\USER.DAT C:\\TMP\\USER.DAT", 0},
      {"MOVE C:\\TMP\\LOCKED.TXT C:\\", 1},
      {"MOVE C:\\TMP\\LOCKED.TXT D:\\", 1},
      {"MOVE C:\\TMP\\LOCKED.TXT C:\\WINDOWS", 1},
      {"MOVE C:\\TMP\\USER.DAT C:\\WINDOWS\\SUB\\..", 0},
      {"MOVE C:\\TMP\\GONE.TXT C:\\WINDOWS", 1},
      {"MOVE C:\\TMP\\USER.DAT C:\\NODIR\\X.DAT", 1},
      {"MOVE C:\\WINDOWS\\SUB C:\\SUB2", 0},
      {"MOVE C:\\ONLYONE", 1},
      {"MOVE A B C", 1},
  };
  for (const Case& c : cases) ExpectSame(MoveMain, files, c.line, c.status);
}

TEST(OkStandIn, ExitsZeroWhateverItIsGiven) {
  TempMachine m;
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  EXPECT_EQ(pc->RunProgram(OkMain, {"/all", "C:\\"}), 0);
  EXPECT_EQ(pc->RunProgram(OkMain, {}), 0);
  EXPECT_EQ(pc->Stdout(), "");
}

}  // namespace
