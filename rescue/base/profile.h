// Profile (INI) files: the reader of one entry line of a section and the
// rewrites that insert or replace one line of a section.
#pragma once
#include <cstdint>

// Copies the whole line of the first entry of the section whose line starts
// with key (ignoring case, A-Z only) into destination. 1 when found.
int16_t ProfileGetLine(const char* directory, const char* fileName, const char* section,
                       const char* key, char* destination, int16_t destinationSize);
int16_t ProfileInsertLine(const char* directory, const char* fileName, const char* section,
                          const char* text);
int16_t ProfileReplaceLine(const char* directory, const char* fileName, const char* section,
                           const char* oldLine, const char* newLine);
void TrimLeadingSpaces(char* text);
