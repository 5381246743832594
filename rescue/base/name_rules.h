// The rules for names and paths that every part of `rescue` shares: how
// letters compare, which names may build a path or a command line, and the
// one way a path is joined within DOS_PATH_SIZE.
#pragma once
#include <cstdint>

// ---------------------------------------------------------------- letters
// Letters fold for A-Z only; every other byte compares exactly.

// c with a-z folded to A-Z.
char FoldCase(char c);
// 1 when text begins with prefix, ignoring case.
int16_t BeginsWithIgnoringCase(const char* text, const char* prefix);
// 1 when the two texts are equal, ignoring case.
int16_t SameTextIgnoringCase(const char* first, const char* second);

// ---------------------------------------------------------------- names

// 1 when name is a plain DOS file name: an 8.3 name of DOS's own name
// characters (no drive, directory, wildcard, blank, "..", command-line
// special character such as > < | /), and not a device name such as NUL or
// CON. Record names, cabinet entries and SYSTEM.INI words come from outside
// and build paths and EXTRACT command lines; only such names may.
int16_t IsPlainFileName(const char* name);

// 1 when text can go into a command line as one plain word: not empty, and
// no blank or control character, no quote, no < > | (which redirect or
// pipe), no , ; = + (which separate arguments), no * ? (which would match
// other files) and no / (which starts a switch). None of them can occur in
// a DOS path, so the rule refuses no real file.
int16_t IsCommandWord(const char* text);

// 1 for the "." and ".." entries a find lists outside a root: a walk never
// goes into them.
int16_t IsDotEntry(const char* name);

// ---------------------------------------------------------------- paths
// Every joiner writes into out (DOS_PATH_SIZE bytes) only when the whole
// result fits, and gives 0 otherwise: callers treat that like a missing
// file. out may be one of the inputs.

// The parts one after the other.
int16_t JoinPath(char* out, const char* first, const char* second, const char* third = "");
// directory + "\" + name.
int16_t BuildPath(char* out, const char* directory, const char* name);
// Drive and directory of path, then name: C:\WINDOWS\*.* + WIN.INI ->
// C:\WINDOWS\WIN.INI.
int16_t SiblingPath(const char* path, const char* name, char* out);
// Drive and directory of path, then name, then \*.*: C:\*.* + WINDOWS ->
// C:\WINDOWS\*.*.
int16_t SubdirPattern(const char* path, char* out, const char* name);
// DOS truename of path into out (DOS_TRUENAME_SIZE bytes); 1 when DOS
// accepted.
int16_t CanonicalPath(const char* path, char* out);
