// The one start state of the in-process tests: what the start-up sequence of
// `rescue` leaves for a hard-disk run from C:, on a machine whose Windows
// directory and product directory are given.
#pragma once

#include <string>

// ResetRescueState, then WindowsDir (found), ProductDir, EDiskDir
// (productDir\EDISK), TempDir (C:\TMP), SystemIniPath, EDiskChkPath, the
// record counts of the machine's basic databases (0 where there are none)
// and the screen. Call inside Session::Run, since it reads the machine.
void SetStartState(const std::string& windowsDir = "C:\\WINDOWS",
                   const std::string& productDir = "C:\\MEDIC");
