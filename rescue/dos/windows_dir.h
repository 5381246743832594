// Finding the Windows directory, and the path services of directory walks.
#pragma once
#include <cstdint>

int16_t FindWindowsDir();
int16_t SearchWindowsDir(const char* pattern);
// DOS truename of path into out (at least 128 bytes); 1 when DOS accepted.
int16_t CanonicalPath(const char* path, char* out);
// Drive and directory of path, then name: C:\WINDOWS\*.* + WIN.INI ->
// C:\WINDOWS\WIN.INI. out holds 260 bytes; 0 when the result would not fit.
int16_t SiblingPath(const char* path, const char* name, char* out);
// Drive and directory of path, then name, then \*.*: C:\*.* + WINDOWS ->
// C:\WINDOWS\*.*. 0 when the result would not fit.
int16_t SubdirPattern(const char* path, char* out, const char* name);
// 1 for the "." and ".." entries a find lists outside a root: a walk never
// goes into them.
int16_t IsDotEntry(const char* name);
