// The restore of one database file from the setup cabinets its record
// names: up to five cabinet entries, run through as often as the record's
// pass count says, until the file stands under its own name in the
// destination directory.
#include <cstring>

#include "console/progress.h"
#include "engine/cabinets.h"
#include "base/name_rules.h"
#include "platform/pc.h"
#include "base/state.h"

namespace {

const int16_t kMaxCabEntries = 5;

// The writer never lists more than five entries; a larger count uses the
// five that exist, a negative one none.
int16_t CabEntriesInUse(const SystemFileRecord* record) {
  if (record->cabCount < 0) return 0;
  return record->cabCount > kMaxCabEntries ? kMaxCabEntries : record->cabCount;
}

int16_t IsWorkFolder(const char* destination) {
  return TempDir[0] != '\0' && SameTextIgnoringCase(destination, TempDir);
}

// A file stored under another name is extracted under that inner name into
// the destination, where EXTRACT replaces any file of that name and where a
// file already there would count as delivered. In the work folder every
// file is ours; in a file's own directory (the SYSTEM.INI check) a present
// file of the inner name is another file of the installation, so the entry
// is not tried there.
int16_t InnerNameIsFree(const char* innerName, const char* destination) {
  if (IsWorkFolder(destination)) return 1;
  char path[DOS_PATH_SIZE];
  return BuildPath(path, destination, innerName) && RtAccess(path) != 0;
}

// destination\inner becomes destination\name; DOS does not rename onto an
// existing file, so a present one makes this fail.
int16_t RenameExtracted(const char* innerName, const char* name, const char* destination) {
  char from[DOS_PATH_SIZE];
  char to[DOS_PATH_SIZE];
  if (!BuildPath(from, destination, innerName) || !BuildPath(to, destination, name)) return 0;
  return DosRename(from, to) == DOSERR_OK;
}

}  // namespace

// The record is a copy: the cut at ":" writes a terminator into this copy,
// so on a later pass the same entry reads as the cabinet name alone.
int16_t RestoreFromSetupCabs(SystemFileRecord record, const char* destination) {
  if (!IsPlainFileName(record.name)) return 0;
  int16_t entries = CabEntriesInUse(&record);
  char innerName[40] = "";
  int16_t splitSeen = 0;
  for (int16_t pass = 0; pass < record.cdPasses; ++pass) {
    for (int16_t i = 0; i < entries; ++i) {
      EndOnAbort();
      char* entry = record.cabEntries[i];
      if (SameTextIgnoringCase(entry, "NOCAB")) return 2;
      char* colon = strchr(entry, ':');
      if (colon != nullptr) {
        *colon = '\0';
        char inner[40];
        memcpy(inner, colon + 1, strlen(colon + 1) + 1);  // < 40 bytes
        // An entry that is no pair of plain names is not tried.
        if (!IsPlainFileName(entry) || !IsPlainFileName(inner)) continue;
        memcpy(innerName, inner, sizeof inner);
        splitSeen = 1;
        if (!InnerNameIsFree(innerName, destination)) continue;
        if (ExtractFile(1, entry, innerName, destination) == 1 &&
            RenameExtracted(innerName, record.name, destination))
          return 1;
      } else {
        if (!IsPlainFileName(entry)) continue;
        if (ExtractFile(1, entry, record.name, destination) == 1) return 1;
      }
      // Still not located: the user declined to try the CD again.
      if (SetupFilesLocated == 0) return 0;
    }
  }

  // The last resort: every cabinet of the setup folder, under the inner
  // name of the last split entry when there was one.
  if (splitSeen) {
    if (!InnerNameIsFree(innerName, destination)) return 0;
    return ExtractFile(-1, "", innerName, destination) == 1 &&
           RenameExtracted(innerName, record.name, destination);
  }
  return ExtractFile(-1, "", record.name, destination);
}

// Each entry is taken whole as the name of a cabinet in A:\; a split entry
// or "NOCAB" is no such name and simply fails. Nothing here asks for a
// diskette: the caller has the right one put in.
int16_t RestoreFromDiskCabs(SystemFileRecord record, const char* destination) {
  if (!IsPlainFileName(record.name)) return 0;
  int16_t entries = CabEntriesInUse(&record);
  for (int16_t pass = 0; pass < record.diskPasses; ++pass) {
    for (int16_t i = 0; i < entries; ++i) {
      EndOnAbort();
      if (ExtractFromDiskCab(record.cabEntries[i], record.name, destination)) return 1;
    }
  }
  return 0;
}
