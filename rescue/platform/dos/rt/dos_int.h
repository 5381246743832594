// The machine below the run time: software interrupts with a register block,
// far memory, and what start-up found (PSP, environment, data segment).
//
// The code is GCC's -m16 output: 32-bit instructions with prefixes in real
// mode, small model. CS holds the code; DS = SS = ES hold the data segment
// at all times, as the compiler assumes; the helpers below change a segment
// register only inside their own instructions.
#pragma once
#include <cstdint>

// Registers in and out of an interrupt. ds and es are loaded for the call
// (RtRegs() sets both to the data segment); es is read back afterwards.
struct DosRegs {
  uint16_t ax, bx, cx, dx, si, di;
  uint16_t ds, es;
  uint16_t flags;  // after the call
};
static_assert(sizeof(DosRegs) == 18, "the thunks read fixed offsets");

enum : uint16_t { FLAG_CARRY = 0x0001, FLAG_ZERO = 0x0040 };

extern "C" {
// One thunk per interrupt the run time issues (an INT takes an immediate).
void RtInt21(DosRegs* r);
void RtInt10(DosRegs* r);
void RtInt16(DosRegs* r);
void RtInt2F(DosRegs* r);
void RtInt18();
// INT 21h AX=4B00h with the stack pointer saved in the code segment: some
// DOS versions return from EXEC with SS:SP destroyed. path and block are in
// the data segment. The result is AX, with bit 16 set when carry was.
uint32_t RtExec(const char* path, void* block);
// The INT 24h entry (an offset in the code segment); it switches to a stack
// of its own and calls RtCriticalDispatch.
void RtCriticalEntry();
// Called by RtCriticalEntry with DOS's AL (drive) and DI (error code);
// returns the answer for AL.
uint8_t RtCriticalDispatch(uint8_t drive, uint16_t error);

// Set by start-up.
extern uint16_t RtPspSegment;
extern uint16_t RtDataSegment;
}

// A register block with ds and es set to the data segment, the rest zero.
DosRegs RtRegs(uint16_t ax);
// INT 21h with the block; 0, or the error code in AX when carry came back.
uint16_t RtDos(DosRegs* r);

// Far memory. The segment register is loaded around the copy only.
inline void FarRead(uint16_t segment, uint16_t offset, void* to, uint16_t count) {
  uint32_t si = offset, di = reinterpret_cast<uint32_t>(to), cx = count;
  asm volatile(
      "pushw %%ds\n\t"
      "movw %w[seg], %%ds\n\t"
      "cld\n\t"
      "rep movsb\n\t"
      "popw %%ds"
      : "+S"(si), "+D"(di), "+c"(cx)
      : [seg] "r"(segment)
      : "memory");
}

inline void FarWrite(uint16_t segment, uint16_t offset, const void* from,
                     uint16_t count) {
  uint32_t si = reinterpret_cast<uint32_t>(from), di = offset, cx = count;
  asm volatile(
      "pushw %%es\n\t"
      "movw %w[seg], %%es\n\t"
      "cld\n\t"
      "rep movsb\n\t"
      "popw %%es"
      : "+S"(si), "+D"(di), "+c"(cx)
      : [seg] "r"(segment)
      : "memory");
}

inline uint8_t FarByte(uint16_t segment, uint16_t offset) {
  uint8_t b;
  FarRead(segment, offset, &b, 1);
  return b;
}

inline uint16_t FarWord(uint16_t segment, uint16_t offset) {
  uint16_t w;
  FarRead(segment, offset, &w, 2);
  return w;
}
