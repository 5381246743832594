// Extraction from the Windows 95 setup cabinets. `rescue` never reads a
// cabinet itself: it runs the setup media's own EXTRACT through the command
// interpreter and judges the outcome only by the file left in the
// destination directory. The setup folder on the CD is located once per run,
// on the first extraction that needs it.
#include "engine/cabinets.h"

#include <cstdio>
#include <cstring>

#include "console/boxes.h"
#include "console/message_ids.h"
#include "base/critical_error.h"
#include "base/name_rules.h"
#include "platform/pc.h"
#include "base/state.h"

namespace {

// The command line buffer: the paths handed in must keep the line below
// this, and a line that does not fit is not run at all (a cut line would be
// a different command).
const uint16_t kCommandSize = 200;

// The two folders that may hold the setup cabinets; the leading blank
// becomes the CD-ROM drive's letter.
const char* const kSetupFolders[] = {" :\\WIN95", " :\\WIN95\\SETUP"};
const char kMarkerCabinet[] = "WIN95_03.CAB";
const char kSkippedCabinet[] = "MINI.CAB";

// One probe of a candidate folder under the critical-error guard: 1 found,
// 0 not there, -1 the drive raised a critical error (no disc, door open).
int16_t ProbeSetupFolder(const char* folder) {
  char path[DOS_PATH_SIZE];
  if (!BuildPath(path, folder, kMarkerCabinet)) return 0;
  path[0] = SetupDrive;  // no CD-ROM drive: the path is empty
  ClearCriticalError();
  if (PathExists(path)) return 1;
  return CriticalErrorOccurred() ? -1 : 0;
}

}  // namespace

int16_t IsCdromDrive(int16_t drive) {
  uint16_t firstDrive = 0;
  if (MuxCdromCount(&firstDrive) == 0) return 0;
  return MuxCdromDriveCheck(uint16_t(drive)) != 0;
}

int16_t PathExists(const char* path) {
  RtStatInfo info;
  return RtStat(path, &info) == 0;
}

// Asks again as long as the user wants: a drive that is not ready gives the
// question that names the drive and the CD, a CD without the setup
// cabinets the one that asks for the CD alone. DOS's own abort/retry/fail prompt
// never shows: each probe runs under the guard, and the vector that was
// installed before is back whatever the outcome.
int16_t FindSetupFiles() {
  for (;;) {
    int16_t retry = 0;
    for (const char* folder : kSetupFolders) {
      InstallCriticalErrorGuard();
      int16_t probe = ProbeSetupFolder(folder);
      if (probe == 1) {
        snprintf(CabDir, sizeof CabDir, "%s", folder);
        CabDir[0] = SetupDrive;
        RemoveCriticalErrorGuard();
        return 1;
      }
      if (probe == -1) {
        int16_t yes = ConfirmBox(MSG_BLANK, MSG_CD_NOT_READY, MSG_BLANK, MSG_INSERT_SETUP_CD,
                                 MSG_BLANK, MSG_TRY_AGAIN_LABEL);
        RemoveCriticalErrorGuard();
        if (!yes) return 0;
        retry = 1;
        break;
      }
      RemoveCriticalErrorGuard();
    }
    if (retry) continue;
    if (!ConfirmBox(MSG_BLANK, MSG_BLANK, MSG_INSERT_SETUP_CD, MSG_BLANK, MSG_BLANK,
                    MSG_TRY_AGAIN_LABEL))
      return 0;
  }
}

// With CabDir still empty the program is \EXTRACT of the current drive:
// the empty folder is the one part of the line that may be no word.
int16_t ExtractFromCab(const char* cabinet, const char* fileName, const char* destination) {
  if (!IsPlainFileName(fileName) || !IsCommandWord(cabinet) || !IsCommandWord(destination) ||
      (CabDir[0] != '\0' && !IsCommandWord(CabDir)))
    return 0;
  char command[kCommandSize];
  if (snprintf(command, sizeof command, "%s\\EXTRACT /L %s /Y %s %s > NUL", CabDir, destination,
               cabinet, fileName) >= int(sizeof command))
    return 0;
  RtSystem(command);  // its exit status says nothing the file does not

  char result[DOS_PATH_SIZE];
  RtStatInfo info;
  if (!BuildPath(result, destination, fileName) || RtStat(result, &info) != 0) return 0;
  return info.size > 0;
}

int16_t ExtractFile(int16_t mode, const char* cabinetName, const char* fileName,
                    const char* destination) {
  if (SetupFilesLocated == 0) {
    if (!FindSetupFiles()) return 0;  // asked again on the next call
    SetupFilesLocated = 1;
  }
  char cabinet[DOS_PATH_SIZE];
  if (mode != -1) {
    if (!IsPlainFileName(cabinetName) || !BuildPath(cabinet, CabDir, cabinetName)) return 0;
    return ExtractFromCab(cabinet, fileName, destination);
  }

  // Every cabinet of the setup folder in directory order, but MINI.CAB.
  char pattern[DOS_PATH_SIZE];
  DosFindData entry;
  if (!BuildPath(pattern, CabDir, "*.CAB") ||
      DosFindFirst(pattern, ATTR_NORMAL, &entry) != DOSERR_OK)
    return 0;
  do {
    if (SameTextIgnoringCase(entry.name, kSkippedCabinet)) continue;
    if (!BuildPath(cabinet, CabDir, entry.name)) continue;
    if (ExtractFromCab(cabinet, fileName, destination)) return 1;
  } while (DosFindNext(&entry) == DOSERR_OK);
  return 0;
}

int16_t ExtractFromDiskCab(const char* cabinetName, const char* fileName, const char* destination) {
  char cabinet[DOS_PATH_SIZE];
  if (!IsPlainFileName(cabinetName) || !BuildPath(cabinet, "A:", cabinetName)) return 0;
  return ExtractFromCab(cabinet, fileName, destination);
}
