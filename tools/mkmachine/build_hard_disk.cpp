// The hard disk C:: the boot files, the Windows directory with its
// profiles and registry, the system files of the plan, the product's folder
// with its databases, index and message file, and the filler of the
// benchmarks' machines.
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <unistd.h>

#include "builder.h"
#include "hostfs.h"

namespace fs = std::filesystem;

#ifndef MKMACHINE_SOURCE_DIR
#define MKMACHINE_SOURCE_DIR ""
#endif
#ifndef MKMACHINE_INSTALLED_MESSAGES
#define MKMACHINE_INSTALLED_MESSAGES "share/rescue-and-tcpferry/STRINGRC.DAT"
#endif

namespace mkmachine {
namespace build {

// Windows 95's own IO.SYS and COMMAND.COM are at least 223000 and 90000
// bytes long; the older DOS's files are far smaller.
Bytes Builder::Win95IoSys() { return Synthetic("IO.SYS (Windows 95)", 223148); }

Bytes Builder::Win95CommandCom() { return Synthetic("COMMAND.COM (Windows 95)", 93890); }

void Builder::WriteBootFiles() {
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

std::vector<std::string> Builder::BootLines() const {
  return {"oemfonts.fon=vgaoem.fon",
          "shell=Explorer.exe",
          "system.drv=system.drv",
          "drivers=mmsystem.dll power.drv",
          "fixedfon.fon=vgafix.fon",
          "fonts.fon=vgasys.fon",
          "keyboard.drv=keyboard.drv",
          "mouse.drv=mouse.drv",
          "display.drv=pnpdrvr.drv",
          "comm.drv=comm.drv",
          "sound.drv=mmsound.drv",
          "386Grabber=vga.3gr",
          "language.dll=",
          "network.drv="};
}

Bytes Builder::Registry(const std::string& which, const std::string& version) {
  size_t size = which == "SYSTEM.DAT" ? 120000 : 30000;
  Bytes content = "CREG" + Synthetic(which + " " + version, size - 4);
  return content;
}

void Builder::WriteWindows() {
  const std::string& w = machine_.windowsDir;
  Put(w + "\\WIN.COM", Synthetic("WIN.COM", 22679));
  Put(w + "\\WIN.INI", WinIni(w));
  Put(w + "\\SYSTEM.INI", SystemIni(BootLines()));
  Put(w + "\\MEDICBOX.INI", MedicboxIni(machine_.productDir, spec_.ediskUsed));
  Put(w + "\\SYSTEM.DAT", Registry("SYSTEM.DAT", "good"), 0x07);
  Put(w + "\\USER.DAT", Registry("USER.DAT", "good"), 0x07);
  for (const char* sub :
       {"\\SYSTEM\\IOSUBSYS", "\\SYSTEM\\VMM32", "\\FONTS", "\\SYSBCKUP", "\\COMMAND", "\\TEMP"})
    MakeDir(w + sub);
  Put(w + "\\HIMEM.SYS", Synthetic("HIMEM.SYS", 33191));
}

void Builder::WriteSystemFiles() {
  for (const SystemFile& f : machine_.files)
    if (f.installed) Put(f.dosPath, f.content, f.record.attributes);
}

FingerprintIndex Builder::Index() const {
  FingerprintIndex index;
  for (const SystemFile& f : machine_.files) {
    std::vector<IndexEntry>& list = f.added ? index.added[f.kind] : index.basic[f.kind];
    list.push_back({int16_t(f.kind), f.fingerprint});
  }
  return index;
}

void Builder::CheckMessageFile() const {
  if (options_.messageFile.empty()) return;
  std::error_code ec;
  if (!fs::is_regular_file(options_.messageFile, ec) ||
      access(options_.messageFile.c_str(), R_OK) != 0)
    throw std::invalid_argument("the message file " + options_.messageFile +
                                " does not exist or cannot be read");
}

std::string Builder::MessageFile() const {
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

void Builder::WriteProduct() {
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

// Files the product knows nothing about, so that disk walks have a tree
// of realistic size: 200 to a folder.
void Builder::WriteFiller() {
  int count = 8 * size_;
  for (int i = 0; i < count; ++i) {
    char path[64];
    std::snprintf(path, sizeof path, "C:\\DOCS\\D%04d\\F%07d.TXT", i / 200, i);
    Random random(path);
    Put(path, Synthetic(path, 64 + random.Below(960)));
  }
}

}  // namespace build
}  // namespace mkmachine
