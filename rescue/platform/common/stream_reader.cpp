// The opening and the reading side of the run time's streams: see
// stream_reader.h.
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

namespace {

// "r", "w" or "a", with "b" (binary) or "t" (text, the default) after it.
bool ReadMode(const char* mode, bool* text) {
  if (mode == nullptr || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) return false;
  if (mode[1] != 0 && ((mode[1] != 'b' && mode[1] != 't') || mode[2] != 0)) return false;
  *text = mode[1] != 'b';
  return true;
}

// The handle of the mode: "w" creates the file anew, "a" opens it (or
// creates it when missing) at its end.
uint16_t OpenHandle(const char* path, char mode, int16_t* handle) {
  if (mode == 'r') return DosOpen(path, OPEN_READ, handle);
  if (mode == 'w') return DosCreate(path, ATTR_NORMAL, handle);
  uint16_t e = DosOpen(path, OPEN_WRITE, handle);
  if (e == DOSERR_FILE_NOT_FOUND) e = DosCreate(path, ATTR_NORMAL, handle);
  int32_t position;
  if (e == 0) DosSeek(*handle, 0, SEEK_FROM_END, &position);
  return e;
}

}  // namespace

RtStream* RtOpenStream(const char* path, const char* mode) {
  bool text = false;
  if (path == nullptr || !ReadMode(mode, &text)) {
    SetStreamError(DOSERR_INVALID_FUNCTION);
    return nullptr;
  }
  int16_t handle = -1;
  uint16_t e = OpenHandle(path, mode[0], &handle);
  if (e != 0) {
    SetStreamError(e);
    return nullptr;
  }
  RtStream* s = NewStream(handle, text, mode[0] == 'r');
  if (s == nullptr) {
    DosClose(handle);
    SetStreamError(DOSERR_OUT_OF_MEMORY);
  }
  return s;
}
