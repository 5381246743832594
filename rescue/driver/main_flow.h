// The entry point of `rescue` and its four scenarios.
#pragma once
#include <cstdint>

// The DOS program's main: argv[0] is the program's full path, argv[1] the
// optional undo switch. Always returns 0.
int16_t RescueMain(int16_t argc, char** argv);

// Ends the run with the under-Windows message on standard output when
// Windows is running.
void RefuseUnderWindows();

// Tells what the start-up's recovery did with a cut-off run's journal; ends
// the run when that run's marks were made (except in the undo scenario) or
// when a step of it could not be put right.
void ShowRecovery();

// A scenario that cannot load one of its status texts returns at once: the
// run then ends with the screen left as it is, without any bookkeeping.
void RunRegistryScenario();
void RunMarkerScenario();
void RunRepairScenario();
