// extract: the EXTRACT stand-in on host folders.
//   extract [/Y] [/D] [/E] [/A] [/L dir] cabinet [file ...]
//   extract --help | --version
// Exit status 0 when every named file came out, 1 when one did not, 2 for a
// bad command line.
#include <cstdio>
#include <string>

#include "extract/cabinet_extract.h"

namespace {

const char kManual[] =
    "usage: extract [/Y] [/D] [/E] [/A] [/L dir] cabinet [file ...]\n"
    "       extract --help | --version\n"
    "\n"
    "Takes files out of a Microsoft cabinet (MSZIP, LZX, Quantum, stored).\n"
    "\n"
    "  /L dir   the folder to write into (default: the current one)\n"
    "  /Y       replace an existing file (without it the file is left alone)\n"
    "  /D       list the members (name and size) instead of extracting\n"
    "  /E       every member, when no file is named\n"
    "  /A       accepted and ignored (cabinet chains are not followed)\n"
    "  file     a member's name ignoring case, by its last path component, or a\n"
    "           pattern with * and ?\n"
    "\n"
    "A member is written under its last path component only, inside the folder,\n"
    "through a temporary file renamed into place when complete: a damaged\n"
    "cabinet or a full disk leaves no partial file. No environment variables.\n"
    "\n"
    "Exit status: 0 every named file came out, 1 one did not, 2 bad command line.\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h" || args[0] == "/?")) {
    fputs(kManual, stdout);
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    printf("extract %s\n", PROJECT_VERSION_TEXT);
    return 0;
  }
  cabinet_extract::Command command;
  std::string messages;
  if (!cabinet_extract::ParseCommand(args, &command, &messages)) {
    fputs(("extract: " + messages).c_str(), stderr);
    return 2;
  }
  int status = cabinet_extract::RunOnHost(args, &messages);
  fputs(messages.c_str(), status == 0 ? stdout : stderr);
  return status;
}
