// snprintf and vsnprintf of the DOS run time over RtVFormat.
#include <cstdio>

#include "rt/format.h"

extern "C" {

int vsnprintf(char* out, size_t size, const char* format, va_list args) {
  return RtVFormat(out, size, format, args);
}

int snprintf(char* out, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = RtVFormat(out, size, format, args);
  va_end(args);
  return n;
}

}  // extern "C"
