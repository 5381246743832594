// The installation that the driver's own steps expect, on a small
// hand-made machine: C:\WINDOWS with MEDICBOX.INI naming C:\MEDIC, the
// message file in C:\MEDIC\EDISK, the work and backup folders.
#pragma once

#include <string>

#include "support/source_tree.h"

class TempMachine;

// Writes the installation's files onto the machine (before Boot).
void InstallDriverFixture(TempMachine& machine);

// Sets the globals that the start-up sequence would have set for that
// installation, for a hard-disk run from C:. Call inside Session::Run.
void SetDriverGlobals();
