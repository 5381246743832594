// Raw lines over DOS handles. Files are opened untranslated, so a line is
// every byte up to and including its line feed (the CR of a CR LF is part
// of it).
#include "dos/line_reader.h"

#include <cstring>

#include "platform/pc.h"

// One raw line of at most count characters, read in one DOS call: the bytes
// after the line feed are given back by moving the file pointer back, so the
// next call starts where a byte-by-byte read would have stopped. A line
// longer than count is delivered in pieces, the rest by the next calls.
int16_t ReadRawLine(char* buffer, int16_t count, int16_t handle,
                    uint16_t* length) {
  buffer[0] = '\0';
  if (length != nullptr) *length = 0;
  if (count < 1) return LINE_END;
  uint16_t done = 0;
  if (DosRead(handle, buffer, uint16_t(count), &done) != DOSERR_OK)
    return LINE_ERROR;
  if (done == 0) return LINE_END;
  const char* feed = static_cast<const char*>(memchr(buffer, '\n', done));
  uint16_t taken = feed ? uint16_t(feed - buffer + 1) : done;
  buffer[taken] = '\0';
  if (length != nullptr) *length = taken;
  if (taken < done) {
    int32_t position = 0;
    if (DosSeek(handle, -int32_t(done - taken), SEEK_FROM_CURRENT,
                &position) != DOSERR_OK)
      return LINE_ERROR;
  }
  return LINE_READ;
}

char* ReadLine(char* buffer, int16_t count, int16_t handle) {
  return ReadRawLine(buffer, count, handle) == LINE_READ ? buffer : nullptr;
}

// WriteString with its outcome: 0 when a write failed or came out short (a
// full disk).
int16_t WriteText(const char* text, int16_t handle) {
  size_t length = strlen(text);
  while (length > 0) {
    uint16_t count = length > 0xFFFF ? 0xFFFF : uint16_t(length);
    if (!WriteBytes(text, count, handle)) return 0;
    text += count;
    length -= count;
  }
  return 1;
}

int16_t WriteBytes(const char* data, uint16_t length, int16_t handle) {
  if (length == 0) return 1;  // a write of 0 bytes would cut the file there
  uint16_t done = 0;
  return DosWrite(handle, data, length, &done) == DOSERR_OK && done == length;
}

void WriteString(const char* text, int16_t handle) { WriteText(text, handle); }

void CutLineEnd(char* line) {
  size_t length = strlen(line);
  if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
  if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
}
