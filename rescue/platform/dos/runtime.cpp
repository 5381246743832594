// The C run time of pc.h over DOS handles: errno, access/stat, buffered
// streams with text mode, standard output and error, system() through
// COMMAND.COM /C, and the far heap (the run time's heap in the data
// segment: a small-model program's pointers reach no further).
//
// Streams buffer 512 bytes each way. A write that DOS makes short (a full
// disk) shows when the buffer goes out: from then on the stream moves
// nothing and its close returns -1, as pc.h has it.
#include <cstring>
#include <new>

#include "platform/common/key_names.h"
#include "platform/common/stream_reader.h"
#include "platform/dos/layer.h"
#include "rt/runtime.h"

using namespace doslayer;

struct RtStream : StreamCore {
  RtStream* next;  // the open streams, for the flush at exit
};

namespace {

uint16_t Errno;
RtStream* OpenStreams;

uint16_t Near(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

// Writes the buffer out; false (and the stream marked) when DOS took less.
// A reading stream keeps its buffer.
bool Flush(RtStream* s) {
  if (s->reading) return true;
  if (s->length == 0 || s->failed) {
    s->length = 0;
    return !s->failed;
  }
  uint16_t done = 0;
  uint16_t e = DosWrite(s->handle, s->buffer, s->length, &done);
  if (e != 0 || done < s->length) {
    s->failed = true;
    SetErrno(e != 0 ? e : static_cast<uint16_t>(DOSERR_DISK_FULL));
  }
  s->length = 0;
  return !s->failed;
}

bool CheckStream(RtStream* s, bool forReading) {
  if (s == nullptr || s->reading != forReading) {
    SetErrno(DOSERR_INVALID_HANDLE);
    return false;
  }
  return true;
}

void Unlink(RtStream* stream) {
  for (RtStream** p = &OpenStreams; *p != nullptr; p = &(*p)->next) {
    if (*p == stream) {
      *p = stream->next;
      return;
    }
  }
}

// Standard output and error are text: LF goes out as CR LF.
void PutText(int16_t handle, const char* text) {
  char chunk[128];
  uint16_t n = 0;
  for (;; ++text) {
    if (*text == 0 || n + 2u > sizeof chunk) {
      uint16_t done;
      DosWrite(handle, chunk, n, &done);
      n = 0;
      if (*text == 0) return;
    }
    if (*text == '\n') chunk[n++] = '\r';
    chunk[n++] = *text;
  }
}

}  // namespace

namespace doslayer {

void SetErrno(uint16_t error) { Errno = error; }

// The buffers go out and DOS commits each file (68h): its size in the
// directory is then what a program started next sees.
void FlushAllStreams() {
  for (RtStream* s = OpenStreams; s != nullptr; s = s->next) {
    if (s->reading || !Flush(s)) continue;
    DosRegs r = RtRegs(0x6800);
    r.bx = static_cast<uint16_t>(s->handle);
    RtDos(&r);
  }
}

}  // namespace doslayer

uint16_t RtErrno() { return Errno; }

const char* RtErrorText(uint16_t error) { return ErrorTextFor(error); }

int16_t RtAccess(const char* path) {
  RtStatInfo info;
  return RtStat(path, &info);
}

int16_t RtStat(const char* path, RtStatInfo* info) {
  info->size = 0;
  info->attributes = 0;
  // A root has no directory entry: it exists when its drive does.
  const char* rest = (path[0] != 0 && path[1] == ':') ? path + 2 : path;
  if (rest[0] == 0 || ((rest[0] == '\\' || rest[0] == '/') && rest[1] == 0)) {
    char canonical[128];
    uint16_t e = DosTruename(path, canonical);
    if (e != 0) {
      SetErrno(e);
      return -1;
    }
    info->attributes = ATTR_DIRECTORY;
    return 0;
  }
  DosFindData found;
  uint16_t e = DosFindFirst(path, ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY | ATTR_READONLY |
                                      ATTR_ARCHIVE, &found);
  if (e != 0) {
    SetErrno(e == DOSERR_NO_MORE_FILES ? static_cast<uint16_t>(DOSERR_FILE_NOT_FOUND) : e);
    return -1;
  }
  info->attributes = found.attributes;
  info->size = (found.attributes & ATTR_DIRECTORY) ? 0 : static_cast<int32_t>(found.size);
  return 0;
}

RtStream* NewStream(int16_t handle, bool text, bool reading) {
  RtStream* s = new (std::nothrow) RtStream;
  if (s == nullptr) return nullptr;
  s->handle = handle;
  s->text = text;
  s->reading = reading;
  s->atEnd = s->failed = false;
  s->position = s->length = 0;
  s->next = OpenStreams;
  OpenStreams = s;
  return s;
}

void SetStreamError(uint16_t error) { SetErrno(error); }

int16_t RtCloseStream(RtStream* stream) {
  if (stream == nullptr) return -1;
  Flush(stream);
  bool failed = stream->failed;
  uint16_t e = DosClose(stream->handle);
  Unlink(stream);
  delete stream;
  if (e != 0) SetErrno(e);
  if (failed) SetErrno(DOSERR_DISK_FULL);
  return (failed || e != 0) ? -1 : 0;
}

char* RtReadLine(char* buffer, int16_t size, RtStream* stream) {
  if (buffer == nullptr || size <= 0 || !CheckStream(stream, true)) return nullptr;
  return StreamReadLine(buffer, size, stream);
}

uint16_t RtReadBytes(void* buffer, uint16_t count, RtStream* stream) {
  if (!CheckStream(stream, true)) return 0;
  return StreamReadBytes(buffer, count, stream);
}

uint16_t RtWriteBytes(const void* buffer, uint16_t count, RtStream* stream) {
  if (!CheckStream(stream, false) || stream->failed) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  for (uint16_t i = 0; i < count; ++i) {
    if (stream->length + 2u > sizeof stream->buffer && !Flush(stream)) return i;
    if (stream->text && in[i] == '\n') stream->buffer[stream->length++] = '\r';
    stream->buffer[stream->length++] = in[i];
  }
  return count;
}

int16_t RtWriteText(const char* text, RtStream* stream) {
  size_t length = strlen(text);
  return RtWriteBytes(text, static_cast<uint16_t>(length), stream) == length ? 0 : -1;
}

void RtPutStdout(const char* text) { PutText(1, text); }
void RtPutStderr(const char* text) { PutText(2, text); }

// COMSPEC /C command, with the program's block shrunk to what it uses (the
// code and its 64 KiB data segment) so that the child gets the rest. Files
// written so far go out first: the command may read or move them.
int16_t RtSystem(const char* command) {
  if (command == nullptr) return 1;
  char interpreter[80];
  if (!RtGetEnv("COMSPEC", interpreter, sizeof interpreter))
    strcpy(interpreter, "\\COMMAND.COM");
  struct __attribute__((packed)) {
    uint8_t length;
    char text[127];
  } tail;
  size_t n = strlen(command);
  if (n + 4 > 126) {
    SetErrno(DOSERR_INVALID_FUNCTION);
    return -1;
  }
  memcpy(tail.text, " /C ", 4);
  memcpy(tail.text + 4, command, n);
  tail.text[n + 4] = '\r';
  tail.length = static_cast<uint8_t>(n + 4);
  struct __attribute__((packed)) {
    uint16_t environment;  // 0: a copy of the program's own
    uint16_t tailOffset, tailSegment;
    uint16_t fcb1Offset, fcb1Segment;
    uint16_t fcb2Offset, fcb2Segment;
  } block = {0, Near(&tail), RtDataSegment, 0x5C, RtPspSegment, 0x6C, RtPspSegment};

  FlushAllStreams();
  DosRegs r = RtRegs(0x4A00);
  r.es = RtPspSegment;
  r.bx = static_cast<uint16_t>(RtDataSegment + 0x1000 - RtPspSegment);
  RtDos(&r);

  uint32_t result = RtExec(interpreter, &block);
  if (result & 0x10000) {
    SetErrno(static_cast<uint16_t>(result & 0xFFFF));
    return -1;
  }
  r = RtRegs(0x4D00);
  RtInt21(&r);
  return static_cast<int16_t>(r.ax & 0xFF);
}

void* FarAlloc(uint32_t size) { return RtHeapAlloc(size); }

void FarFree(void* block) { RtHeapFree(block); }
