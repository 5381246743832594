// mkmachine [--scenario NAME] [--size N] [--messages FILE] DIR
// mkmachine --list
//
// Writes a machine folder for the virtual PC (see machine.h for its layout
// and README.md for the scenarios). Exit status 0 on success, 1 when the
// folder cannot be written, 2 for a bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "machine.h"

namespace {

int Usage(const char* message) {
  if (message) std::fprintf(stderr, "mkmachine: %s\n", message);
  std::fprintf(stderr,
               "usage: mkmachine [--scenario NAME] [--size N] [--messages FILE] DIR\n"
               "       mkmachine --list\n");
  return 2;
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
      Usage(nullptr);
      return 0;
    } else if (arg == "--scenario" && hasValue) {
      options.scenario = argv[++i];
    } else if (arg == "--size" && hasValue) {
      if (!ParseSize(argv[++i], &options.size))
        return Usage(("--size takes a number from 1 to " + std::to_string(mkmachine::kMaxSize))
                         .c_str());
    } else if (arg == "--messages" && hasValue) {
      options.messageFile = argv[++i];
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
    std::fprintf(stderr, "mkmachine: %s\n", e.what());
    return 1;
  }
  return 0;
}
