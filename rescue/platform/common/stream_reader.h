// What the run time's streams do the same on both platform layers: their
// opening (pc.h RtOpenStream, here for both), and the reading side: a
// 512-byte buffer that DosRead fills, and text mode, where CR LF reads as LF
// (a lone CR stays) and Ctrl-Z ends the stream. Each layer's RtStream starts
// with these fields and adds its own; the writing side differs (the DOS
// layer buffers, the host's writes through).
#pragma once
#include <cstdint>

struct StreamCore {
  int16_t handle = -1;
  bool text = false;
  bool reading = false;
  bool atEnd = false;   // end of file, or Ctrl-Z in a text stream
  bool failed = false;  // a write went short or failed
  uint16_t position = 0;
  uint16_t length = 0;
  uint8_t buffer[512];
};

// RtReadLine and RtReadBytes of pc.h, on a stream the caller has checked
// to be open for reading.
char* StreamReadLine(char* buffer, int16_t size, StreamCore* s);
uint16_t StreamReadBytes(void* buffer, uint16_t count, StreamCore* s);

// Given by each layer to RtOpenStream: a new stream (nullptr when there is
// no memory) on an open handle, with the fields given, known to the layer
// as open; and the run time's error number (RtErrno).
struct RtStream;
RtStream* NewStream(int16_t handle, bool text, bool reading);
void SetStreamError(uint16_t error);
