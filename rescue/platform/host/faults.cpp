// The fault knobs: every call that changes a disk passes DiskCall first,
// which numbers it, writes it to the trace and, when --fail-at or --cut-at
// names its number, makes it fail as a real disk would or cuts the power
// before it.
//
// The numbered calls are the ones a real disk can refuse: create, open for
// writing, write, close of a file opened for writing, rename, delete, set
// attributes and make directory, on any drive, whoever makes them (the
// program, its run time's streams, the command interpreter's MOVE, output
// redirection and EXTRACT). A call is numbered once it has passed the checks
// DOS makes before it touches the disk, so that every number is a call that
// would have reached the disk.
//
// A failed call does nothing. It gives DOS error 5, except a write, which
// comes back short with nothing written (the full disk that the run time
// reports as 39). On a drive with the `critical` flag the failure goes
// through INT 24h instead (code 0Ah for a write, 0Ch otherwise): fail and
// ignore give 83, retry lets the call go through after all, abort ends the
// program.
//
// A power cut stops the run dead before its call: that call and every one
// after it leave the disk as it is. The run ends with STATUS_POWER_CUT. Inside
// the command interpreter (an EXTRACT, a MOVE) the layer cannot stop at once,
// since libmspack's frames sit between it and the run: every later call there
// fails without touching the disk, and the run ends when the interpreter
// returns. With :torn a cut write still puts the first half of its bytes on
// the disk before the power goes.
#include <string>

#include "platform/host/vpc_internal.h"

namespace vpc::detail {
namespace {

const char* CallName(DiskCallKind kind) {
  switch (kind) {
    case DiskCallKind::Create: return "create";
    case DiskCallKind::OpenWrite: return "open-write";
    case DiskCallKind::Write: return "write";
    case DiskCallKind::Close: return "close";
    case DiskCallKind::Rename: return "rename";
    case DiskCallKind::Delete: return "delete";
    case DiskCallKind::SetAttributes: return "set-attributes";
    case DiskCallKind::MakeDirectory: return "make-directory";
  }
  return "?";
}

// INT 24h error codes (DI): write fault, general failure.
constexpr uint16_t kInt24WriteFault = 0x0A;
constexpr uint16_t kInt24GeneralFailure = 0x0C;
constexpr int kMaxRetries = 1000;

void CutPower(Machine& m) {
  m.faults.poweredOff = true;
  Trace("power-cut " + std::to_string(m.faults.calls));
  if (m.faults.commandDepth == 0) EndRun(STATUS_POWER_CUT, "power cut");
}

// The failure of the call the knob names: 0 when a critical-error handler
// asked for the call to be done after all.
uint16_t InjectedFailure(Machine& m, DiskCallKind kind, uint8_t drive) {
  uint16_t plain = kind == DiskCallKind::Write ? DOSERR_DISK_FULL : DOSERR_ACCESS_DENIED;
  if (drive >= 26 || !m.config.drives[drive].critical) return plain;
  uint16_t code = kind == DiskCallKind::Write ? kInt24WriteFault : kInt24GeneralFailure;
  for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
    CriticalErrorHandler handler = m.int24 ? m.int24 : DosDefaultCriticalHandler;
    uint8_t answer = handler(drive, code);
    if (answer == 1) return 0;              // retry: the disk takes it this time
    if (answer == 2) EndRun(0, "exit");     // abort
    return DOSERR_FAIL_ON_INT24;
  }
  return DOSERR_FAIL_ON_INT24;
}

}  // namespace

uint16_t DiskCall(DiskCallKind kind, uint8_t drive, const std::string& what,
                  uint16_t* writeCount) {
  Machine& m = M();
  FaultState& f = m.faults;
  if (f.poweredOff) {
    // Only inside the interpreter: the power is off, nothing reaches a disk.
    if (f.commandDepth == 0) EndRun(STATUS_POWER_CUT, "power cut");
    return DOSERR_ACCESS_DENIED;
  }
  uint64_t n = ++f.calls;
  std::string line = "call " + std::to_string(n) + " " + CallName(kind) + " " + what;
  if (writeCount != nullptr) line += " " + std::to_string(*writeCount);
  if (n == f.cutAt) {
    if (f.torn && writeCount != nullptr && *writeCount > 1) {
      // The sectors of the first half made it before the power went.
      *writeCount = static_cast<uint16_t>(*writeCount / 2);
      f.tearing = true;
      Trace(line + " torn " + std::to_string(*writeCount));
      return 0;
    }
    Trace(line);
    CutPower(m);
    return DOSERR_ACCESS_DENIED;
  }
  if (n != f.failAt) {
    Trace(line);
    return 0;
  }
  uint16_t e = InjectedFailure(m, kind, drive);
  Trace(line + (e == 0 ? " retried" : " fails " + std::to_string(e)));
  return e;
}

void EndTornWrite() {
  Machine& m = M();
  if (!m.faults.tearing) return;
  m.faults.tearing = false;
  CutPower(m);
}

void EnterCommand() { ++M().faults.commandDepth; }

void LeaveCommand() {
  Machine& m = M();
  --m.faults.commandDepth;
  if (m.faults.poweredOff && m.faults.commandDepth == 0)
    EndRun(STATUS_POWER_CUT, "power cut");
}

std::string DosNameOfHostPath(uint8_t drive, const std::string& hostPath) {
  const Machine& m = M();
  if (drive >= 26) return hostPath;
  const std::string& root = m.config.drives[drive].hostRoot;
  std::string text(1, static_cast<char>('A' + drive));
  text += ":";
  std::string rest = hostPath.compare(0, root.size(), root) == 0
                         ? hostPath.substr(root.size())
                         : hostPath;
  for (char& c : rest)
    if (c == '/') c = '\\';
  return text + UpperAscii(rest.empty() ? "\\" : rest);
}

}  // namespace vpc::detail
