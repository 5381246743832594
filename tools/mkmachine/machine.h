// Whole machine folders: the virtual PC's MACHINE.INI, a Windows 95-like C:
// with the product installed, the rescue diskette A: and the setup CD E:,
// then the damage of a scenario. Used by the mkmachine tool, by the tests
// and by the demo. File contents are synthetic.
//
// Layout (drive letter = host folder in the machine folder):
//   MACHINE.INI, .mkmachine (marks a folder this tool may replace)
//   C: = c/       IO.SYS MSDOS.SYS COMMAND.COM CONFIG.SYS AUTOEXEC.BAT
//                 DRVSPACE.BIN, WINDOWS\ (WIN.COM WIN.INI SYSTEM.INI
//                 MEDICBOX.INI SYSTEM.DAT USER.DAT, SYSTEM\ IOSUBSYS\ VMM32\,
//                 FONTS\, SYSBCKUP\), MEDICBOX\ (the product: SCANDISK.EXE,
//                 WELLNESS.EXE, AV\BUGHUNT.EXE, EDISK\, DATA\), MEDKIT\STARTUP\ (RESCUE.EXE, EDISKCHK.DAT)
//   A: = floppy/  the rescue diskette: IO.SYS COMMAND.COM MSDOS.SYS
//                 EDISKCHK.DAT RESCUE.EXE SCANDISK.EXE CONFIG.SYS AUTOEXEC.BAT
//   E: = cd/      the setup CD (cdrom): WIN95\ with MINI.CAB, WIN95_02.CAB ...
//                 (MSZIP cabinets), EXTRACT.EXE, SETUP.EXE; DRIVERS\ with the
//                 files that no cabinet holds
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats.h"

namespace mkmachine {

struct ScenarioInfo {
  std::string name;
  std::string summary;
};
// Every scenario, in the order `mkmachine --list` prints them.
const std::vector<ScenarioInfo>& Scenarios();

constexpr int kDefaultSize = 240;  // kind-1 records of the default machine
constexpr int kMaxSize = 32767;  // the largest count a 16-bit record field holds

struct MachineOptions {
  std::string scenario = "healthy";
  // Kind-1 records; 0 = the default machine. A size also puts 8 x size
  // unrelated files under C:\DOCS, for the benchmarks' disk walks.
  int size = 0;
  // The message file copied into EDISK; "" = rescue/data/STRINGRC.DAT of the
  // source tree when it exists, else the one installed beside mkmachine.
  std::string messageFile;
  // Told every 500 files how far the writing is (what, done, about how
  // many in all); once more with what "" when the machine is complete.
  // Empty: not told.
  std::function<void(const std::string& what, int done, int total)> progress;
  // The setup CD's cabinets with their folders stored uncompressed, for
  // runs with the DOS stand-in EXTRACT (tools/dos), which reads only those.
  bool storedCabinets = false;
};

// A system file that a database record describes, as the good machine holds
// it. A file named by a basic and an added record appears twice.
struct SystemFile {
  int kind = 1;               // database kind 1-3
  bool added = false;         // entry of the added list (inline, addFlag 1)
  int listIndex = 0;          // its entry's position in that list
  FileRecord record;          // the record in force, after an inline override
  std::string dosPath;        // location directory + "\" + name
  std::string content;        // the good content
  uint32_t fingerprint = kNoFingerprint;  // as the index holds it
  bool installed = true;      // false: an optional file the machine lacks
  std::string cabinet;        // cabinet file holding it on the CD ("" none)
  std::string member;         // its name inside that cabinet
};

struct Damage {
  std::string dosPath;
  std::string what;           // "missing" or "damaged"
};

struct BackupCopy {
  std::string name;           // in EDISK\BACKUP
  std::string destination;    // the DOS path the undo moves it back to
};

struct Machine {
  std::string dir;
  std::string scenario;
  std::string windowsDir = "C:\\WINDOWS";
  std::string productDir = "C:\\MEDICBOX";  // MEDICBOX.INI MedicBoxDir
  std::string program;                      // [machine] program
  bool cdrom = true;
  bool messageFileCopied = false;
  std::vector<SystemFile> files;
  std::vector<Damage> damage;
  std::vector<BackupCopy> backups;

  std::string EDiskDir() const { return productDir + "\\EDISK"; }
  // The host path of a DOS path on this machine (drives A:, C:, E:).
  std::string HostPath(const std::string& dosPath) const;
  // The first system file of that name (ignoring case), or null.
  const SystemFile* Find(const std::string& name) const;
};

// Writes the machine folder (replacing what an earlier run wrote there) and
// returns what it holds. Throws std::invalid_argument for an unknown
// scenario or size, std::runtime_error when a file cannot be written or the
// folder is not one this tool may replace.
Machine BuildMachine(const std::string& dir, const MachineOptions& options);

}  // namespace mkmachine
