// The removable media: the rescue diskette A: and the setup CD E: with its
// cabinets.
#include <map>

#include "builder.h"
#include "cabinet.h"

namespace mkmachine {
namespace build {

void Builder::WriteDiskette() {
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

void Builder::WriteCd() {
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

}  // namespace build
}  // namespace mkmachine
