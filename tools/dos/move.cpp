// MOVE src dst: the command DOSBox's shell lacks, with the semantics of the
// virtual PC's built-in. Into an existing directory (keeping the name) or
// to the name given; a file of that name is replaced (a directory is not);
// within a drive a rename, across drives a copy with the attributes and then
// the source deleted (a read-only source or a directory cannot go across).
// Switches are ignored. Prints "FROM => TO [ok]" or "Cannot move SRC -
// reason"; exit code 0, or 1 on failure.
#include <cstring>

#include "standin.h"

namespace {

const uint16_t kPathSize = 128;
uint8_t CopyBuffer[4096];

uint16_t CopyAcross(const char* from, const char* to) {
  uint8_t attributes;
  if (uint16_t e = DosGetAttributes(from, &attributes)) return e;
  int16_t in, out;
  if (uint16_t e = DosOpen(from, OPEN_READ, &in)) return e;
  if (uint16_t e = DosCreate(to, ATTR_NORMAL, &out)) {
    DosClose(in);
    return e;
  }
  uint16_t e = DOSERR_OK;
  for (;;) {
    uint16_t got = 0, put = 0;
    e = DosRead(in, CopyBuffer, sizeof CopyBuffer, &got);
    if (e != DOSERR_OK || got == 0) break;
    e = DosWrite(out, CopyBuffer, got, &put);
    if (e == DOSERR_OK && put < got) e = DOSERR_DISK_FULL;
    if (e != DOSERR_OK) break;
  }
  DosClose(in);
  DosClose(out);
  if (e != DOSERR_OK) {
    DosDelete(to);
    return e;
  }
  DosSetAttributes(to, attributes);
  return DOSERR_OK;
}

int16_t Fail(const char* source, uint16_t error) {
  Say("Cannot move ", source, " - ", RtErrorText(error));
  Say("\n");
  return 1;
}

bool Exists(const char* canonical) {
  uint8_t attributes;
  return DosGetAttributes(canonical, &attributes) == DOSERR_OK;
}

}  // namespace

int16_t MoveMain(int16_t argc, char** argv) {
  const char* args[2];
  int16_t count = 0;
  for (int16_t i = 1; i < argc; ++i) {
    if (argv[i][0] == '/') continue;
    if (count < 2) args[count] = argv[i];
    ++count;
  }
  if (count != 2) {
    Say("Required parameter missing\n");
    return 1;
  }
  char from[kPathSize], destination[kPathSize], to[kPathSize];
  if (!Canonical(args[0], from)) return Fail(args[0], DOSERR_PATH_NOT_FOUND);
  if (strlen(from) <= 3 || !Exists(from)) return Fail(args[0], DOSERR_FILE_NOT_FOUND);
  if (!Canonical(args[1], destination)) return Fail(args[0], DOSERR_PATH_NOT_FOUND);
  // Into an existing directory, or to the name given.
  if (IsDirectory(destination)) {
    if (!JoinPath(to, sizeof to, destination, LastComponent(from)))
      return Fail(args[0], DOSERR_PATH_NOT_FOUND);
  } else {
    strcpy(to, destination);
  }
  if (strlen(to) <= 3) return Fail(args[0], DOSERR_ACCESS_DENIED);
  if (strcmp(from, to) == 0) return 0;
  uint8_t targetAttributes;
  if (DosGetAttributes(to, &targetAttributes) == DOSERR_OK) {
    // An existing file of that name is replaced.
    if (targetAttributes & ATTR_DIRECTORY) return Fail(args[0], DOSERR_ACCESS_DENIED);
    if (uint16_t e = DosDelete(to)) return Fail(args[0], e);
  }
  uint16_t e;
  uint8_t attributes = 0;
  DosGetAttributes(from, &attributes);
  if (from[0] == to[0]) {
    e = DosRename(from, to);
  } else if (attributes & (ATTR_DIRECTORY | ATTR_READONLY)) {
    e = DOSERR_ACCESS_DENIED;
  } else {
    e = CopyAcross(from, to);
    if (e == DOSERR_OK) e = DosDelete(from);
  }
  if (e != DOSERR_OK) return Fail(args[0], e);
  Say(from, " => ", to, " [ok]\n");
  return 0;
}
