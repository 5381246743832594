// The machine builder: plans the system files that the databases describe,
// writes the good machine from that plan (so every record, index entry,
// fingerprint and cabinet member agrees with the files), then plants the
// damage of the scenario.
#include "machine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>

#include <unistd.h>

#include "cabinet.h"
#include "hostfs.h"

#ifndef MKMACHINE_SOURCE_DIR
#define MKMACHINE_SOURCE_DIR ""
#endif
#ifndef MKMACHINE_INSTALLED_MESSAGES
#define MKMACHINE_INSTALLED_MESSAGES "share/rescue-and-tcpferry/STRINGRC.DAT"
#endif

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

namespace {

// What a scenario changes in the good machine.
struct Spec {
  int ediskUsed = 0;
  bool floppyProgram = false;
  bool cdrom = true;
  bool broken = false;
  bool registryDamage = false;
  bool excludedSnapshot = false;
  bool backups = false;
  bool oldDos = false;
};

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

// ------------------------------------------------------ synthetic content

uint64_t Fnv1a(const std::string& text) {
  uint64_t h = 1469598103934665603ull;
  for (char c : text) h = (h ^ uint8_t(c)) * 1099511628211ull;
  return h;
}

class Random {
 public:
  explicit Random(const std::string& seed) : state_(Fnv1a(seed) | 1) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return uint32_t(state_ >> 16);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  uint64_t state_;
};

// Deterministic bytes for a file: a header naming it, then a mix of random
// runs, repeats of earlier bytes and words, so that it looks like a binary
// and compresses somewhat.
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

// The same file with its first bytes changed, and a fingerprint that
// differs for certain.
Bytes Damaged(const Bytes& good) {
  Bytes bad = good;
  const char mark[] = "DAMAGED BY MKMACHINE";
  for (size_t i = 0; i < sizeof mark - 1 && i < bad.size(); ++i) bad[i] = mark[i];
  while (FingerprintOfBytes(bad) == FingerprintOfBytes(good)) bad += 'X';
  return bad;
}

// ------------------------------------------------------------ the plan

// One file of the system-file plan, keyed by its (unique) name.
struct FileInfo {
  Bytes content;
  bool installed = true;
  bool nocab = false;       // on the CD as a plain file in DRIVERS
  std::string cabinet;
  std::string member;
};

struct KindPlan {
  std::vector<FileRecord> basic;
  std::vector<FileRecord> inlined;
};

// The name a file has inside a cabinet when its entry splits the two: the
// last character of the extension becomes "_".
std::string StoredName(const std::string& name) { return name.substr(0, name.size() - 1) + "_"; }

class Builder {
 public:
  Builder(const std::string& dir, const MachineOptions& options)
      : options_(options), spec_(SpecOf(options.scenario)) {
    if (options.size < 0 || options.size > kMaxSize)
      throw std::invalid_argument("size must be between 1 and " + std::to_string(kMaxSize));
    size_ = options.size == 0 ? kDefaultSize : options.size;
    machine_.dir = dir;
    machine_.scenario = options.scenario;
    machine_.cdrom = spec_.cdrom;
    machine_.program = spec_.floppyProgram ? "A:\\RESCUE.EXE" : "C:\\MEDKIT\\STARTUP\\RESCUE.EXE";
  }

  Machine Build() {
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

 private:
  // ------------------------------------------------------------ planning

  void Plan() {
    numCabs_ = std::max(6, (size_ + size_ / 4 + 40) / 400 + 1);
    PlanKind1();
    PlanKind2();
    PlanKind3();
    AssignCabinets();
    Resolve();
  }

  void AddFile(const std::string& name, size_t size) {
    if (info_.count(name)) throw std::logic_error("duplicate system file name " + name);
    FileInfo info;
    info.content = Synthetic(name, size);
    // 0 means "no fingerprint computed" to the engine and FFFFFFFFh "none
    // recorded": a good file must have neither.
    for (uint32_t f = FingerprintOfBytes(info.content); f == 0 || f == kNoFingerprint;
         f = FingerprintOfBytes(info.content))
      info.content += ' ';
    info_[name] = info;
  }

  size_t SizeFor(const std::string& name) { return 600 + Fnv1a(name) % 12000; }

  FileRecord Record(const std::string& name, int8_t location, uint8_t attributes = 0x20) {
    FileRecord r;
    r.name = name;
    r.location = location;
    r.attributes = attributes;
    return r;
  }

  // Records of the files named by format with the numbers first .. last - 1.
  void AddNumbered(std::vector<FileRecord>& list, const char* format, int first, int last,
                   int8_t location, uint8_t addFlag) {
    for (int i = first; i < last; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, format, i);
      AddFile(name, SizeFor(name));
      FileRecord r = Record(name, location);
      r.addFlag = addFlag;
      list.push_back(r);
    }
  }

