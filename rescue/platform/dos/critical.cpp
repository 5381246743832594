// INT 24h through DOS 35h / 25h. The program's handler is a C++ function;
// the vector points at RtCriticalEntry, which switches to a stack of the
// program's own and asks RtCriticalDispatch, which asks the handler.
#include "platform/dos/layer.h"
#include "rt/limits.h"

extern "C" {
uint8_t RtCriticalStack[RT_CRITICAL_STACK_SIZE];
}

namespace {

// DOS's own handler, as the vector held it at start-up.
uint16_t DosVectorOffset, DosVectorSegment;
CriticalErrorHandler Installed = nullptr;  // null: DOS's own is in place
uint16_t Retries;

const uint8_t kIgnore = 0, kRetry = 1, kFail = 3;
const uint16_t kMaxRetries = 1000;

uint16_t CodeSegment() {
  uint16_t cs;
  asm("movw %%cs, %0" : "=r"(cs));
  return cs;
}

void SetVector(uint16_t segment, uint16_t offset) {
  DosRegs r = RtRegs(0x2524);
  r.ds = segment;
  r.dx = offset;
  RtInt21(&r);
}

}  // namespace

namespace doslayer {

void SaveDosVector() {
  DosRegs r = RtRegs(0x3524);
  RtInt21(&r);
  DosVectorSegment = r.es;
  DosVectorOffset = r.bx;
}

}  // namespace doslayer

// Runs inside DOS. Ignore is taken as fail (the drive has nothing to give);
// a retry that keeps failing ends as a fail after 1000 tries.
uint8_t RtCriticalDispatch(uint8_t drive, uint16_t error) {
  if (Installed == nullptr) return kFail;
  uint8_t answer = Installed(drive, error);
  if (answer == kRetry) {
    if (++Retries < kMaxRetries) return kRetry;
    answer = kFail;
  }
  Retries = 0;
  return answer == kIgnore || answer > kFail ? kFail : answer;
}

CriticalErrorHandler DosGetCriticalVector() {
  return Installed != nullptr ? Installed : DosDefaultCriticalHandler;
}

void DosSetCriticalVector(CriticalErrorHandler handler) {
  if (handler == nullptr || handler == DosDefaultCriticalHandler) {
    Installed = nullptr;
    SetVector(DosVectorSegment, DosVectorOffset);
    return;
  }
  Installed = handler;
  Retries = 0;
  SetVector(CodeSegment(),
            static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&RtCriticalEntry)));
}

// Called directly (not by DOS) it fails the call: asking the user "Abort,
// Retry, Fail?" is DOS's part, when its own handler is in the vector.
uint8_t DosDefaultCriticalHandler(uint8_t, uint16_t) { return kFail; }
