// Bounded formatting of the DOS run time, behind snprintf and vsnprintf.
// The conversions are the ones the programs use:
//
//   %[flags][width][.precision][l]conversion
//   flags      "-" (left-justify), "0" (pad numbers with zeros)
//   width      digits, or * (an int argument; negative means "-")
//   precision  digits, or * (an int; negative: none); the most characters
//              of a %s, the fewest digits of a number
//   l          the argument is a long (d, u)
//   conversion d (int), u (unsigned), c (a character), s (a string; null
//              prints "(null)"), % (a percent sign: "%%" only)
//
// Anything else is an unknown conversion: it prints nothing and takes no
// argument, so a bad format cannot walk the argument list. The result is
// NUL-terminated within size (nothing is written for size 0); the return
// value is the length of the whole text, as C99 has it.
#pragma once
#include <cstdarg>
#include <cstddef>

int RtVFormat(char* out, size_t size, const char* format, va_list args);