  void PlanKind1() {
    KindPlan& k = kinds_[1];
    struct Named { const char* name; int8_t location; uint8_t attributes; size_t size; };
    static const Named kNamed[] = {
        {"VMM32.VXD", LOC_SYSTEM, 0x20, 61440},   {"KERNEL32.DLL", LOC_SYSTEM, 0x20, 40960},
        {"USER32.DLL", LOC_SYSTEM, 0x20, 20480},  {"GDI32.DLL", LOC_SYSTEM, 0x20, 0},
        {"KRNL386.EXE", LOC_SYSTEM, 0x20, 0},     {"USER.EXE", LOC_SYSTEM, 0x20, 0},
        {"GDI.EXE", LOC_SYSTEM, 0x20, 0},         {"SHELL32.DLL", LOC_SYSTEM, 0x20, 0},
        {"COMMDLG.DLL", LOC_SYSTEM, 0x20, 0},     {"ADVAPI32.DLL", LOC_SYSTEM, 0x20, 0},
        {"COMCTL32.DLL", LOC_SYSTEM, 0x20, 0},    {"MSGSRV32.EXE", LOC_SYSTEM, 0x21, 0},
        {"REGEDIT.EXE", LOC_WINDOWS, 0x20, 0},    {"DRVSPACE.BIN", LOC_ROOT, 0x27, 65536},
        {"ESDI_506.PDR", LOC_IOSUBSYS, 0x20, 0},  {"HSFLOP.PDR", LOC_IOSUBSYS, 0x20, 0},
        {"CDFS.VXD", LOC_IOSUBSYS, 0x20, 0},      {"ARIAL.TTF", LOC_FONTS, 0x20, 0},
        {"COUR.TTF", LOC_FONTS, 0x20, 0},         {"SSERIFE.FON", LOC_FONTS, 0x21, 0},
        {"MSPRINT.DLL", LOC_SYSTEM, 0x20, 300},   {"WINSOCK.DLL", LOC_SYSTEM, 0x20, 512},
        {"WSOCK.VXD", LOC_SYSTEM, 0x20, 700},     {"TAPI.DLL", LOC_SYSTEM, 0x20, 4096},
        {"RNAAPP.EXE", LOC_SYSBCKUP, 0x20, 0},    {"OEMDRV.DLL", LOC_SYSTEM, 0x20, 0},
        {"OEMVID.DRV", LOC_SYSTEM, 0x20, 0},      {"WINPOPUP.EXE", LOC_WINDOWS, 0x20, 0},
        {"FAXVIEW.EXE", LOC_WINDOWS, 0x20, 0},
    };
    for (const Named& n : kNamed) {
      AddFile(n.name, n.size ? n.size : SizeFor(n.name));
      k.basic.push_back(Record(n.name, n.location, n.attributes));
    }
    // Optional components this installation lacks: no fingerprint known.
    info_["WINPOPUP.EXE"].installed = false;
    info_["FAXVIEW.EXE"].installed = false;
    // Files that no cabinet holds: the CD carries them as plain files.
    info_["OEMDRV.DLL"].nocab = true;
    info_["OEMVID.DRV"].nocab = true;

    static const char* const kExt[] = {"DLL", "DRV", "EXE", "VXD", "386", "CPL"};
    for (int i = int(k.basic.size()); i < size_; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "W95S%04d.%s", i, kExt[i % 6]);
      int8_t location = i % 10 == 0 ? LOC_SYSBCKUP : i % 15 == 0 ? LOC_WINDOWS : LOC_SYSTEM;
      AddFile(name, SizeFor(name));
      k.basic.push_back(Record(name, location));
    }

