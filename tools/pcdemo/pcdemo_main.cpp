// The host side of PCDEMO: the virtual PC's command line around the DOS
// program (see vpc::HostMain for the options and exit statuses).
#include "platform/host/vpc.h"

int16_t PcDemoMain(int16_t argc, char** argv);

#ifndef PCDEMO_MACHINE
#define PCDEMO_MACHINE ""
#endif

int main(int argc, char** argv) {
  return vpc::HostMain(argc, argv, PcDemoMain, PCDEMO_MACHINE);
}
