// The keys of a key script (the --keys syntax) and the error texts of the
// run time: tables both platform layers use, the virtual PC and the DOS
// build, so that a script types the same keys and perror prints the same
// words on both.
#pragma once
#include <cstddef>
#include <cstdint>

// BIOS key (scan code high, character low) for a character of the US
// keyboard; a character without a key of its own gets scan code 0.
uint16_t KeyForChar(uint8_t ch);
// The key of a name between braces ("Enter", "F10" ..., any case); 0 for an
// unknown name.
uint16_t KeyForName(const char* name, size_t length);

// The run time's message for a DOS error (see RtErrorText in pc.h).
const char* ErrorTextFor(uint16_t error);