    // Inline records: REGEDIT.EXE lives in the Windows directory, which the
    // basic record does not say (its override fixes location and
    // cabinets); COMMDLG.DLL gets two CD passes; four files are added, and
    // TAPI.DLL is added under the name of a basic record, so it overrides
    // that record too.
    for (FileRecord& r : k.basic)
      if (r.name == "REGEDIT.EXE") r.location = LOC_SYSTEM;
    k.inlined.push_back(Record("REGEDIT.EXE", LOC_WINDOWS));
    FileRecord commdlg = Record("COMMDLG.DLL", LOC_SYSTEM);
    commdlg.cdPasses = 2;
    k.inlined.push_back(commdlg);
    AddNumbered(k.inlined, "W95A%04d.DLL", 1, 5, LOC_SYSTEM, 1);
    FileRecord tapi = Record("TAPI.DLL", LOC_SYSTEM);
    tapi.addFlag = 1;
    k.inlined.push_back(tapi);
  }

  void PlanKind2() {
    KindPlan& k = kinds_[2];
    static const char* const kNamed[] = {"IOS.VXD",     "VCACHE.VXD", "VFAT.VXD",
                                         "VSHARE.VXD",  "VWIN32.VXD", "VXDLDR.VXD",
                                         "CONFIGMG.VXD", "NTKERN.VXD", "VDD.VXD",
                                         "VMOUSE.VXD"};
    for (const char* name : kNamed) {
      AddFile(name, SizeFor(name));
      k.basic.push_back(Record(name, LOC_VMM32));
    }
    AddNumbered(k.basic, "V32D%04d.VXD", int(k.basic.size()), std::max(40, size_ / 4),
                LOC_VMM32, 0);
    FileRecord vdd = Record("VDD.VXD", LOC_VMM32);
    vdd.cdPasses = 2;
    k.inlined.push_back(vdd);
    AddNumbered(k.inlined, "V32A%04d.VXD", 1, 3, LOC_VMM32, 1);
  }

  void PlanKind3() {
    KindPlan& k = kinds_[3];
    static const char* const kDrivers[] = {
        "SYSTEM.DRV", "KEYBOARD.DRV", "MOUSE.DRV",  "PNPDRVR.DRV", "COMM.DRV",
        "MMSOUND.DRV", "MMSYSTEM.DLL", "POWER.DRV", "VGAOEM.FON",  "VGAFIX.FON",
        "VGASYS.FON", "VGA.3GR"};
    for (const char* name : kDrivers) {
      AddFile(name, SizeFor(name));
      k.basic.push_back(Record(name, LOC_SYSTEM));
    }
    AddFile("EXPLORER.EXE", 32768);
    k.basic.push_back(Record("EXPLORER.EXE", LOC_WINDOWS));
    // POWER.DRV is read-only by its inline record, and gets two CD passes.
    FileRecord power = Record("POWER.DRV", LOC_SYSTEM, 0x21);
    power.cdPasses = 2;
    k.inlined.push_back(power);
    AddFile("MSMIXMGR.DLL", SizeFor("MSMIXMGR.DLL"));
    FileRecord mixer = Record("MSMIXMGR.DLL", LOC_SYSTEM);
    mixer.addFlag = 1;
    k.inlined.push_back(mixer);
  }

  std::string CabName(int n) const {
    char name[32];
    std::snprintf(name, sizeof name, "WIN95_%02d.CAB", 2 + n % numCabs_);
    return name;
  }

  // Cabinet entries of the records in force. Most name the cabinet that
  // holds the file; every 11th splits cabinet and stored name, every 13th
  // has none (only the search of every cabinet finds it), every 7th names a
  // cabinet that lacks the file before the right one.
  void AssignCabinets() {
    int seq = 0;
    for (int kind = 1; kind <= 3; ++kind) {
      for (std::vector<FileRecord>* list : {&kinds_[kind].basic, &kinds_[kind].inlined}) {
        for (FileRecord& r : *list) {
          FileInfo& info = info_.at(r.name);
          if (info.cabinet.empty() && !info.nocab) {
            bool plain = r.name == "VMM32.VXD" || r.name == "USER32.DLL" || kind == 3;
            info.cabinet = CabName(seq);
            info.member = (!plain && seq % 11 == 5) ? StoredName(r.name) : r.name;
            style_[r.name] = plain ? 0 : seq % 11 == 5 ? 1 : seq % 13 == 7 ? 2 : seq % 7 == 3 ? 3 : 0;
            ++seq;
          }
          r.cabEntries = EntriesFor(r.name);
        }
      }
    }
    // The basic REGEDIT.EXE record is stale: it names a cabinet that lacks
    // the file; its inline override is right.
    for (FileRecord& r : kinds_[1].basic)
      if (r.name == "REGEDIT.EXE")
        r.cabEntries = {OtherCab(info_.at(r.name).cabinet)};
  }

