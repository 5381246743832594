// The `rescue` executable: the DOS program's entry point run on the virtual
// PC. Host options (--machine, --keys, --screen, --trace, --headless) are
// read by HostMain; what follows them is the DOS command line.
#include "driver/main_flow.h"
#include "platform/host/vpc.h"

int main(int argc, char** argv) {
  return vpc::HostMain(argc, argv, RescueMain, RESCUE_DEMO_MACHINE);
}
