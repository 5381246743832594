// The parts of the machine builder that its files share: the scenario's
// changes, the synthetic content, the plan's types and the Builder itself,
// which plans the system files the databases describe, writes the good
// machine from that plan (so every record, index entry, fingerprint and
// cabinet member agrees with the files), then plants the damage of the
// scenario. Each file of the machine has its writer in the file named below.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "formats.h"
#include "machine.h"

namespace mkmachine {
namespace build {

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

// The scenario's changes; std::invalid_argument for an unknown name.
Spec SpecOf(const std::string& scenario);

std::string Upper(std::string s);

// ------------------------------------------------------ synthetic content

uint64_t Fnv1a(const std::string& text);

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
Bytes Synthetic(const std::string& label, size_t size);
// The same file with its first bytes changed, and a fingerprint that
// differs for certain.
Bytes Damaged(const Bytes& good);

// ------------------------------------------------------------ the plan

// One file of the system-file plan, keyed by its (unique) name.
struct FileInfo {
  Bytes content;
  bool installed = true;
  bool nocab = false;  // on the CD as a plain file in DRIVERS
  std::string cabinet;
  std::string member;
};

struct KindPlan {
  std::vector<FileRecord> basic;
  std::vector<FileRecord> inlined;
};

// The name a file has inside a cabinet when its entry splits the two: the
// last character of the extension becomes "_".
std::string StoredName(const std::string& name);

class Builder {
 public:
  Builder(const std::string& dir, const MachineOptions& options);
  Machine Build();

 private:
  // A file of the snapshot store's item catalogue.
  struct Item {
    uint32_t id;
    std::string text;
    std::string file;  // what it holds: "CONFIG.SYS" ... or "registry"
  };
  // the machine folder and the shared writers (machine.cpp)
  std::string Host(const std::string& dosPath) const;
  void Put(const std::string& dosPath, std::string_view content, uint8_t attributes = 0x20);
  void MakeDir(const std::string& dosPath);
  Bytes Placeholder(const std::string& what);
  void WriteMachineIni();

  // planning (build_plan.cpp)
  void Plan();
  void AddFile(const std::string& name, size_t size);
  size_t SizeFor(const std::string& name);
  FileRecord Record(const std::string& name, int8_t location, uint8_t attributes = 0x20);
  void AddNumbered(std::vector<FileRecord>& list, const char* format, int first, int last,
                   int8_t location, uint8_t addFlag);
  void PlanKind1();
  void PlanKind2();
  void PlanKind3();
  std::string CabName(int n) const;
  void AssignCabinets();
  std::string OtherCab(const std::string& cabinet) const;
  std::vector<std::string> EntriesFor(const std::string& name);
  void Resolve();
  void AddSystemFile(int kind, bool added, int listIndex, const FileRecord& record);

  // the hard disk C: (build_hard_disk.cpp)
  Bytes Win95IoSys();
  Bytes Win95CommandCom();
  void WriteBootFiles();
  std::vector<std::string> BootLines() const;
  Bytes Registry(const std::string& which, const std::string& version);
  void WriteWindows();
  void WriteSystemFiles();
  FingerprintIndex Index() const;
  void CheckMessageFile() const;
  std::string MessageFile() const;
  void WriteProduct();
  void WriteFiller();

  // the snapshot store (build_snapshots.cpp)
  std::vector<Item> Items() const;
  Bytes TrackedContent(const std::string& file, const std::string& version);
  void WriteSnapshot(const std::string& name, const std::string& version, bool packed);
  void WriteSnapshots();

  // the rescue diskette A: and the setup CD E: (build_media.cpp)
  void WriteDiskette();
  void WriteCd();

  // the scenario's damage and backups (build_damage.cpp)
  const SystemFile& File(const std::string& name) const;
  void Remove(const std::string& dosPath);
  void Spoil(const SystemFile& f);
  const SystemFile& SplitEntryFile() const;
  void PlantBrokenDamage();
  void PlantRegistryDamage();
  void WriteBackups();

  MachineOptions options_;
  Spec spec_;
  int size_ = kDefaultSize;
  int numCabs_ = 6;
  int written_ = 0;   // files written so far, for the progress line
  int expected_ = 0;  // about how many the machine has
  Machine machine_;
  KindPlan kinds_[4];
  std::map<std::string, FileInfo> info_;
  std::map<std::string, int> style_;
  Bytes index_;
};

}  // namespace build
}  // namespace mkmachine
