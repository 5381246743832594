// The check of one word of SYSTEM.INI's [boot] section.
#pragma once
#include <cstdint>

int16_t CheckBootDriver(int16_t recordCount, const char* name);
