// The message catalogue: numbered texts of EDiskDir\STRINGRC.DAT, and the
// bounded formatter that every catalogue format and prompt label goes
// through.
//
// The message file is outside input: a damaged or hand-edited file can hold
// any bytes. That is why catalogue texts are never handed to the run time's
// printf family as formats: FormatMessage knows only the few conversions the
// program uses, takes each argument from a counted list (a conversion that
// has no argument left formats as empty) and never writes past its buffer.
#include "console/messages.h"

#include <cstdio>
#include <cstring>

#include "base/profile.h"
#include "base/state.h"

namespace {

const uint16_t kTextSize = sizeof(MessageText);

// Takes the text after the first "=" of the raw entry line in MessageText
// and moves it to the start of the buffer, turning each backslash-zero pair
// into one NUL. The copy stops at the line end. The write position never
// overtakes the read position, so the copy can run in place.
int16_t TakeEntryText() {
  char* equals = static_cast<char*>(memchr(MessageText, '=', kTextSize));
  if (equals == nullptr) return 0;

  const char* read = equals + 1;
  const char* end = MessageText + kTextSize - 1;  // always a NUL
  char* write = MessageText;
  while (read < end && *read != '\0' && *read != '\r' && *read != '\n') {
    if (read[0] == '\\' && read[1] == '0') {
      *write++ = '\0';
      read += 2;
      continue;
    }
    *write++ = *read++;
  }
  *write = '\0';
  return 1;
}

}  // namespace

int16_t LoadMessage(int16_t id) {
  memset(MessageText, 0, kTextSize);

  char key[8];
  snprintf(key, sizeof key, "%d", id);

  // The reader copies at most 259 characters of the line and zero-fills the
  // rest, so the raw line always ends inside the buffer.
  if (!ProfileGetLine(EDiskDir, "STRINGRC.DAT", "[Strings]", key, MessageText,
                      kTextSize))
    return 0;
  return TakeEntryText();
}

// ------------------------------------------------------------ formatter

namespace {

// The output side of FormatMessage: a buffer that silently stops taking
// characters one before its end, so the terminator always fits.
struct Output {
  char* out;
  uint16_t size;
  uint16_t used;

  void Put(char c) {
    if (used + 1 < size) out[used++] = c;
  }
  void PutText(const char* text, uint16_t width, bool left) {
    if (text == nullptr) text = "";
    uint16_t length = 0;
    while (text[length] != '\0' && length < 0xFFFF) ++length;
    if (!left)
      for (uint16_t i = length; i < width; ++i) Put(' ');
    for (uint16_t i = 0; i < length && used + 1 < size; ++i) Put(text[i]);
    if (left)
      for (uint16_t i = length; i < width; ++i) Put(' ');
  }
};

// Widths larger than any buffer the program formats into are cut to this,
// so a width of many digits cannot overflow the count.
const uint16_t kMaxWidth = 999;

}  // namespace

uint16_t FormatMessage(char* out, uint16_t size, const char* format,
                       const MessageArg* args, uint16_t count) {
  if (out == nullptr || size == 0) return 0;
  Output o{out, size, 0};
  if (format == nullptr) {
    out[0] = '\0';
    return 0;
  }
  if (args == nullptr) count = 0;

  uint16_t next = 0;  // the next argument to take
  const char* p = format;
  while (*p != '\0') {
    if (*p != '%') {
      o.Put(*p++);
      continue;
    }
    // A conversion: "%" [ flags ] [ digits ] one of s d c, or "%%". The
    // flags are "-" (left-justify) and the blank, which printf accepts and
    // which changes nothing for a text: the prompt's format, built with
    // "%%-%2ds", reads "%- 9s" for a one-digit width.
    const char* start = p++;
    bool left = false, flags = false;
    for (; *p == '-' || *p == ' '; ++p) {
      flags = true;
      if (*p == '-') left = true;
    }
    uint16_t width = 0;
    bool hasWidth = false;
    while (*p >= '0' && *p <= '9') {
      hasWidth = true;
      width = static_cast<uint16_t>(width * 10 + (*p - '0'));
      if (width > kMaxWidth) width = kMaxWidth;
      ++p;
    }
    char conversion = *p;
    if (conversion == '%' && !flags && !hasWidth) {
      o.Put('%');
      ++p;
      continue;
    }
    if (conversion != 's' && conversion != 'd' && conversion != 'c') {
      // Not a conversion this formatter knows: the "%" stands for itself and
      // what follows it is ordinary text.
      o.Put('%');
      p = start + 1;
      continue;
    }
    ++p;

    // Each conversion takes the next argument; none left, or one of another
    // kind, formats as empty.
    const MessageArg* arg = next < count ? &args[next] : nullptr;
    if (next < count) ++next;
    if (arg == nullptr || arg->kind != conversion) {
      o.PutText("", width, left);
      continue;
    }
    o.PutText(arg->text, width, left);
  }
  out[o.used] = '\0';
  return o.used;
}

void FormatStatus(const char* format, const char* first, const char* second) {
  // Formatted into a buffer of its own first, so that the format or an
  // argument may itself be StatusText.
  char line[sizeof(StatusText)];
  MessageArg args[2] = {TextArg(first), TextArg(second)};
  FormatMessage(line, sizeof line, format, args, second != nullptr ? 2 : 1);
  memcpy(StatusText, line, sizeof line);
}
