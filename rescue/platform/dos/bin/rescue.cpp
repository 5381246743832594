// RESCUE.EXE: the DOS program's entry point over the real DOS services.
#include "driver/main_flow.h"

int main(int argc, char** argv) { return RescueMain(static_cast<int16_t>(argc), argv); }
