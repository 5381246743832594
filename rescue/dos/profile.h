// Line-level services over profile (INI) files and raw lines.
#pragma once
#include <cstdint>

// A text line of the program's files: ReadLine takes at most LINE_SIZE
// characters at a time into a buffer of LINE_SIZE + 1 bytes, and a buffer of
// LINE_SIZE bytes holds a line cut to LINE_SIZE - 1 characters and its NUL
// (a profile entry, a message text, a status line).
enum : int16_t { LINE_SIZE = 260 };

// Reads one raw line, terminator included, of at most count characters from
// an open DOS handle; the buffer holds count + 1 bytes for the NUL. Null at
// the end of the file or on a read error.
char* ReadLine(char* buffer, int16_t count, int16_t handle);
// Writes the text to the handle; stops at the first failed write.
void WriteString(const char* text, int16_t handle);
// Clears the read-only attribute, then deletes. 1 when the file was deleted.
int16_t ForceDeleteFile(const char* path);
// Copies the whole line of the first entry of the section whose line starts
// with key (ignoring case, A-Z only) into destination. 1 when found.
int16_t ProfileGetLine(const char* directory, const char* fileName,
                       const char* section, const char* key,
                       char* destination, int16_t destinationSize);
int16_t ProfileDeleteLine(const char* directory, const char* fileName,
                          const char* section, const char* line);
int16_t ProfileInsertLine(const char* directory, const char* fileName,
                          const char* section, const char* text);
int16_t ProfileReplaceLine(const char* directory, const char* fileName,
                           const char* section, const char* oldLine,
                           const char* newLine);
void TrimLeadingSpaces(char* text);

// The name rules every subsystem shares. Letters fold for A-Z only; every
// other byte compares exactly.
// c with a-z folded to A-Z.
char FoldCase(char c);
// 1 when text begins with prefix, ignoring case.
int16_t BeginsWithIgnoringCase(const char* text, const char* prefix);
// 1 when the two texts are equal, ignoring case.
int16_t SameTextIgnoringCase(const char* first, const char* second);
// directory + "\" + name into out (DOS_PATH_SIZE bytes). 0 when the result would not
// fit: callers treat that like a missing file.
int16_t BuildPath(char* out, const char* directory, const char* name);
// 1 when text can go into a command line as one word: no blank or control
// character and no quote, < > or |, which would split the word or redirect
// or pipe what the line does. None of them occurs in a DOS path.
int16_t IsCommandWord(const char* text);
