// The BSD helpers of ferry_bsd.h that the relay client's Win32 programs use.
#include "client/win32/posix/ferry_bsd.h"

#include <cstdio>
#include <cstring>

int* ferry_h_errno_location() {
  thread_local int error = 0;
  return &error;
}

int inet_pton(int family, const char* text, void* address) {
  if (family != AF_INET) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  uint8_t bytes[4];
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (*p < '0' || *p > '9') return 0;
    unsigned value = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + static_cast<unsigned>(*p++ - '0');
      if (++digits > 3 || value > 255) return 0;
    }
    bytes[i] = static_cast<uint8_t>(value);
    if (i < 3 && *p++ != '.') return 0;
  }
  if (*p != '\0') return 0;
  std::memcpy(address, bytes, sizeof bytes);
  return 1;
}

const char* inet_ntop(int family, const void* address, char* text, socklen_t size) {
  if (family != AF_INET) {
    errno = EAFNOSUPPORT;
    return nullptr;
  }
  const uint8_t* b = static_cast<const uint8_t*>(address);
  char out[INET_ADDRSTRLEN];
  int n = std::snprintf(out, sizeof out, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  if (n < 0 || static_cast<socklen_t>(n) >= size) {
    errno = ENOSPC;
    return nullptr;
  }
  std::memcpy(text, out, static_cast<size_t>(n) + 1);
  return text;
}
