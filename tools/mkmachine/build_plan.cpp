// The plan of the machine: the records of the three databases and their
// inline files, the cabinets that hold each file on the setup CD, and the
// index and SystemFile list that follow from them.
#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "builder.h"

namespace mkmachine {
namespace build {

void Builder::Plan() {
  numCabs_ = std::max(6, (size_ + size_ / 4 + 40) / 400 + 1);
  PlanKind1();
  PlanKind2();
  PlanKind3();
  AssignCabinets();
  Resolve();
}

void Builder::AddFile(const std::string& name, size_t size) {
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

size_t Builder::SizeFor(const std::string& name) { return 600 + Fnv1a(name) % 12000; }

FileRecord Builder::Record(const std::string& name, int8_t location, uint8_t attributes) {
  FileRecord r;
  r.name = name;
  r.location = location;
  r.attributes = attributes;
  return r;
}

// Records of the files named by format with the numbers first .. last - 1.
void Builder::AddNumbered(std::vector<FileRecord>& list, const char* format, int first, int last,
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

void Builder::PlanKind1() {
  KindPlan& k = kinds_[1];
  struct Named {
    const char* name;
    int8_t location;
    uint8_t attributes;
    size_t size;
  };
  static const Named kNamed[] = {
      {"VMM32.VXD", LOC_SYSTEM, 0x20, 61440},  {"KERNEL32.DLL", LOC_SYSTEM, 0x20, 40960},
      {"USER32.DLL", LOC_SYSTEM, 0x20, 20480}, {"GDI32.DLL", LOC_SYSTEM, 0x20, 0},
      {"KRNL386.EXE", LOC_SYSTEM, 0x20, 0},    {"USER.EXE", LOC_SYSTEM, 0x20, 0},
      {"GDI.EXE", LOC_SYSTEM, 0x20, 0},        {"SHELL32.DLL", LOC_SYSTEM, 0x20, 0},
      {"COMMDLG.DLL", LOC_SYSTEM, 0x20, 0},    {"ADVAPI32.DLL", LOC_SYSTEM, 0x20, 0},
      {"COMCTL32.DLL", LOC_SYSTEM, 0x20, 0},   {"MSGSRV32.EXE", LOC_SYSTEM, 0x21, 0},
      {"REGEDIT.EXE", LOC_WINDOWS, 0x20, 0},   {"DRVSPACE.BIN", LOC_ROOT, 0x27, 65536},
      {"ESDI_506.PDR", LOC_IOSUBSYS, 0x20, 0}, {"HSFLOP.PDR", LOC_IOSUBSYS, 0x20, 0},
      {"CDFS.VXD", LOC_IOSUBSYS, 0x20, 0},     {"ARIAL.TTF", LOC_FONTS, 0x20, 0},
      {"COUR.TTF", LOC_FONTS, 0x20, 0},        {"SSERIFE.FON", LOC_FONTS, 0x21, 0},
      {"MSPRINT.DLL", LOC_SYSTEM, 0x20, 300},  {"WINSOCK.DLL", LOC_SYSTEM, 0x20, 512},
      {"WSOCK.VXD", LOC_SYSTEM, 0x20, 700},    {"TAPI.DLL", LOC_SYSTEM, 0x20, 4096},
      {"RNAAPP.EXE", LOC_SYSBCKUP, 0x20, 0},   {"OEMDRV.DLL", LOC_SYSTEM, 0x20, 0},
      {"OEMVID.DRV", LOC_SYSTEM, 0x20, 0},     {"WINPOPUP.EXE", LOC_WINDOWS, 0x20, 0},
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

void Builder::PlanKind2() {
  KindPlan& k = kinds_[2];
  static const char* const kNamed[] = {"IOS.VXD",    "VCACHE.VXD", "VFAT.VXD",     "VSHARE.VXD",
                                       "VWIN32.VXD", "VXDLDR.VXD", "CONFIGMG.VXD", "NTKERN.VXD",
                                       "VDD.VXD",    "VMOUSE.VXD"};
  for (const char* name : kNamed) {
    AddFile(name, SizeFor(name));
    k.basic.push_back(Record(name, LOC_VMM32));
  }
  AddNumbered(k.basic, "V32D%04d.VXD", int(k.basic.size()), std::max(40, size_ / 4), LOC_VMM32, 0);
  FileRecord vdd = Record("VDD.VXD", LOC_VMM32);
  vdd.cdPasses = 2;
  k.inlined.push_back(vdd);
  AddNumbered(k.inlined, "V32A%04d.VXD", 1, 3, LOC_VMM32, 1);
}

void Builder::PlanKind3() {
  KindPlan& k = kinds_[3];
  static const char* const kDrivers[] = {
      "SYSTEM.DRV",   "KEYBOARD.DRV", "MOUSE.DRV",  "PNPDRVR.DRV", "COMM.DRV",   "MMSOUND.DRV",
      "MMSYSTEM.DLL", "POWER.DRV",    "VGAOEM.FON", "VGAFIX.FON",  "VGASYS.FON", "VGA.3GR"};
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

std::string Builder::CabName(int n) const {
  char name[32];
  std::snprintf(name, sizeof name, "WIN95_%02d.CAB", 2 + n % numCabs_);
  return name;
}

// Cabinet entries of the records in force. Most name the cabinet that
// holds the file; every 11th splits cabinet and stored name, every 13th
// has none (only the search of every cabinet finds it), every 7th names a
// cabinet that lacks the file before the right one.
void Builder::AssignCabinets() {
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
    if (r.name == "REGEDIT.EXE") r.cabEntries = {OtherCab(info_.at(r.name).cabinet)};
}

std::string Builder::OtherCab(const std::string& cabinet) const {
  return cabinet == CabName(0) ? CabName(1) : CabName(0);
}

std::vector<std::string> Builder::EntriesFor(const std::string& name) {
  const FileInfo& info = info_.at(name);
  if (info.nocab) return {"NOCAB"};
  switch (style_.at(name)) {
    case 1:
      return {info.cabinet + ":" + info.member};
    case 2:
      return {};
    case 3:
      return {OtherCab(info.cabinet), info.cabinet};
    default:
      return {info.cabinet};
  }
}

// The index and the SystemFile list: basic entry i describes basic record
// i after its inline override (the first inline record of exactly the same
// name), added entry i the i-th inline record with addFlag 1.
void Builder::Resolve() {
  for (int kind = 1; kind <= 3; ++kind) {
    const KindPlan& k = kinds_[kind];
    for (size_t i = 0; i < k.basic.size(); ++i) {
      FileRecord record = k.basic[i];
      for (const FileRecord& over : k.inlined)
        if (over.name == record.name) {
          record = over;
          break;
        }
      AddSystemFile(kind, false, int(i), record);
    }
    int n = 0;
    for (const FileRecord& r : k.inlined)
      if (r.addFlag == 1) AddSystemFile(kind, true, n++, r);
  }
}

void Builder::AddSystemFile(int kind, bool added, int listIndex, const FileRecord& record) {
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

}  // namespace build
}  // namespace mkmachine
