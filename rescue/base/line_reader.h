// Raw text lines over DOS handles: the reader of the profile files, the
// message file and SYSTEM.INI, and the writer of their rewrites.
#pragma once
#include <cstdint>

#include "platform/tuning.h"

// A text line of the program's files: ReadLine takes at most LINE_SIZE
// characters at a time into a buffer of LINE_SIZE + 1 bytes, and a buffer of
// LINE_SIZE bytes holds a line cut to LINE_SIZE - 1 characters and its NUL
// (a profile entry, a message text, a status line).
enum : int16_t { LINE_SIZE = 260 };

// ReadRawLine results: the end of the file told apart from a read error, so
// that a rewrite never takes a read error for the end of the file.
enum : int16_t { LINE_ERROR = -1, LINE_END = 0, LINE_READ = 1 };

// The lines of an open DOS handle, read through a buffer of LINE_BUFFER
// bytes: one DOS read gives several lines. The handle's file pointer runs
// ahead of the lines handed out, so a file is read through one reader only.
enum : uint16_t { LINE_BUFFER = TUNE_LINE_BUFFER };  // platform/tuning.h
struct LineReader {
  int16_t handle;
  uint16_t filled;  // bytes in data
  uint16_t next;    // the next of them to hand out
  char data[LINE_BUFFER];
};
void StartLineReader(LineReader* reader, int16_t handle);

// One raw line, terminator included, of at most count characters; the
// buffer holds count + 1 bytes for the NUL. A line longer than count is
// delivered in pieces, the rest by the next calls. *length (when given) gets
// the number of bytes read: a line may hold NUL bytes of its own, which the
// terminating NUL does not tell apart.
int16_t ReadRawLine(char* buffer, int16_t count, LineReader* reader, uint16_t* length = nullptr);
// ReadRawLine as the run time's fgets answers: the buffer, or null at the
// end of the file or on a read error.
char* ReadLine(char* buffer, int16_t count, LineReader* reader);

// Cuts the line end a line really has: LF, and a CR before it. A line that
// ends in a lone LF keeps its last character.
void CutLineEnd(char* line);

// Writes the text to the handle: 0 when a write failed or came out short
// (a full disk).
int16_t WriteText(const char* text, int16_t handle);
// The same for length bytes, whatever they are.
int16_t WriteBytes(const char* data, uint16_t length, int16_t handle);
