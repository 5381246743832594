// The reading side of the run time's streams: see stream_reader.h.
#include "platform/common/stream_reader.h"

#include "platform/pc.h"

namespace {

const uint8_t kCtrlZ = 0x1A;

// The next raw byte, or -1 at the end (or when DOS fails the read).
int RawByte(StreamCore* s, bool consume) {
  if (s->position == s->length) {
    uint16_t done = 0;
    if (DosRead(s->handle, s->buffer, sizeof s->buffer, &done) != 0 || done == 0) return -1;
    s->position = 0;
    s->length = done;
  }
  int c = s->buffer[s->position];
  if (consume) ++s->position;
  return c;
}

// The next character as the program sees it, or -1 at the end.
int NextChar(StreamCore* s) {
  if (s->atEnd) return -1;
  int c = RawByte(s, true);
  if (c < 0 || (s->text && c == kCtrlZ)) {
    s->atEnd = true;
    return -1;
  }
  if (s->text && c == '\r' && RawByte(s, false) == '\n') return RawByte(s, true);
  return c;
}

}  // namespace

char* StreamReadLine(char* buffer, int16_t size, StreamCore* s) {
  int16_t n = 0;
  while (n < size - 1) {
    int c = NextChar(s);
    if (c < 0) break;
    buffer[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  buffer[n] = 0;
  if (n == 0 && size > 1) return nullptr;
  return buffer;
}

uint16_t StreamReadBytes(void* buffer, uint16_t count, StreamCore* s) {
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint16_t n = 0;
  while (n < count) {
    int c = NextChar(s);
    if (c < 0) break;
    out[n++] = static_cast<uint8_t>(c);
  }
  return n;
}
