// Raw lines over DOS handles. Files are opened untranslated, so a line is
// every byte up to and including its line feed (the CR of a CR LF is part
// of it).
#include "base/line_reader.h"

#include <cstring>

#include "platform/pc.h"

void StartLineReader(LineReader* reader, int16_t handle) {
  reader->handle = handle;
  reader->filled = 0;
  reader->next = 0;
}

// The bytes up to and including the next line feed, at most count of them,
// taken from the buffer and read into it as it runs empty.
int16_t ReadRawLine(char* buffer, int16_t count, LineReader* reader, uint16_t* length) {
  buffer[0] = '\0';
  if (length != nullptr) *length = 0;
  uint16_t taken = 0;
  while (int16_t(taken) < count) {
    if (reader->next == reader->filled) {
      uint16_t done = 0;
      if (DosRead(reader->handle, reader->data, LINE_BUFFER, &done) != DOSERR_OK) return LINE_ERROR;
      reader->filled = done;
      reader->next = 0;
      if (done == 0) break;
    }
    const char* from = reader->data + reader->next;
    uint16_t available = uint16_t(reader->filled - reader->next);
    uint16_t wanted = uint16_t(count - int16_t(taken));
    uint16_t part = available < wanted ? available : wanted;
    const char* feed = static_cast<const char*>(memchr(from, '\n', part));
    if (feed != nullptr) part = uint16_t(feed - from + 1);
    memcpy(buffer + taken, from, part);
    taken = uint16_t(taken + part);
    reader->next = uint16_t(reader->next + part);
    if (feed != nullptr) break;
  }
  buffer[taken] = '\0';
  if (length != nullptr) *length = taken;
  return taken > 0 ? LINE_READ : LINE_END;
}

char* ReadLine(char* buffer, int16_t count, LineReader* reader) {
  return ReadRawLine(buffer, count, reader) == LINE_READ ? buffer : nullptr;
}

// Whole when 1; 0 when a write failed or came out short (a full disk).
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

void CutLineEnd(char* line) {
  size_t length = strlen(line);
  if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
  if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
}
