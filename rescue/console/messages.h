// The message catalogue (STRINGRC.DAT) and the bounded formatter used for
// every catalogue format.
#pragma once
#include <cstdint>

// Loads entry id of [Strings] into MessageText ("\0" becomes NUL).
// 1 when the text was loaded.
int16_t LoadMessage(int16_t id);

// One argument of a catalogue format: the program passes texts only.
struct MessageArg {
  char kind;  // 's' text
  const char* text;
};
inline MessageArg TextArg(const char* text) { return MessageArg{'s', text}; }

// Formats a catalogue text (outside input) into out, which holds size bytes.
// Knows "%s", "%-Ns", "%Ns", "%d", "%c" and "%%" (the flags "-" and blank,
// a width N, for s, d and c alike); any other "%" stands for itself. Each
// conversion takes the next argument; none left, or one of another kind,
// formats as empty: a "%d" or "%c" that a damaged catalogue holds takes its
// place in the order of the arguments and shows nothing. The result is always NUL-terminated and
// cut to fit. Returns the length written.
uint16_t FormatMessage(char* out, uint16_t size, const char* format,
                       const MessageArg* args, uint16_t count);
// FormatMessage into StatusText with one or two text arguments.
void FormatStatus(const char* format, const char* first,
                  const char* second = nullptr);
