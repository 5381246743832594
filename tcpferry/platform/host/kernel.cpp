// KERNEL and USER services without windows: MessageBox, wsprintf and
// GetTickCount.
#include <time.h>

#include <cstdio>
#include <cstring>

#include "tcpferry/platform/win16.h"

namespace win16 {
namespace {

constexpr size_t kWsprintfLimit = 1024;  // Windows' own limit for one call

// Appends to a bounded buffer, always leaving room for the terminator.
class Output {
 public:
  // size is at least 1.
  Output(char* buffer, size_t size) : buffer_(buffer), room_(size - 1) {}
  void Put(char c) {
    if (used_ < room_) buffer_[used_++] = c;
  }
  void Repeat(char c, int count) {
    for (int i = 0; i < count; ++i) Put(c);
  }
  size_t Finish() {
    buffer_[used_] = '\0';
    return used_;
  }

 private:
  char* buffer_;
  size_t room_;
  size_t used_ = 0;
};

struct Spec {
  bool left = false;
  bool zero = false;
  bool alternate = false;
  int width = 0;
  int precision = -1;
  bool longArgument = false;
};

void PutField(Output& out, const Spec& spec, const char* text, size_t length, bool numeric) {
  int pad = spec.width > static_cast<int>(length) ? spec.width - static_cast<int>(length) : 0;
  if (!spec.left) {
    if (spec.zero && numeric) {
      // Zeros go after a sign: "-0042".
      if (length > 0 && text[0] == '-') {
        out.Put('-');
        ++text;
        --length;
      }
      out.Repeat('0', pad);
    } else {
      out.Repeat(' ', pad);
    }
  }
  for (size_t i = 0; i < length; ++i) out.Put(text[i]);
  if (spec.left) out.Repeat(' ', pad);
}

void PutNumber(Output& out, const Spec& spec, char conversion, uint32_t bits) {
  char digits[16];
  size_t n = 0;
  bool negative = false;
  uint32_t value = bits;
  if ((conversion == 'd' || conversion == 'i') && static_cast<int32_t>(bits) < 0) {
    negative = true;
    value = 0u - bits;
  }
  unsigned base = (conversion == 'x' || conversion == 'X') ? 16 : 10;
  const char* alphabet = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[n++] = alphabet[value % base];
    value /= base;
  } while (value != 0);
  char text[24];
  size_t length = 0;
  if (negative) text[length++] = '-';
  if (spec.alternate && base == 16 && bits != 0) {
    text[length++] = '0';
    text[length++] = conversion;
  }
  while (n > 0) text[length++] = digits[--n];
  PutField(out, spec, text, length, true);
}

}  // namespace

int16_t wvsprintf(char* buffer, size_t size, LPCSTR format, va_list arguments) {
  if (buffer == nullptr || size == 0) return 0;
  Output out(buffer, size < kWsprintfLimit + 1 ? size : kWsprintfLimit + 1);
  va_list ap;
  va_copy(ap, arguments);
  for (const char* p = format; p != nullptr && *p != '\0'; ++p) {
    if (*p != '%') {
      out.Put(*p);
      continue;
    }
    ++p;
    if (*p == '%') {
      out.Put('%');
      continue;
    }
    Spec spec;
    for (;; ++p) {
      if (*p == '-') spec.left = true;
      else if (*p == '0') spec.zero = true;
      else if (*p == '#') spec.alternate = true;
      else break;
    }
    while (*p >= '0' && *p <= '9') spec.width = spec.width * 10 + (*p++ - '0');
    if (*p == '.') {
      spec.precision = 0;
      ++p;
      while (*p >= '0' && *p <= '9') spec.precision = spec.precision * 10 + (*p++ - '0');
    }
    if (*p == 'l' || *p == 'L') {
      spec.longArgument = true;
      ++p;
    } else if (*p == 'h') {
      ++p;
    }
    switch (*p) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        // A Win16 int is 16 bits: without "l" only the low word counts.
        uint32_t bits = va_arg(ap, uint32_t);
        if (!spec.longArgument) {
          bits &= 0xFFFF;
          if ((*p == 'd' || *p == 'i') && (bits & 0x8000) != 0) bits |= 0xFFFF0000u;
        }
        PutNumber(out, spec, *p, bits);
        break;
      }
      case 'c': {
        char c = static_cast<char>(va_arg(ap, int));
        PutField(out, spec, &c, 1, false);
        break;
      }
      case 's': {
        const char* text = va_arg(ap, const char*);
        if (text == nullptr) text = "(null)";
        size_t length = std::strlen(text);
        if (spec.precision >= 0 && static_cast<size_t>(spec.precision) < length)
          length = static_cast<size_t>(spec.precision);
        PutField(out, spec, text, length, false);
        break;
      }
      case '\0':
        --p;  // a lone '%' at the end
        break;
      default:
        out.Put(*p);  // unknown conversion: the character itself, as Windows does
        break;
    }
  }
  va_end(ap);
  return static_cast<int16_t>(out.Finish());
}

DWORD GetTickCount() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<DWORD>(ms);  // wraps every 49.7 days, as Windows' count does
}

int16_t MessageBox(HWND, LPCSTR text, LPCSTR caption, UINT) {
  std::fprintf(stderr, "%s: %s\n", caption == nullptr ? "Error" : caption,
               text == nullptr ? "" : text);
  std::fflush(stderr);
  return IDOK;
}

}  // namespace win16
