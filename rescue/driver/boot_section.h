// The check of SYSTEM.INI's [boot] section.
#pragma once
#include <cstdint>

// The words of every entry of [boot] (after the first "=", split at each
// blank), each checked with CheckBootDriver against CLNBT.DAT's records; on
// progress step 3. 0 when its status text could not be loaded or
// SYSTEM.INI not opened.
int16_t CheckBootSection();
// One word: a file of CLNBT.DAT missing from its directory is put back from
// the setup cabinets. 0 when a status text could not be loaded.
int16_t CheckBootDriver(int16_t recordCount, const char* name);
