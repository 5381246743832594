// KERNEL: the task's start (after entry.S has run InitTask), the command
// line, the memory of malloc and free from the local heap, and the far
// string copy of the layer.
#include <cstdint>
#include <cstdlib>

#include "tcpferry/platform/win16.h"
#include "tcpferry/platform/win16/far.h"

WIN16_IMPORT(WaitEvent);
WIN16_IMPORT(InitApp);
WIN16_IMPORT(LocalAlloc);
WIN16_IMPORT(LocalFree);
WIN16_IMPORT(LocalCompact);

namespace win16::layer {

char* CopyStringIn(char* to, uint16_t size, uint32_t from) {
  uint16_t n = 0;
  if (from != 0) {
    // One byte at a time: the string may end just before its segment does.
    for (; n + 1 < size; ++n) {
      Win16CopyIn(to + n, from + n, 1);
      if (to[n] == '\0') return to;
    }
  }
  if (size > 0) to[n] = '\0';
  return to;
}

}  // namespace win16::layer

namespace {

using win16::layer::Pascal;

// The PSP's command tail holds at most 127 characters.
char CommandLine[128];

// InitTask hands over the tail with its leading blanks skipped; it ends
// with a CR (or a NUL).
void CopyCommandLine(uint32_t from) {
  uint16_t n = 0;
  for (; from != 0 && n + 1u < sizeof CommandLine; ++n) {
    win16::layer::Win16CopyIn(CommandLine + n, from + n, 1);
    if (CommandLine[n] == '\r' || CommandLine[n] == '\0') break;
  }
  CommandLine[n] = '\0';
}

}  // namespace

extern "C" [[noreturn]] void Win16Start(uint16_t instance, uint16_t showCommand,
                                        uint32_t commandLine, uint16_t previous) {
  Pascal().Word(0).Call(Imp_WaitEvent);
  if (static_cast<uint16_t>(Pascal().Word(instance).Call(Imp_InitApp)) == 0)
    win16::layer::Win16Exit(1);
  CopyCommandLine(commandLine);
  int16_t code = WinMain(instance, previous, CommandLine, static_cast<int16_t>(showCommand));
  win16::layer::Win16Exit(static_cast<uint8_t>(code));
}

// The local heap of DGROUP, which InitTask has set up: fixed blocks, whose
// handles are their near addresses. The heap is never grown: KERNEL would
// grow it by reallocating DGROUP, which holds the task's stack, while the
// task runs on it, and under Wine the task then answers no more messages.
// A block that does not fit what the heap has free is refused instead
// (LocalCompact(0) answers the largest free block); the build gives the
// heap room for the largest request, a 32 KiB send, beside a reply block.
extern "C" void* malloc(size_t size) {
  constexpr uint16_t kFixed = 0x0000;
  if (size == 0 || size > 0xFFF0) return nullptr;
  uint16_t largest = static_cast<uint16_t>(Pascal().Word(0).Call(Imp_LocalCompact));
  if (size > largest) return nullptr;
  uint16_t block = static_cast<uint16_t>(
      Pascal().Word(kFixed).Word(static_cast<uint16_t>(size)).Call(Imp_LocalAlloc));
  return block == 0 ? nullptr : reinterpret_cast<void*>(static_cast<uintptr_t>(block));
}

extern "C" void free(void* block) {
  if (block == nullptr) return;
  Pascal().Word(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(block))).Call(Imp_LocalFree);
}
