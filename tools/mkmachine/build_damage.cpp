// What a scenario spoils or leaves behind: the damage of the broken and
// registry machines, and the backups of the undo machine.
#include <stdexcept>

#include "builder.h"
#include "hostfs.h"

namespace mkmachine {
namespace build {

const SystemFile& Builder::File(const std::string& name) const {
  const SystemFile* f = machine_.Find(name);
  if (f == nullptr) throw std::logic_error("no system file " + name);
  return *f;
}

void Builder::Remove(const std::string& dosPath) {
  RemoveHostFile(Host(dosPath));
  machine_.damage.push_back({dosPath, "missing"});
}

void Builder::Spoil(const SystemFile& f) {
  Put(f.dosPath, Damaged(f.content), f.record.attributes);
  machine_.damage.push_back({f.dosPath, "damaged"});
}

// The first installed kind-1 basic file whose cabinet entry splits the
// cabinet from the stored name.
const SystemFile& Builder::SplitEntryFile() const {
  for (const SystemFile& f : machine_.files)
    if (f.kind == 1 && !f.added && f.installed && f.record.cabEntries.size() == 1 &&
        f.record.cabEntries[0].find(':') != std::string::npos)
      return f;
  throw std::logic_error("no kind-1 file with a split cabinet entry");
}

void Builder::PlantBrokenDamage() {
  Remove("C:\\CONFIG.SYS");
  Remove("C:\\IO.SYS");
  Spoil(File("USER32.DLL"));
  Remove(SplitEntryFile().dosPath);
  Remove(File("POWER.DRV").dosPath);
  Spoil(File("VMM32.VXD"));
}

void Builder::PlantRegistryDamage() {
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
void Builder::WriteBackups() {
  const std::string backup = machine_.EDiskDir() + "\\BACKUP\\";
  Bytes msdos = MsdosSys(machine_.windowsDir);
  msdos.replace(msdos.find("BootDelay=0"), 11, "BootDelay=2");
  Put(backup + "MSDOS.SYS", msdos);
  machine_.backups.push_back({"MSDOS.SYS", "C:\\MSDOS.SYS"});
  Put(backup + "AUTOEXEC.BAT", AutoexecBat(machine_.windowsDir, "saved"));
  machine_.backups.push_back({"AUTOEXEC.BAT", "C:\\AUTOEXEC.BAT"});
  Put(backup + "CONFIG.SYS", ConfigSys("saved"));
  machine_.backups.push_back({"CONFIG.SYS", "C:\\CONFIG.SYS"});
  for (const char* name : {"USER32.DLL", "VMM32.VXD", "REGEDIT.EXE", "IOS.VXD", "POWER.DRV",
                           "W95A0001.DLL", "V32A0001.VXD", "MSMIXMGR.DLL"}) {
    const SystemFile& f = File(name);
    Put(backup + name, Damaged(f.content));
    machine_.backups.push_back({name, f.dosPath});
  }
}

}  // namespace build
}  // namespace mkmachine
