// The machine builder's start: the scenarios, the synthetic content, the
// machine folder and MACHINE.INI, and the writers every part of the
// machine goes through (builder.h has the plan of the parts).
#include "machine.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "builder.h"
#include "hostfs.h"

namespace fs = std::filesystem;

namespace mkmachine {

const std::vector<ScenarioInfo>& Scenarios() {
  static const std::vector<ScenarioInfo> scenarios = {
      {"healthy", "a good installation: every check passes, nothing to repair"},
      {"broken",
       "C:\\CONFIG.SYS and C:\\IO.SYS missing, USER32.DLL damaged, one kind-1 file "
       "missing, the [boot] driver POWER.DRV missing, VMM32.VXD damaged"},
      {"registry",
       "EDiskUsed=1: SYSTEM.DAT and USER.DAT damaged, a usable imploded registry "
       "snapshot and a newer excluded one"},
      {"marker", "EDiskUsed=2: the Windows side asks for the WNBOOTNG.STS marker"},
      {"floppy", "healthy, with the program started from the rescue diskette A:"},
      {"nocd", "healthy, with no CD-ROM drive"},
      {"undo",
       "after a repair: EDISK\\BACKUP holds saved copies of boot files and of "
       "system files of every kind"},
      {"olddos",
       "an older DOS on the usual boot names, the Windows 95 set under WINBOOT.SYS "
       "and *.W40 with WINBOOT.SYS missing"},
  };
  return scenarios;
}

namespace build {

Spec SpecOf(const std::string& scenario) {
  Spec spec;
  if (scenario == "healthy") return spec;
  if (scenario == "broken") { spec.broken = true; return spec; }
  if (scenario == "registry") {
    spec.ediskUsed = 1;
    spec.registryDamage = true;
    spec.excludedSnapshot = true;
    return spec;
  }
  if (scenario == "marker") { spec.ediskUsed = 2; return spec; }
  if (scenario == "floppy") { spec.floppyProgram = true; return spec; }
  if (scenario == "nocd") { spec.cdrom = false; return spec; }
  if (scenario == "undo") { spec.backups = true; return spec; }
  if (scenario == "olddos") { spec.oldDos = true; return spec; }
  throw std::invalid_argument("unknown scenario \"" + scenario +
                              "\" (mkmachine --list shows them)");
}

std::string Upper(std::string s) {
  for (char& c : s) c = char(std::toupper(uint8_t(c)));
  return s;
}

uint64_t Fnv1a(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (char c : text) h = (h ^ uint8_t(c)) * 1099511628211ull;
  return h;
}

Bytes Synthetic(const std::string& label, size_t size) {
  static const char* const kWords[] = {"Windows ", "system ",  "driver ", "virtual ",
                                       "device ",  "kernel ",  "memory ", "file ",
                                       "version ", "\r\n",     "MEDIC ",  "setup "};
  Random random(label);
  Bytes out = "MZ synthetic stand-in for " + label + ", not a program\r\n";
  while (out.size() < size) {
    switch (random.Below(3)) {
      case 0:
        for (uint32_t n = 8 + random.Below(48); n > 0; --n) out += char(random.Next());
        break;
      case 1: {
        size_t length = 4 + random.Below(40);
        size_t back = 1 + random.Below(uint32_t(std::min<size_t>(out.size(), 3000)));
        size_t from = out.size() - back;
        for (size_t i = 0; i < length; ++i) out += out[from + i];
        break;
      }
      default:
        for (uint32_t n = 1 + random.Below(6); n > 0; --n) out += kWords[random.Below(12)];
    }
  }
  out.resize(size);
  return out;
}

Bytes Damaged(const Bytes& good) {
  Bytes bad = good;
  const char mark[] = "DAMAGED BY MKMACHINE";
  for (size_t i = 0; i < sizeof mark - 1 && i < bad.size(); ++i) bad[i] = mark[i];
  while (FingerprintOfBytes(bad) == FingerprintOfBytes(good)) bad += 'X';
  return bad;
}

std::string StoredName(const std::string& name) { return name.substr(0, name.size() - 1) + "_"; }

Builder::Builder(const std::string& dir, const MachineOptions& options)
    : options_(options), spec_(SpecOf(options.scenario)) {
  if (options.size < 0 || options.size > kMaxSize)
    throw std::invalid_argument("size must be between 1 and " + std::to_string(kMaxSize));
  size_ = options.size == 0 ? kDefaultSize : options.size;
  machine_.dir = dir;
  machine_.scenario = options.scenario;
  machine_.cdrom = spec_.cdrom;
  machine_.program = spec_.floppyProgram ? "A:\\RESCUE.EXE" : "C:\\MEDKIT\\STARTUP\\RESCUE.EXE";
}

Machine Builder::Build() {
  // Every argument is checked before the folder is touched: a bad one
  // leaves an existing machine as it was and makes no folder.
  CheckMessageFile();
  Plan();
  // About: the system files and a few hundred others, and the filler.
  expected_ = static_cast<int>(machine_.files.size()) + 400 + (options_.size > 0 ? 8 * size_ : 0);
  PrepareMachineFolder(machine_.dir);
  WriteMachineIni();
  WriteBootFiles();
  WriteWindows();
  WriteSystemFiles();
  WriteProduct();
  WriteSnapshots();
  WriteDiskette();
  if (spec_.cdrom) WriteCd();
  if (options_.size > 0) WriteFiller();
  if (options_.progress) options_.progress("", 0, 0);
  if (spec_.broken) PlantBrokenDamage();
  if (spec_.registryDamage) PlantRegistryDamage();
  if (spec_.backups) WriteBackups();
  return machine_;
}

std::string Builder::Host(const std::string& dosPath) const { return machine_.HostPath(dosPath); }

void Builder::Put(const std::string& dosPath, std::string_view content, uint8_t attributes) {
  WriteHostFile(Host(dosPath), content, attributes);
  if (options_.progress && ++written_ % 500 == 0) options_.progress("files", written_, expected_);
}

void Builder::MakeDir(const std::string& dosPath) { MakeHostDirectory(Host(dosPath)); }

Bytes Builder::Placeholder(const std::string& what) {
  return CrLf("MZ placeholder for " + what +
              ": the virtual PC runs it as its [programs] entry in MACHINE.INI says.\n");
}

void Builder::WriteMachineIni() {
  std::string ini;
  ini += "[machine]\n";
  ini += "program=" + machine_.program + "\n";
  ini += std::string("current=") + (spec_.floppyProgram ? "A" : "C") + "\n";
  ini += "lastdrive=Z\nwindows=0\nxms=1\nvideo=3\nheap=0\n";
  ini += "[drives]\nA=floppy\nC=c\n";
  if (spec_.cdrom) ini += "E=cd, cdrom\n";
  ini += "[programs]\nEXTRACT=extract\nSCANDISK=ok\nBUGHUNT=ok\n";
  WriteHostFile((fs::path(machine_.dir) / "MACHINE.INI").string(), ini);
  MakeHostDirectory((fs::path(machine_.dir) / "c").string());
  MakeHostDirectory((fs::path(machine_.dir) / "floppy").string());
  if (spec_.cdrom) MakeHostDirectory((fs::path(machine_.dir) / "cd").string());
}

}  // namespace build

std::string Machine::HostPath(const std::string& dosPath) const {
  if (dosPath.size() < 2 || dosPath[1] != ':')
    throw std::invalid_argument("not a DOS path with a drive: " + dosPath);
  char drive = char(std::toupper(uint8_t(dosPath[0])));
  const char* folder = drive == 'C' ? "c" : drive == 'A' ? "floppy" : drive == 'E' ? "cd" : nullptr;
  if (folder == nullptr) throw std::invalid_argument("no drive " + dosPath.substr(0, 2));
  fs::path path = fs::path(dir) / folder;
  size_t start = 2;
  while (start <= dosPath.size()) {
    size_t end = dosPath.find('\\', start);
    if (end == std::string::npos) end = dosPath.size();
    if (end > start) path /= build::Upper(dosPath.substr(start, end - start));
    start = end + 1;
  }
  return path.string();
}

const SystemFile* Machine::Find(const std::string& name) const {
  std::string wanted = build::Upper(name);
  for (const SystemFile& f : files)
    if (build::Upper(f.record.name) == wanted) return &f;
  return nullptr;
}

Machine BuildMachine(const std::string& dir, const MachineOptions& options) {
  return build::Builder(dir, options).Build();
}

}  // namespace mkmachine
