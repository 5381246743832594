// The C run time of the DOS program: errno, access/stat, the file streams,
// standard output and error, system() and the far heap. Streams are built on
// the Dos* handle calls, so the layer's rules (read-only, full disks,
// critical errors) hold for them too.
//
// Streams read through a 512-byte buffer and write through at once (a short
// write shows in the byte count and again as -1 from RtCloseStream, where a
// buffered run time would report it).
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/common/stream_reader.h"
#include "platform/host/vpc_internal.h"

using namespace vpc::detail;

struct RtStream : StreamCore {};

namespace {

void SetErrno(uint16_t error) { M().rtErrno = error; }

bool CheckStream(RtStream* s, bool forReading) {
  if (s == nullptr || s->reading != forReading) {
    SetErrno(DOSERR_INVALID_HANDLE);
    return false;
  }
  return true;
}

}  // namespace

uint16_t RtErrno() { return M().rtErrno; }

const char* RtErrorText(uint16_t error) { return ErrorTextFor(error); }

int16_t RtAccess(const char* path) {
  RtStatInfo info;
  return RtStat(path, &info);
}

int16_t RtStat(const char* path, RtStatInfo* info) {
  info->size = 0;
  info->attributes = 0;
  DosPath dos;
  Resolved r;
  uint16_t e = ParseDosPath(path, &dos, false);
  if (e == 0) e = ResolvePath(dos, &r);
  if (e == 0 && !r.exists) e = DOSERR_FILE_NOT_FOUND;
  if (e != 0) {
    SetErrno(e);
    return -1;
  }
  info->attributes = ReadAttributes(r.hostPath, r.isDir);
  info->size = r.isDir ? 0 : r.st.st_size > INT32_MAX ? INT32_MAX
                                                     : static_cast<int32_t>(r.st.st_size);
  return 0;
}

RtStream* NewStream(int16_t handle, bool text, bool reading) {
  RtStream* s = new (std::nothrow) RtStream;
  if (s == nullptr) return nullptr;
  s->handle = handle;
  s->text = text;
  s->reading = reading;
  M().streams.emplace(s, true);
  return s;
}

void SetStreamError(uint16_t error) { SetErrno(error); }

int16_t RtCloseStream(RtStream* stream) {
  if (stream == nullptr) return -1;
  bool failed = stream->failed;
  uint16_t e = DosClose(stream->handle);
  M().streams.erase(stream);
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
  uint16_t written = 0;
  while (written < count) {
    // Translate a chunk (LF -> CR LF in text mode) and write it.
    uint8_t chunk[1024];
    uint16_t used = 0, filled = 0;
    while (written + used < count && filled + 2u <= sizeof chunk) {
      uint8_t c = in[written + used];
      if (stream->text && c == '\n') chunk[filled++] = '\r';
      chunk[filled++] = c;
      ++used;
    }
    uint16_t done = 0;
    uint16_t e = DosWrite(stream->handle, chunk, filled, &done);
    if (e != 0 || done < filled) {
      // Count the source bytes whose translation went out whole.
      uint16_t out = 0;
      for (uint16_t i = 0; i < used; ++i) {
        uint16_t width = (stream->text && in[written] == '\n') ? 2 : 1;
        if (out + width > done) break;
        out = static_cast<uint16_t>(out + width);
        ++written;
      }
      stream->failed = true;
      SetErrno(e != 0 ? e : static_cast<uint16_t>(DOSERR_DISK_FULL));
      return written;
    }
    written = static_cast<uint16_t>(written + used);
  }
  return written;
}

int16_t RtWriteText(const char* text, RtStream* stream) {
  size_t length = strlen(text);
  while (length > 0) {
    uint16_t part = length > 0x8000 ? 0x8000 : static_cast<uint16_t>(length);
    if (RtWriteBytes(text, part, stream) != part) return -1;
    text += part;
    length -= part;
  }
  return 0;
}

namespace vpc::detail {

// A program that ends with streams open loses them, as its memory goes back
// to DOS; their handles are closed with the others.
void ReleaseStreams(Machine& m) {
  for (auto& s : m.streams) delete s.first;
  m.streams.clear();
}

}  // namespace vpc::detail

void RtPutStdout(const char* text) { WriteStdout(text, strlen(text)); }
void RtPutStderr(const char* text) { WriteStderr(text, strlen(text)); }

int16_t RtSystem(const char* command) {
  if (command == nullptr) return 1;   // system(NULL): an interpreter is there
  return RunCommandLine(command);
}

// The far heap: blocks are counted at the size asked for, against heap=.
void* FarAlloc(uint32_t size) {
  Machine& m = M();
  if (size == 0) return nullptr;
  if (m.config.heapLimit != 0 && m.heapUsed + size > m.config.heapLimit) return nullptr;
  void* block = malloc(size);
  if (block == nullptr) return nullptr;
  m.blocks.emplace(block, size);
  m.heapUsed += size;
  return block;
}

void FarFree(void* block) {
  if (block == nullptr) return;
  Machine& m = M();
  auto it = m.blocks.find(block);
  if (it == m.blocks.end()) {
    // Not a block of this heap: DOS would corrupt its arena; the layer says so.
    Trace("farfree of a block the heap did not hand out");
    return;
  }
  m.heapUsed -= it->second;
  m.blocks.erase(it);
  free(block);
}
