// Running the decoder on a string in the tests, and writing hand-made
// streams bit by bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dcltest {

struct Expanded {
  uint16_t result;
  std::string output;
};

// Expands stream, handing at most chunk bytes to each read; work is the
// work area to use (null: a block of exactly EXPLODE_WORK_AREA_SIZE bytes
// from the heap, so that the address sanitizer sees any step outside it).
Expanded Expand(const std::string& stream, size_t chunk = 65535,
                uint8_t* work = nullptr);

// The callbacks Expand uses.
uint16_t ReadFromString(uint8_t* buffer, uint16_t* size);
void WriteToString(uint8_t* buffer, uint16_t* size);
// When set, the read callback answers 65535 whatever it stored.
extern bool overstateReads;
// How many times the read callback was called since Expand began.
extern int reads;

// A stream under construction: the header, then bits in the order sent.
struct Bits {
  Bits(uint8_t literalMode, uint8_t dictionaryBits);
  // value's low n bits, lowest first (plain literals, extra bits).
  void Put(uint32_t value, int n);
  // A prefix code written as it is sent, e.g. "101".
  void Code(const char* sent);

  std::string bytes;
  int used = 8;  // bits used of the last byte
};

}  // namespace dcltest
