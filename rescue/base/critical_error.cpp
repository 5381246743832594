// The INT 24h guard around drive probes: while it is installed, a critical
// error (no disc, door open, drive not ready) fails the DOS call at once and
// is remembered, instead of DOS stopping the program to ask Abort, Retry,
// Fail. The caller asks its own question afterwards.
#include "base/critical_error.h"

#include "platform/pc.h"

namespace {

// The handler that was installed before the guard; null while none is kept.
CriticalErrorHandler SavedVector = nullptr;
// 1 after the guard's handler ran. The handler runs inside a DOS call.
volatile int16_t CriticalErrorFlag = 0;

const uint8_t kFailTheCall = 3;

// Touches only the flag: a critical-error handler must not call DOS.
uint8_t GuardHandler(uint8_t, uint16_t) {
  CriticalErrorFlag = 1;
  return kFailTheCall;
}

}  // namespace

// Install and remove come in pairs around one probe. An install while the
// guard is already in place keeps the vector saved first: saving the
// guard's own handler would leave nothing to restore.
void InstallCriticalErrorGuard() {
  CriticalErrorHandler current = DosGetCriticalVector();
  if (current != GuardHandler) {
    SavedVector = current;
    DosSetCriticalVector(GuardHandler);
  }
  CriticalErrorFlag = 0;
}

void RemoveCriticalErrorGuard() {
  if (SavedVector != nullptr) {
    DosSetCriticalVector(SavedVector);
    SavedVector = nullptr;
  }
  CriticalErrorFlag = 0;
}

void ClearCriticalError() { CriticalErrorFlag = 0; }

int16_t CriticalErrorOccurred() { return CriticalErrorFlag; }
