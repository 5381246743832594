// Expansion of the compression library's implode format, behind the
// library's own interface: explode(read callback, write callback, work area).
//
// The stream is pulled only through the read callback and the expanded bytes
// are pushed only through the write callback, in order; all state between
// callback calls lives in the caller's work area of EXPLODE_WORK_AREA_SIZE
// bytes (no other memory is taken), so a stream of any length passes
// through. The decoder stops at the end code and ignores what follows it
// (it asks for no more input once it has the end code).
#pragma once

#include <cstdint>

enum : uint16_t {
  EXPLODE_WORK_AREA_SIZE = 12574,  // what callers allocate, as for the library
};

// Results of explode(). On an error the bytes decoded before the fault have
// been written: they are a correct prefix of the original.
enum : uint16_t {
  EXPLODE_OK = 0,
  EXPLODE_BAD_HEADER = 1,     // literal mode not 0/1, or dictionary not 4-6
  EXPLODE_TRUNCATED = 2,      // the input ended before the end code
  EXPLODE_BAD_DISTANCE = 3,   // a copy reaching before the start of the output
  EXPLODE_BAD_ARGUMENTS = 4,  // a null callback or work area
};

// Fills up to *size bytes of buffer; returns how many it stored (0 at the
// end of the input). A larger answer is taken as *size.
typedef uint16_t (*ExplodeReadCallback)(uint8_t* buffer, uint16_t* size);
// Takes *size expanded bytes from buffer.
typedef void (*ExplodeWriteCallback)(uint8_t* buffer, uint16_t* size);

uint16_t explode(ExplodeReadCallback read, ExplodeWriteCallback write,
                 uint8_t* workArea);
