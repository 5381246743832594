// The DOS run time's own calls, for the platform layer and for small DOS
// programs built on it (tools/dos). The C parts (string functions, bounded
// snprintf, operator new) come through the usual headers of include/.
#pragma once
#include <cstdint>

// A program provides main; argv[0] is the program's full path from the
// environment block, the rest the words of the command tail.
int main(int argc, char** argv);

// exit(): the functions registered with RtAtExit, latest first, then 4Ch.
[[noreturn]] void RtTerminate(uint8_t code);
// 0, or -1 when RT_MAX_AT_EXIT functions are registered already.
int16_t RtAtExit(void (*function)());

// The value of an environment variable (the name in upper case as SET
// stores it), copied into out (NUL-terminated, cut to size). 1 when found.
int16_t RtGetEnv(const char* name, char* out, uint16_t size);
// Takes the variable out of the program's own environment block, so that
// the programs it runs (which get a copy of it) do not see it. 1 when it
// was there.
int16_t RtUnsetEnv(const char* name);

// The heap: the part of the data segment between the BSS and the stack
// (its size is fixed at link time; see the build's size report). Blocks are
// aligned to 2 bytes. Null for 0 bytes or when no free block is large
// enough. Freeing null or a pointer the heap did not hand out does nothing.
void* RtHeapAlloc(uint32_t size);
void RtHeapFree(void* block);
uint16_t RtHeapSize();   // the arena in bytes
uint16_t RtHeapInUse();  // bytes in blocks now handed out (headers too)
uint16_t RtHeapPeak();   // the most RtHeapInUse has been

// DOS memory outside the program (INT 21h 48h, 49h): a segment of
// `paragraphs` 16-byte units, reached with FarRead/FarWrite; 0 on failure
// (*largest then gets the largest block DOS has, when not null).
uint16_t RtDosAllocate(uint16_t paragraphs, uint16_t* largest);
// 0, or the DOS error.
uint16_t RtDosFree(uint16_t segment);
