// Shared pieces of the DOS stand-ins for the outside programs that `rescue`
// runs (MOVE, EXTRACT, and the programs that only exit 0). They are written
// over rescue/platform/pc.h alone, so the same sources build as real DOS
// programs (over rescue/platform/dos) and run on the virtual PC in the tests.
#pragma once

#include <cstdint>

#include "platform/pc.h"

// Standard output, as COMMAND.COM's redirection sees it.
void Say(const char* a, const char* b = "", const char* c = "", const char* d = "");

// The canonical form of a path (DOS 60h): false when it has none.
bool Canonical(const char* path, char* out);
// An existing directory: a root ("C:\") or an entry with ATTR_DIRECTORY.
bool IsDirectory(const char* canonical);
// dir + "\" + name into out (size bytes), without doubling a trailing "\".
bool JoinPath(char* out, uint16_t size, const char* dir, const char* name);
// The last component of a path (after the last "\" or ":").
const char* LastComponent(const char* path);
// Upper-case ASCII comparison.
bool SameText(const char* a, const char* b);
