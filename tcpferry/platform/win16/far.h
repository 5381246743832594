// The Win16 layer's own plumbing: far addresses, the import slots and the
// generic far pascal call (entry.S). Only the layer's files include it.
//
// The program's C++ code knows near pointers only: offsets in DGROUP, where
// DS = ES = SS. A near pointer handed to Windows becomes DS:offset; a far
// pointer that Windows hands over is copied into DGROUP before the system's
// code sees what it points to.
#pragma once

#include <cstddef>
#include <cstdint>

namespace win16::layer {

// A 16:16 address as the loader stores it: offset, then selector.
struct FarSlot {
  uint16_t offset;
  uint16_t segment;
};

extern "C" {
uint32_t Win16Call(const FarSlot* slot, const uint16_t* words, uint16_t count);
void Win16CopyIn(void* to, uint32_t from, uint16_t count);
[[noreturn]] void Win16Exit(uint8_t code);
// Exported far entries; only their addresses are used here.
void Win16WindowEntry();
void Win16DdeEntry();
}

inline uint16_t DataSegment() {
  uint16_t ds;
  asm("movw %%ds, %0" : "=r"(ds));
  return ds;
}

inline uint16_t CodeSegment() {
  uint16_t cs;
  asm("movw %%cs, %0" : "=r"(cs));
  return cs;
}

// DS:offset of a near pointer; a null pointer stays the far null 0:0.
inline uint32_t Far(const void* p) {
  if (p == nullptr) return 0;
  return (static_cast<uint32_t>(DataSegment()) << 16) |
         static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

// CS:offset of one of the exported entries.
inline uint32_t FarEntry(void (*entry)()) {
  return (static_cast<uint32_t>(CodeSegment()) << 16) |
         static_cast<uint16_t>(reinterpret_cast<uintptr_t>(entry));
}

// The arguments of one far pascal call, first argument first: words as
// they are, 32-bit values and far pointers high word first, so that each
// lies low word first on the stack.
class Pascal {
 public:
  Pascal& Word(uint16_t value) {
    words_[count_++] = value;
    return *this;
  }
  Pascal& Long(uint32_t value) {
    return Word(static_cast<uint16_t>(value >> 16)).Word(static_cast<uint16_t>(value));
  }
  Pascal& Ptr(const void* p) { return Long(Far(p)); }
  // DX:AX of the callee.
  uint32_t Call(const FarSlot& slot) { return Win16Call(&slot, words_, count_); }

 private:
  uint16_t words_[20];
  uint16_t count_ = 0;
};

// Copies a NUL-terminated string from a far address into `to`, at most
// size-1 characters and a NUL; returns `to`.
char* CopyStringIn(char* to, uint16_t size, uint32_t from);

// Dispatches the task's waiting messages, sent ones included, as WinSock's
// default blocking hook does (user.cpp). Returns 0 when WM_QUIT was among
// them: it is posted again for the message loop.
int16_t DispatchPending();

}  // namespace win16::layer

// The import slots (imports.S), by the called function's name.
#define WIN16_IMPORT(name) extern "C" const win16::layer::FarSlot Imp_##name
