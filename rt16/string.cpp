// The string and memory functions of the 16-bit run time (DOS and Win16).
// The copies and fills use the string instructions; everything stays within
// the data segment.
#include <cstring>

extern "C" {

void* memcpy(void* to, const void* from, size_t count) {
  void* d = to;
  asm volatile("cld\n\trep movsb" : "+D"(d), "+S"(from), "+c"(count) : : "memory");
  return to;
}

void* memmove(void* to, const void* from, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(to);
  const unsigned char* s = static_cast<const unsigned char*>(from);
  if (d <= s || d >= s + count) return memcpy(to, from, count);
  // Overlapping with the target above: copy from the end down.
  d += count - 1;
  s += count - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(count) : : "memory");
  return to;
}

void* memset(void* to, int value, size_t count) {
  void* d = to;
  asm volatile("cld\n\trep stosb" : "+D"(d), "+c"(count) : "a"(value) : "memory");
  return to;
}

int memcmp(const void* a, const void* b, size_t count) {
  const unsigned char* x = static_cast<const unsigned char*>(a);
  const unsigned char* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < count; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

void* memchr(const void* from, int value, size_t count) {
  const unsigned char* p = static_cast<const unsigned char*>(from);
  for (size_t i = 0; i < count; ++i)
    if (p[i] == static_cast<unsigned char>(value)) return const_cast<unsigned char*>(p + i);
  return nullptr;
}

size_t strlen(const char* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

size_t strnlen(const char* text, size_t limit) {
  size_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  return n;
}

int strcmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

int strncmp(const char* a, const char* b, size_t count) {
  for (; count > 0; --count, ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

char* strcpy(char* to, const char* from) {
  char* d = to;
  while ((*d++ = *from++) != 0) {
  }
  return to;
}

// As C has it: stops at the source's NUL, pads with NULs to count, and
// leaves the target unterminated when the source is count long or longer.
char* strncpy(char* to, const char* from, size_t count) {
  size_t i = 0;
  for (; i < count && from[i] != 0; ++i) to[i] = from[i];
  for (; i < count; ++i) to[i] = 0;
  return to;
}

char* strchr(const char* text, int c) {
  for (;; ++text) {
    if (*text == static_cast<char>(c)) return const_cast<char*>(text);
    if (*text == 0) return nullptr;
  }
}

char* strrchr(const char* text, int c) {
  const char* found = nullptr;
  for (;; ++text) {
    if (*text == static_cast<char>(c)) found = text;
    if (*text == 0) return const_cast<char*>(found);
  }
}

char* strstr(const char* text, const char* part) {
  size_t n = strlen(part);
  for (; *text != 0; ++text)
    if (strncmp(text, part, n) == 0) return const_cast<char*>(text);
  return n == 0 ? const_cast<char*>(text) : nullptr;
}

size_t strcspn(const char* text, const char* set) {
  size_t n = 0;
  while (text[n] != 0 && strchr(set, text[n]) == nullptr) ++n;
  return n;
}

}  // extern "C"
