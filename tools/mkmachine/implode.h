// An encoder of the implode format of the PKWARE Data Compression Library,
// so that the product's packed snapshot payloads can be written. It aims at
// valid streams, not at small ones: greedy matching over a hash chain.
//
// The stream: byte 0 the literal mode (0 binary, 1 ASCII), byte 1 log2 of
// the dictionary size minus 6 (4, 5, 6 for 1024, 2048, 4096 bytes), then
// bits, least significant first. Each token starts with one bit: 0 a
// literal (binary: 8 plain bits; ASCII: its code from the fixed literal
// table), 1 a copy (length code and extra bits, then distance code and low
// bits). The copy length 519 ends the stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mkmachine {

enum class ImplodeLiterals : uint8_t { Binary = 0, Ascii = 1 };

// Implodes data with a dictionary of 1024, 2048 or 4096 bytes; throws
// std::invalid_argument for any other size. An end code that finishes on a
// byte boundary is followed by one 00 byte, as the library's own encoder
// does (decoders ignore what follows the end code).
std::string Implode(std::string_view data, ImplodeLiterals literals,
                    uint16_t dictionarySize);

// The fixed codes of the format, for tests and tools: the code length of
// each symbol, expanded from the compact tables.
struct ImplodeCode {
  uint16_t bits;    // the code, most significant bit first, not inverted
  uint8_t length;   // in bits
};
const ImplodeCode* ImplodeLiteralCodes();   // 256 symbols
const ImplodeCode* ImplodeLengthCodes();    // 16 symbols
const ImplodeCode* ImplodeDistanceCodes();  // 64 symbols

// Base and extra-bit count of each length symbol (symbol 0 is length 3,
// symbol 1 length 2, ...).
extern const uint16_t kImplodeLengthBase[16];
extern const uint8_t kImplodeLengthExtra[16];

}  // namespace mkmachine
