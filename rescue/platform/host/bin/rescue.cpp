// The `rescue` executable: the DOS program's entry point run on the virtual
// PC. Host options (--machine, --keys, --screen, --trace, --headless) are
// read by HostMain; what follows them is the DOS command line.
#include "driver/main_flow.h"
#include "platform/host/vpc.h"

namespace {

// The DOS program's own command line, as RescueMain reads it.
const char kDosArguments[] =
    "DOS ARGS (the command line RESCUE.EXE gets, after the options or after --):\n"
    "  /UNDO            puts back every file the earlier repairs saved in the\n"
    "                   product's EDISK\\BACKUP folder, then ends; only as the\n"
    "                   first argument, in any letter case (/undo, /Undo)\n"
    "  (none)           checks the installation and repairs it, or takes the\n"
    "                   step that EDiskUsed in MEDICBOX.INI [Setup] names\n"
    "  Every other argument, and every argument after the first, is ignored.\n"
    "  The program's drive (program= in MACHINE.INI: C: the hard disk, A: the\n"
    "  rescue diskette) is the other input the program reads from its start.\n";

}  // namespace

int main(int argc, char** argv) {
  return vpc::HostMain(argc, argv, RescueMain, RESCUE_DEMO_MACHINE, kDosArguments);
}
