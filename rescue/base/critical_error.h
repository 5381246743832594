// The guard around drive probes: fails critical errors instead of asking.
#pragma once
#include <cstdint>

void InstallCriticalErrorGuard();
void RemoveCriticalErrorGuard();
void ClearCriticalError();
int16_t CriticalErrorOccurred();
