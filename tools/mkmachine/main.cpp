// mkmachine [--scenario NAME] [--size N] [--messages FILE] [--stored-cabinets] DIR
// mkmachine --list | --help | --version
//
// Writes a machine folder for the virtual PC (see machine.h for its layout
// and README.md for the scenarios). Every argument is checked before
// anything is written; a folder this run made is removed again when the
// writing fails. On a terminal, long writes show a progress line on stderr.
// Exit status 0 on success, 1 when the folder cannot be written, 2 for a bad
// command line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "machine.h"

namespace {

const char kUsage[] =
    "usage: mkmachine [--scenario NAME] [--size N] [--messages FILE] [--stored-cabinets] DIR\n"
    "       mkmachine --list | --help | --version\n";

const char kManual[] =
    "\n"
    "Writes a machine folder for the virtual PC: MACHINE.INI and the drives'\n"
    "folders with a synthetic Windows 95 installation and the product's files.\n"
    "A folder mkmachine wrote before (it holds .mkmachine) is replaced; any other\n"
    "non-empty folder is refused and left alone.\n"
    "\n"
    "  --scenario NAME  what the machine is like (default healthy; --list shows all)\n"
    "  --size N         N kind-1 records (1-32767, default 240) and 8 x N unrelated\n"
    "                   files under C:\\DOCS, for benchmarks\n"
    "  --messages FILE  the message file copied into EDISK (default: the source\n"
    "                   tree's rescue/data/STRINGRC.DAT, else the installed copy)\n"
    "  --stored-cabinets  the setup CD's cabinets with their folders stored\n"
    "                   uncompressed (for the DOS stand-in EXTRACT)\n"
    "  --list           the scenarios, one a line\n"
    "  --help, --version\n"
    "\n"
    "No environment variables. On a terminal, long writes show a progress line.\n"
    "\n"
    "Exit status: 0 written, 1 the folder cannot be written, 2 bad command line\n"
    "(nothing is written then).\n";

int Usage(const char* message) {
  if (message) std::fprintf(stderr, "mkmachine: %s\n", message);
  std::fputs(kUsage, stderr);
  return 2;
}

// The progress line on a terminal: rewritten in place, cleared at the end.
void ShowProgress(const std::string& what, int done, int total) {
  if (what.empty()) {
    std::fputs("\r\033[K", stderr);
  } else {
    std::fprintf(stderr, "\rmkmachine: writing %s: %d of about %d\033[K", what.c_str(), done,
                 total > done ? total : done);
  }
  std::fflush(stderr);
}

void List() {
  for (const mkmachine::ScenarioInfo& s : mkmachine::Scenarios())
    std::printf("%-9s %s\n", s.name.c_str(), s.summary.c_str());
}

bool ParseSize(const char* text, int* size) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > mkmachine::kMaxSize) return false;
  *size = int(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  mkmachine::MachineOptions options;
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool hasValue = i + 1 < argc;
    if (arg == "--list") {
      List();
      return 0;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(kManual, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("mkmachine %s\n", PROJECT_VERSION_TEXT);
      return 0;
    } else if (arg == "--scenario" && hasValue) {
      options.scenario = argv[++i];
    } else if (arg == "--size" && hasValue) {
      if (!ParseSize(argv[++i], &options.size))
        return Usage(("--size takes a number from 1 to " + std::to_string(mkmachine::kMaxSize))
                         .c_str());
    } else if (arg == "--messages" && hasValue) {
      options.messageFile = argv[++i];
    } else if (arg == "--stored-cabinets") {
      options.storedCabinets = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage(("unknown or incomplete option " + arg).c_str());
    } else if (dir.empty()) {
      dir = arg;
    } else {
      return Usage("only one machine folder can be given");
    }
  }
  if (dir.empty()) return Usage("no machine folder given");
  bool known = false;
  for (const mkmachine::ScenarioInfo& s : mkmachine::Scenarios()) known |= s.name == options.scenario;
  if (!known)
    return Usage(("unknown scenario " + options.scenario + " (mkmachine --list shows them)").c_str());

  if (!options.messageFile.empty() && access(options.messageFile.c_str(), R_OK) != 0)
    return Usage(("--messages " + options.messageFile + ": " + std::strerror(errno)).c_str());
  if (isatty(STDERR_FILENO)) options.progress = ShowProgress;

  std::error_code ec;
  bool existed = std::filesystem::exists(dir, ec);
  try {
    mkmachine::Machine machine = mkmachine::BuildMachine(dir, options);
    std::printf("mkmachine: %s machine in %s: %zu system file records, program %s%s\n",
                machine.scenario.c_str(), dir.c_str(), machine.files.size(),
                machine.program.c_str(), machine.cdrom ? ", setup CD in E:" : ", no CD-ROM drive");
    for (const mkmachine::Damage& d : machine.damage)
      std::printf("  %-8s %s\n", d.what.c_str(), d.dosPath.c_str());
    for (const mkmachine::BackupCopy& b : machine.backups)
      std::printf("  saved    %s\\BACKUP\\%s (for %s)\n", machine.EDiskDir().c_str(),
                  b.name.c_str(), b.destination.c_str());
    if (!machine.messageFileCopied)
      std::fprintf(stderr, "mkmachine: no message file found; EDISK has no STRINGRC.DAT\n");
  } catch (const std::exception& e) {
    if (options.progress) ShowProgress("", 0, 0);
    std::fprintf(stderr, "mkmachine: %s\n", e.what());
    if (!existed) std::filesystem::remove_all(dir, ec);  // nothing half-written stays
    return 1;
  }
  return 0;
}