  std::string OtherCab(const std::string& cabinet) const {
    return cabinet == CabName(0) ? CabName(1) : CabName(0);
  }

  std::vector<std::string> EntriesFor(const std::string& name) {
    const FileInfo& info = info_.at(name);
    if (info.nocab) return {"NOCAB"};
    switch (style_.at(name)) {
      case 1: return {info.cabinet + ":" + info.member};
      case 2: return {};
      case 3: return {OtherCab(info.cabinet), info.cabinet};
      default: return {info.cabinet};
    }
  }

  // The index and the SystemFile list: basic entry i describes basic record
  // i after its inline override (the first inline record of exactly the same
  // name), added entry i the i-th inline record with addFlag 1.
  void Resolve() {
    for (int kind = 1; kind <= 3; ++kind) {
      const KindPlan& k = kinds_[kind];
      for (size_t i = 0; i < k.basic.size(); ++i) {
        FileRecord record = k.basic[i];
        for (const FileRecord& over : k.inlined)
          if (over.name == record.name) { record = over; break; }
        AddSystemFile(kind, false, int(i), record);
      }
      int n = 0;
      for (const FileRecord& r : k.inlined)
        if (r.addFlag == 1) AddSystemFile(kind, true, n++, r);
    }
  }

  void AddSystemFile(int kind, bool added, int listIndex, const FileRecord& record) {
    const FileInfo& info = info_.at(record.name);
    SystemFile f;
    f.kind = kind;
    f.added = added;
    f.listIndex = listIndex;
    f.record = record;
    std::string dir = LocationDirectory(record.location, machine_.windowsDir);
    f.dosPath = dir + "\\" + record.name;  // C:\ gives C:\\NAME, as the engine builds it
    f.content = info.content;
    f.installed = info.installed;
    f.fingerprint = info.installed ? FingerprintOfBytes(info.content) : kNoFingerprint;
    f.cabinet = info.cabinet;
    f.member = info.member;
    machine_.files.push_back(f);
  }

  // ------------------------------------------------------------- writing

  std::string Host(const std::string& dosPath) const { return machine_.HostPath(dosPath); }

  void Put(const std::string& dosPath, std::string_view content, uint8_t attributes = 0x20) {
    WriteHostFile(Host(dosPath), content, attributes);
    if (options_.progress && ++written_ % 500 == 0) options_.progress("files", written_, expected_);
  }

  void MakeDir(const std::string& dosPath) { MakeHostDirectory(Host(dosPath)); }

  Bytes Placeholder(const std::string& what) {
    return CrLf("MZ placeholder for " + what +
                ": the virtual PC runs it as its [programs] entry in MACHINE.INI says.\n");
  }

