// Bounded formatting: see format.h for the conversions.
#include "rt/format.h"

#include <cstdint>

namespace {

// The output: stores while there is room for the closing NUL, counts all.
struct Sink {
  char* out;
  size_t size;
  // Characters offered so far, stored or not, so it can pass size; RtVFormat returns it as the
  // full text length.
  size_t length;

  void Put(char c) {
    // The size test comes first because size - 1 would wrap for 0. With size 4, indexes 0 to 2
    // take text and 3 stays free for the NUL.
    if (size > 0 && length < size - 1) out[length] = c;
    ++length;
  }
  void Repeat(char c, int count) {
    for (int i = 0; i < count; ++i) Put(c);
  }
};

struct Directive {
  bool left = false;
  bool zero = false;
  bool starWidth = false;
  bool starPrecision = false;
  bool isLong = false;
  int width = 0;
  // -1 means no precision was given, which differs from 0: "%.0s" prints nothing.
  int precision = -1;
  char conversion = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Stops adding digits once n reaches 10000 but still steps over them, so the result is at most
// 99999 and cannot overflow. Without digits it returns 0, which makes "%.d" the same as "%.0d".
int ReadNumber(const char** p) {
  int n = 0;
  while (IsDigit(**p)) {
    if (n < 10000) n = n * 10 + (**p - '0');
    ++*p;
  }
  return n;
}

// Reads the conversion after "%" up to its conversion character; false when
// it is not one of the known ones (p then stands after it all the same).
bool ParseDirective(const char** p, Directive* s) {
  if (**p == '%') {
    s->conversion = '%';
    ++*p;
    return true;
  }
  for (;; ++*p) {
    if (**p == '-') s->left = true;
    else if (**p == '0') s->zero = true;
    else break;
  }
  if (**p == '*') {
    s->starWidth = true;
    ++*p;
  } else {
    s->width = ReadNumber(p);
  }
  if (**p == '.') {
    ++*p;
    if (**p == '*') {
      s->starPrecision = true;
      ++*p;
    } else {
      s->precision = ReadNumber(p);
    }
  }
  // Length modifiers: "l" is known; any other makes the conversion unknown
  // but still belongs to it.
  bool otherLength = false;
  for (;; ++*p) {
    // A second l falls through to the next test, so "%lld" is consumed whole and rejected.
    if (**p == 'l' && !s->isLong) s->isLong = true;
    else if (**p == 'h' || **p == 'l' || **p == 'L' || **p == 'j' || **p == 'z' || **p == 't' || **p == 'q')
      otherLength = true;
    else break;
  }
  char c = **p;
  // p stays on the NUL here, so the loop in RtVFormat ends instead of running past the format.
  if (c == 0) return false;
  ++*p;
  s->conversion = c;
  if (otherLength) return false;
  if (c == 'd' || c == 'u') return true;
  return !s->isLong && (c == 'c' || c == 's');
}

void PutPadded(Sink* o, const Directive& s, const char* text, int length) {
  int pad = s.width > length ? s.width - length : 0;
  if (!s.left) o->Repeat(' ', pad);
  for (int i = 0; i < length; ++i) o->Put(text[i]);
  if (s.left) o->Repeat(' ', pad);
}

void PutNumber(Sink* o, const Directive& s, bool negative, uint32_t magnitude) {
  // Ten digits hold the largest 32-bit value, 4294967295. They are produced lowest first and
  // printed backwards.
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (s.precision == 0 && n == 1 && digits[0] == '0') n = 0;  // "%.0d" of 0
  int zeros = s.precision > n ? s.precision - n : 0;
  int length = n + zeros + (negative ? 1 : 0);
  int pad = s.width > length ? s.width - length : 0;
  // Padding becomes zeros after the sign: "%05d" of -42 has length 3 and pad 2, giving "-0042". A
  // precision or "-" turns this off.
  if (s.zero && !s.left && s.precision < 0) {
    zeros += pad;
    pad = 0;
  }
  if (!s.left) o->Repeat(' ', pad);
  if (negative) o->Put('-');
  o->Repeat('0', zeros);
  while (n > 0) o->Put(digits[--n]);
  if (s.left) o->Repeat(' ', pad);
}

// Arguments are taken in the order width, precision, value, as the caller passed them.
void Convert(Sink* o, Directive s, va_list* args) {
  if (s.conversion == '%') {
    o->Put('%');
    return;
  }
  if (s.starWidth) {
    s.width = va_arg(*args, int);
    if (s.width < 0) {
      s.left = true;
      // INT32_MIN has no positive counterpart in an int, so it counts as no width.
      s.width = s.width == INT32_MIN ? 0 : -s.width;
    }
    if (s.width > 10000) s.width = 10000;
  }
  if (s.starPrecision) {
    s.precision = va_arg(*args, int);
    if (s.precision < 0) s.precision = -1;
  }
  switch (s.conversion) {
    case 'c': {
      char c = static_cast<char>(va_arg(*args, int));
      PutPadded(o, s, &c, 1);
      return;
    }
    case 's': {
      const char* text = va_arg(*args, const char*);
      if (text == nullptr) text = "(null)";
      int length = 0;
      while (text[length] != 0 && (s.precision < 0 || length < s.precision)) ++length;
      PutPadded(o, s, text, length);
      return;
    }
    case 'd': {
      int32_t v = s.isLong ? static_cast<int32_t>(va_arg(*args, long))
                           : static_cast<int32_t>(va_arg(*args, int));
      // Negating as unsigned keeps INT32_MIN defined: its magnitude is 2147483648.
      uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
      PutNumber(o, s, v < 0, magnitude);
      return;
    }
    case 'u': {
      uint32_t v = s.isLong ? static_cast<uint32_t>(va_arg(*args, unsigned long))
                            : static_cast<uint32_t>(va_arg(*args, unsigned));
      PutNumber(o, s, false, v);
      return;
    }
  }
}

}  // namespace

int RtVFormat(char* out, size_t size, const char* format, va_list args) {
  Sink o{out, size, 0};
  va_list walk;
  // Convert advances the list through a pointer; the copy is a true va_list even where the
  // parameter has decayed to a pointer.
  va_copy(walk, args);
  for (const char* p = format; *p != 0;) {
    if (*p != '%') {
      o.Put(*p++);
      continue;
    }
    ++p;
    Directive s;
    // Stars are only noted while parsing, so a rejected conversion has taken no argument.
    if (ParseDirective(&p, &s)) Convert(&o, s, &walk);
  }
  va_end(walk);
  // Cut text gets its NUL in the last byte.
  if (size > 0) out[o.length < size ? o.length : size - 1] = 0;
  return static_cast<int>(o.length);
}
