// A fresh start of `rescue` inside a process that has run it before: the
// program's globals back to the values its data segment starts with, as
// loading it anew would give them.
#pragma once

#include "platform/host/vpc.h"

void ResetRescueState();
vpc::DosEntry RescueEntry();
