// The C++ side of start-up: the command line into argv, constructors, main,
// and the way out through exit functions and INT 21h 4Ch.
#include <cstring>

#include "rt/dos_int.h"
#include "rt/limits.h"
#include "rt/runtime.h"

extern "C" {
uint16_t RtPspSegment;
uint16_t RtDataSegment;
[[noreturn]] void RtStart();
// The pc.h layer's start, when the program has the layer.
void RtLayerStart() __attribute__((weak));
}

typedef void (*InitFunction)();
extern InitFunction __init_array_start[];
extern InitFunction __init_array_end[];

namespace {

const uint16_t kPspEnvironment = 0x2C;
const uint16_t kPspTail = 0x80;

char ProgramPath[128];
char Words[256];  // 126 characters and a NUL after each word
char* Argv[RT_MAX_ARGS + 2];

void (*AtExit[RT_MAX_AT_EXIT])();
uint16_t AtExitCount;

uint16_t EnvironmentSegment() {
  return FarWord(RtPspSegment, kPspEnvironment);
}

// The environment block: NAME=VALUE strings up to an empty one, then a word
// count and the program's full path (DOS 3 and later).
void ReadProgramPath() {
  uint16_t env = EnvironmentSegment();
  ProgramPath[0] = 0;
  if (env == 0) return;
  uint16_t at = 0;
  while (at < 0x7FF0 && FarByte(env, at) != 0) {
    while (at < 0x7FF0 && FarByte(env, at) != 0) ++at;
    ++at;
  }
  at += 3;  // the final NUL and the word count
  uint16_t n = 0;
  for (; n + 1u < sizeof ProgramPath; ++n) {
    char c = static_cast<char>(FarByte(env, static_cast<uint16_t>(at + n)));
    if (c == 0) break;
    ProgramPath[n] = c;
  }
  ProgramPath[n] = 0;
}

// The command tail split at blanks and tabs; "..." keeps blanks in a word.
int SplitTail() {
  uint8_t tail[128];
  FarRead(RtPspSegment, kPspTail, tail, sizeof tail);
  uint16_t length = tail[0] > 126 ? 126 : tail[0];
  int argc = 1;
  Argv[0] = ProgramPath;
  uint16_t out = 0;
  uint16_t i = 1;
  while (i <= length && argc <= RT_MAX_ARGS) {
    char c = static_cast<char>(tail[i]);
    if (c == '\r') break;
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    Argv[argc++] = Words + out;
    bool quoted = false;
    for (; i <= length; ++i) {
      c = static_cast<char>(tail[i]);
      if (c == '\r' || (!quoted && (c == ' ' || c == '\t'))) break;
      if (c == '"') {
        quoted = !quoted;
        continue;
      }
      Words[out++] = c;
    }
    Words[out++] = 0;
  }
  Argv[argc] = nullptr;
  return argc;
}

}  // namespace

void RtStart() {
  ReadProgramPath();
  int argc = SplitTail();
  if (RtLayerStart) RtLayerStart();
  for (InitFunction* f = __init_array_start; f != __init_array_end; ++f) (*f)();
  RtTerminate(static_cast<uint8_t>(main(argc, Argv)));
}

int16_t RtAtExit(void (*function)()) {
  if (AtExitCount == RT_MAX_AT_EXIT) return -1;
  AtExit[AtExitCount++] = function;
  return 0;
}

void RtTerminate(uint8_t code) {
  // An exit function that exits again finds the list shorter.
  while (AtExitCount > 0) AtExit[--AtExitCount]();
  DosRegs r = RtRegs(static_cast<uint16_t>(0x4C00 | code));
  RtInt21(&r);
  for (;;) {
  }
}

namespace {

// Where the variable's NAME=VALUE string starts in the block (0xFFFF when
// it is not there).
uint16_t FindVariable(uint16_t env, const char* name) {
  size_t length = strlen(name);
  uint16_t at = 0;
  while (at < 0x7FF0 && FarByte(env, at) != 0) {
    bool match = true;
    for (size_t k = 0; k < length && match; ++k)
      match = FarByte(env, static_cast<uint16_t>(at + k)) == static_cast<uint8_t>(name[k]);
    if (match && FarByte(env, static_cast<uint16_t>(at + length)) == '=') return at;
    while (at < 0x7FF0 && FarByte(env, at) != 0) ++at;
    ++at;
  }
  return 0xFFFF;
}

}  // namespace

int16_t RtUnsetEnv(const char* name) {
  uint16_t env = EnvironmentSegment();
  if (env == 0) return 0;
  uint16_t start = FindVariable(env, name);
  if (start == 0xFFFF) return 0;
  uint16_t next = start;
  while (next < 0x7FF0 && FarByte(env, next) != 0) ++next;
  ++next;
  // The end of the block: the strings, their empty one, the word count
  // and the program's path.
  uint16_t end = next;
  while (end < 0x7FF0 && FarByte(env, end) != 0) {
    while (end < 0x7FF0 && FarByte(env, end) != 0) ++end;
    ++end;
  }
  end = static_cast<uint16_t>(end + 3);
  while (end < 0x7FF0 && FarByte(env, end) != 0) ++end;
  ++end;
  for (uint16_t from = next, to = start; from < end; ++from, ++to) {
    uint8_t b = FarByte(env, from);
    FarWrite(env, to, &b, 1);
  }
  return 1;
}

int16_t RtGetEnv(const char* name, char* out, uint16_t size) {
  uint16_t env = EnvironmentSegment();
  if (env == 0 || size == 0) return 0;
  size_t length = strlen(name);
  uint16_t at = 0;
  while (at < 0x7FF0 && FarByte(env, at) != 0) {
    uint16_t start = at;
    bool match = true;
    for (size_t k = 0; k < length && match; ++k)
      match = FarByte(env, static_cast<uint16_t>(start + k)) == static_cast<uint8_t>(name[k]);
    if (match && FarByte(env, static_cast<uint16_t>(start + length)) == '=') {
      uint16_t from = static_cast<uint16_t>(start + length + 1), n = 0;
      for (; n + 1 < size; ++n) {
        char c = static_cast<char>(FarByte(env, static_cast<uint16_t>(from + n)));
        if (c == 0) break;
        out[n] = c;
      }
      out[n] = 0;
      return 1;
    }
    while (at < 0x7FF0 && FarByte(env, at) != 0) ++at;
    ++at;
  }
  return 0;
}

DosRegs RtRegs(uint16_t ax) {
  DosRegs r{};
  r.ax = ax;
  r.ds = r.es = RtDataSegment;
  return r;
}

uint16_t RtDos(DosRegs* r) {
  RtInt21(r);
  return (r->flags & FLAG_CARRY) ? r->ax : 0;
}

uint16_t RtDosAllocate(uint16_t paragraphs, uint16_t* largest) {
  DosRegs r = RtRegs(0x4800);
  r.bx = paragraphs;
  if (RtDos(&r) != 0) {
    if (largest != nullptr) *largest = r.bx;
    return 0;
  }
  return r.ax;
}

uint16_t RtDosFree(uint16_t segment) {
  DosRegs r = RtRegs(0x4900);
  r.es = segment;
  return RtDos(&r);
}