  void WriteMachineIni() {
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

  // Windows 95's own IO.SYS and COMMAND.COM are at least 223000 and 90000
  // bytes long; the older DOS's files are far smaller.
  Bytes Win95IoSys() { return Synthetic("IO.SYS (Windows 95)", 223148); }
  Bytes Win95CommandCom() { return Synthetic("COMMAND.COM (Windows 95)", 93890); }

  void WriteBootFiles() {
    const std::string& w = machine_.windowsDir;
    if (spec_.oldDos) {
      Put("C:\\IO.SYS", Synthetic("IO.SYS (older DOS)", 40566), 0x27);
      Put("C:\\MSDOS.SYS", Synthetic("MSDOS.SYS (older DOS)", 38138), 0x27);
      Put("C:\\COMMAND.COM", Synthetic("COMMAND.COM (older DOS)", 54645));
      Put("C:\\CONFIG.SYS", ConfigSys("olddos"));
      Put("C:\\AUTOEXEC.BAT", AutoexecBat(w, "olddos"));
      Put("C:\\DOS\\HIMEM.SYS", Synthetic("HIMEM.SYS (older DOS)", 29136));
      // The Windows 95 set under its alternative names; WINBOOT.SYS is the
      // damage of this scenario.
      Put("C:\\MSDOS.W40", MsdosSys(w), 0x27);
      Put("C:\\COMMAND.W40", Win95CommandCom());
      Put("C:\\CONFIG.W40", ConfigSys("windows"));
      Put("C:\\AUTOEXEC.W40", AutoexecBat(w, "windows"));
      machine_.damage.push_back({"C:\\WINBOOT.SYS", "missing"});
      return;
    }
    Put("C:\\IO.SYS", Win95IoSys(), 0x27);
    Put("C:\\MSDOS.SYS", MsdosSys(w), 0x27);
    Put("C:\\COMMAND.COM", Win95CommandCom());
    Put("C:\\CONFIG.SYS", ConfigSys("windows"));
    Put("C:\\AUTOEXEC.BAT", AutoexecBat(w, "windows"));
  }

  std::vector<std::string> BootLines() const {
    return {"oemfonts.fon=vgaoem.fon", "shell=Explorer.exe", "system.drv=system.drv",
            "drivers=mmsystem.dll power.drv", "fixedfon.fon=vgafix.fon",
            "fonts.fon=vgasys.fon", "keyboard.drv=keyboard.drv", "mouse.drv=mouse.drv",
            "display.drv=pnpdrvr.drv", "comm.drv=comm.drv", "sound.drv=mmsound.drv",
            "386Grabber=vga.3gr", "language.dll=", "network.drv="};
  }

  Bytes Registry(const std::string& which, const std::string& version) {
    size_t size = which == "SYSTEM.DAT" ? 120000 : 30000;
    Bytes content = "CREG" + Synthetic(which + " " + version, size - 4);
    return content;
  }

  void WriteWindows() {
    const std::string& w = machine_.windowsDir;
    Put(w + "\\WIN.COM", Synthetic("WIN.COM", 22679));
    Put(w + "\\WIN.INI", WinIni(w));
    Put(w + "\\SYSTEM.INI", SystemIni(BootLines()));
    Put(w + "\\MEDICBOX.INI", MedicboxIni(machine_.productDir, spec_.ediskUsed));
    Put(w + "\\SYSTEM.DAT", Registry("SYSTEM.DAT", "good"), 0x07);
    Put(w + "\\USER.DAT", Registry("USER.DAT", "good"), 0x07);
    for (const char* sub : {"\\SYSTEM\\IOSUBSYS", "\\SYSTEM\\VMM32", "\\FONTS", "\\SYSBCKUP",
                            "\\COMMAND", "\\TEMP"})
      MakeDir(w + sub);
    Put(w + "\\HIMEM.SYS", Synthetic("HIMEM.SYS", 33191));
  }

  void WriteSystemFiles() {
    for (const SystemFile& f : machine_.files)
      if (f.installed) Put(f.dosPath, f.content, f.record.attributes);
  }

  FingerprintIndex Index() const {
    FingerprintIndex index;
    for (const SystemFile& f : machine_.files) {
      std::vector<IndexEntry>& list = f.added ? index.added[f.kind] : index.basic[f.kind];
      list.push_back({int16_t(f.kind), f.fingerprint});
    }
    return index;
  }

  void CheckMessageFile() const {
    if (options_.messageFile.empty()) return;
    std::error_code ec;
    if (!fs::is_regular_file(options_.messageFile, ec) ||
        access(options_.messageFile.c_str(), R_OK) != 0)
      throw std::invalid_argument("the message file " + options_.messageFile +
                                  " does not exist or cannot be read");
  }

  std::string MessageFile() const {
    if (!options_.messageFile.empty()) return options_.messageFile;
    std::string source = MKMACHINE_SOURCE_DIR;
    std::error_code ec;
    if (!source.empty() && fs::is_regular_file(source + "/rescue/data/STRINGRC.DAT", ec))
      return source + "/rescue/data/STRINGRC.DAT";
    // An installed mkmachine: the copy installed beside it (bin/../share/...).
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    return (self.parent_path().parent_path() / MKMACHINE_INSTALLED_MESSAGES).string();
  }

  void WriteProduct() {
    const std::string p = machine_.productDir;
    const std::string e = machine_.EDiskDir();
    Put(p + "\\SCANDISK.EXE", Placeholder("the disk checker"));
    Put(p + "\\AV\\BUGHUNT.EXE", Placeholder("the virus scanner"));
    Put(p + "\\WELLNESS.EXE", Placeholder("the product's Windows-side program"));
    Put(p + "\\RESCUE.EXE", Placeholder("the recovery program"));

    static const char* const kFiles[] = {"", "CSF.DAT", "V32VXD.DAT", "CLNBT.DAT"};
    for (int kind = 1; kind <= 3; ++kind) {
      Put(e + "\\BASIC\\" + kFiles[kind], EncodeDatabase(kinds_[kind].basic));
      Put(e + "\\INLINE\\" + kFiles[kind], EncodeDatabase(kinds_[kind].inlined));
    }
    index_ = EncodeFingerprintIndex(Index());
    Put(e + "\\EDISKCHK.DAT", index_);
    Put(e + "\\MSDOS.SYS", MsdosSys(machine_.windowsDir));
    MakeDir(e + "\\BACKUP");
    std::string messages = MessageFile();
    std::error_code ec;
    if (!messages.empty() && fs::is_regular_file(messages, ec)) {
      Put(e + "\\STRINGRC.DAT", ReadHostFile(messages));
      machine_.messageFileCopied = true;
    } else if (!options_.messageFile.empty()) {
      throw std::runtime_error("the message file " + messages + " does not exist");
    }
    // The product's start-up folder on the hard disk carries its own copy of
    // the index, which identifies the installation.
    Put("C:\\MEDKIT\\STARTUP\\RESCUE.EXE", Placeholder("the recovery program"));
    Put("C:\\MEDKIT\\STARTUP\\EDISKCHK.DAT", index_);
  }

  // -------------------------------------------------------- snapshot store

  struct Item {
    uint32_t id;
    std::string text;
    std::string file;        // what it holds: "CONFIG.SYS" ... or "registry"
  };

  std::vector<Item> Items() const {
    return {{17, "Registry (SYSTEM.DAT and USER.DAT)", "registry"},
            {12, "C:\\CONFIG.SYS", "CONFIG.SYS"},
            {13, "C:\\AUTOEXEC.BAT", "AUTOEXEC.BAT"},
            {20, machine_.windowsDir + "\\WIN.INI", "WIN.INI"},
            {21, machine_.windowsDir + "\\SYSTEM.INI", "SYSTEM.INI"}};
  }

  // The content of a tracked file in a snapshot: the good one in the newest
  // usable snapshot, marked variants in the others.
  Bytes TrackedContent(const std::string& file, const std::string& version) {
    const std::string& w = machine_.windowsDir;
    Bytes good = file == "CONFIG.SYS"     ? ConfigSys("windows")
                 : file == "AUTOEXEC.BAT" ? AutoexecBat(w, "windows")
                 : file == "WIN.INI"      ? WinIni(w)
                 : file == "SYSTEM.INI"   ? SystemIni(BootLines())
                                          : Registry(file, version);
    if (version == "good" || file == "SYSTEM.DAT" || file == "USER.DAT") return good;
    return CrLf("REM " + file + " as snapshot " + version + " holds it\n") + good;
  }

  void WriteSnapshot(const std::string& name, const std::string& version, bool packed) {
    const std::string data = machine_.productDir + "\\DATA\\" + name;
    // The newest usable snapshot packs with every literal mode and
    // dictionary size between its payloads.
    Packing plain;
    auto packing = [&](ImplodeLiterals literals, uint16_t dictionary) {
      Packing p;
      p.packed = packed;
      p.literals = literals;
      p.dictionary = dictionary;
      return p;
    };
    for (const Item& item : Items()) {
      std::string file = data + "\\" + SnapshotFileName(item.id);
      if (item.file == "registry") {
        Put(file + "\\SYSTEM.DAT",
            EncodePayload(TrackedContent("SYSTEM.DAT", version),
                          packing(ImplodeLiterals::Binary, 4096)));
        Put(file + "\\USER.DAT",
            EncodePayload(TrackedContent("USER.DAT", version),
                          packing(ImplodeLiterals::Ascii, 2048)));
      } else if (item.file == "CONFIG.SYS") {
        Put(file, EncodePayload(TrackedContent(item.file, version),
                                packing(ImplodeLiterals::Ascii, 1024)));
      } else if (item.file == "WIN.INI") {
        Put(file, EncodePayload(TrackedContent(item.file, version),
                                packing(ImplodeLiterals::Binary, 1024)));
      } else if (item.file == "SYSTEM.INI") {
        Put(file, EncodePayload(TrackedContent(item.file, version),
                                packing(ImplodeLiterals::Binary, 2048)));
      } else {
        Put(file, EncodePayload(TrackedContent(item.file, version), plain));
      }
    }
  }

  // SNAP0001 (older, plain) and SNAP0002 (the newest usable one, packed),
  // then SNAP0003 that is not usable; the registry scenario adds SNAP0004,
  // newer and usable but excluded.
  void WriteSnapshots() {
    std::vector<TrackedItem> items;
    for (const Item& item : Items()) items.push_back({item.id, item.text});
    Put(machine_.productDir + "\\DATA\\RFTRACK.DAT", EncodeItemCatalogue(items));
    std::vector<Snapshot> snapshots = {{"SNAP0001", 0, 1}, {"SNAP0002", 0, 1}, {"SNAP0003", 0, 0}};
    WriteSnapshot("SNAP0001", "older", false);
    WriteSnapshot("SNAP0002", "good", true);
    WriteSnapshot("SNAP0003", "unusable", false);
    if (spec_.excludedSnapshot) {
      snapshots.push_back({"SNAP0004", 1, 1});
      WriteSnapshot("SNAP0004", "excluded", true);
    }
    Put(machine_.productDir + "\\DATA\\RFSNAPS.DAT", EncodeSnapshotCatalogue(snapshots));
  }

  // ------------------------------------------------------ diskette and CD

  void WriteDiskette() {
    Put("A:\\IO.SYS", Win95IoSys(), 0x27);
    Put("A:\\COMMAND.COM", Win95CommandCom());
    Put("A:\\MSDOS.SYS", MsdosSys(machine_.windowsDir), 0x27);
    Put("A:\\EDISKCHK.DAT", index_);
    Put("A:\\RESCUE.EXE", Placeholder("the recovery program"));
    Put("A:\\SCANDISK.EXE", Placeholder("the disk checker"));
    Put("A:\\HIMEM.SYS", Synthetic("HIMEM.SYS", 33191));
    Put("A:\\CONFIG.SYS", ConfigSys("floppy"));
    Put("A:\\AUTOEXEC.BAT", AutoexecBat(machine_.windowsDir, "floppy"));
  }

  void WriteCd() {
    std::map<std::string, std::vector<CabMember>> cabinets;
    for (int n = 0; n < numCabs_; ++n) cabinets[CabName(n)];
    std::map<std::string, bool> done;
    for (const SystemFile& f : machine_.files) {
      if (done[f.record.name]) continue;
      done[f.record.name] = true;
      if (f.cabinet.empty())
        Put("E:\\DRIVERS\\" + f.record.name, f.content);
      else
        cabinets[f.cabinet].push_back({f.member, f.content, 0x20});
    }
    MakeDir("E:\\WIN95");
    for (const auto& [name, members] : cabinets)
      WriteCabinet(Host("E:\\WIN95\\" + name), members, options_.storedCabinets);
    // MINI.CAB holds setup's own files, and a stale copy of the first file
    // that only the search of every cabinet finds: that search must pass
    // MINI.CAB over.
    std::vector<CabMember> mini = {{"SETUPX.DLL", Synthetic("SETUPX.DLL", 9000), 0x20},
                                   {"MINIKBD.DRV", Synthetic("MINIKBD.DRV", 3000), 0x20}};
    for (const SystemFile& f : machine_.files)
      if (f.record.cabEntries.empty() && !f.cabinet.empty()) {
        mini.push_back({f.member, Damaged(f.content), 0x20});
        break;
      }
    WriteCabinet(Host("E:\\WIN95\\MINI.CAB"), mini, options_.storedCabinets);
    Put("E:\\WIN95\\EXTRACT.EXE", Placeholder("EXTRACT"));
    Put("E:\\WIN95\\SETUP.EXE", Placeholder("Windows 95 setup"));
    Put("E:\\README.TXT", CrLf("Windows 95 setup CD stand-in written by mkmachine.\n"));
  }

  // Files the product knows nothing about, so that disk walks have a tree
  // of realistic size: 200 to a folder.
  void WriteFiller() {
    int count = 8 * size_;
    for (int i = 0; i < count; ++i) {
      char path[64];
      std::snprintf(path, sizeof path, "C:\\DOCS\\D%04d\\F%07d.TXT", i / 200, i);
      Random random(path);
      Put(path, Synthetic(path, 64 + random.Below(960)));
    }
  }

  // ---------------------------------------------------------------- damage

  const SystemFile& File(const std::string& name) const {
    const SystemFile* f = machine_.Find(name);
    if (f == nullptr) throw std::logic_error("no system file " + name);
    return *f;
  }

  void Remove(const std::string& dosPath) {
    RemoveHostFile(Host(dosPath));
    machine_.damage.push_back({dosPath, "missing"});
  }

  void Spoil(const SystemFile& f) {
    Put(f.dosPath, Damaged(f.content), f.record.attributes);
    machine_.damage.push_back({f.dosPath, "damaged"});
  }

  // The first installed kind-1 basic file whose cabinet entry splits the
  // cabinet from the stored name.
  const SystemFile& SplitEntryFile() const {
    for (const SystemFile& f : machine_.files)
      if (f.kind == 1 && !f.added && f.installed && f.record.cabEntries.size() == 1 &&
          f.record.cabEntries[0].find(':') != std::string::npos)
        return f;
    throw std::logic_error("no kind-1 file with a split cabinet entry");
  }

  void PlantBrokenDamage() {
    Remove("C:\\CONFIG.SYS");
    Remove("C:\\IO.SYS");
    Spoil(File("USER32.DLL"));
    Remove(SplitEntryFile().dosPath);
    Remove(File("POWER.DRV").dosPath);
    Spoil(File("VMM32.VXD"));
  }

  void PlantRegistryDamage() {
    const std::string& w = machine_.windowsDir;
    for (const char* file : {"SYSTEM.DAT", "USER.DAT"}) {
      Put(w + "\\" + file, "CREG" + std::string(4092, '\0'), 0x07);
      machine_.damage.push_back({w + "\\" + file, "damaged"});
    }
  }

  // What a repair of the broken machine (and earlier ones) left behind:
  // saved copies of the three boot files and of files of every kind,
  // among them REGEDIT.EXE, whose inline record puts it in the Windows
  // directory, and files of added records.
  void WriteBackups() {
    const std::string backup = machine_.EDiskDir() + "\\BACKUP\\";
    Bytes msdos = MsdosSys(machine_.windowsDir);
    msdos.replace(msdos.find("BootDelay=0"), 11, "BootDelay=2");
    Put(backup + "MSDOS.SYS", msdos);
    machine_.backups.push_back({"MSDOS.SYS", "C:\\MSDOS.SYS"});
    Put(backup + "AUTOEXEC.BAT", AutoexecBat(machine_.windowsDir, "saved"));
    machine_.backups.push_back({"AUTOEXEC.BAT", "C:\\AUTOEXEC.BAT"});
    Put(backup + "CONFIG.SYS", ConfigSys("saved"));
    machine_.backups.push_back({"CONFIG.SYS", "C:\\CONFIG.SYS"});
    for (const char* name : {"USER32.DLL", "VMM32.VXD", "REGEDIT.EXE", "IOS.VXD",
                             "POWER.DRV", "W95A0001.DLL", "V32A0001.VXD", "MSMIXMGR.DLL"}) {
      const SystemFile& f = File(name);
      Put(backup + name, Damaged(f.content));
      machine_.backups.push_back({name, f.dosPath});
    }
  }

  MachineOptions options_;
  Spec spec_;
  int size_ = kDefaultSize;
  int numCabs_ = 6;
  int written_ = 0;     // files written so far, for the progress line
  int expected_ = 0;    // about how many the machine has
  Machine machine_;
  KindPlan kinds_[4];
  std::map<std::string, FileInfo> info_;
  std::map<std::string, int> style_;
  Bytes index_;
};

}  // namespace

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
    if (end > start) path /= Upper(dosPath.substr(start, end - start));
    start = end + 1;
  }
  return path.string();
}

const SystemFile* Machine::Find(const std::string& name) const {
  std::string wanted = Upper(name);
  for (const SystemFile& f : files)
    if (Upper(f.record.name) == wanted) return &f;
  return nullptr;
}

Machine BuildMachine(const std::string& dir, const MachineOptions& options) {
  return Builder(dir, options).Build();
}

}  // namespace mkmachine
