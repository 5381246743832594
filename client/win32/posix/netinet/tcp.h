// BSD socket names for the relay client on Win32: see ferry_bsd.h.
#pragma once
#include "../ferry_bsd.h"
