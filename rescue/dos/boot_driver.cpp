// The check of one word of SYSTEM.INI's [boot] section: a word that names a
// file of CLNBT.DAT is looked for in its directory and, when missing, put
// back from the setup cabinets straight into that directory.
#include "dos/boot_driver.h"

#include "console/message_ids.h"
#include "console/messages.h"
#include "console/progress.h"
#include "dos/cabinets.h"
#include "dos/name_rules.h"
#include "engine/databases.h"
#include "platform/pc.h"
#include "state.h"

namespace {

void UpperCaseLetters(char* text) {
  for (; *text; ++text)
    *text = FoldCase(*text);
}

}  // namespace

// A word that is no plain DOS file name (an empty word between two blanks,
// a number, a path, a word with redirection characters) cannot be a file of
// the database and never reaches a path: it is passed over like an unknown
// word. So is a record whose location code names no directory.
int16_t CheckBootDriver(int16_t recordCount, const char* name) {
  if (!IsPlainFileName(name)) return 1;
  SystemFileRecord record;
  if (!FindRecordByName(3, recordCount, name, &record)) return 1;

  char directory[DOS_PATH_SIZE];
  char path[DOS_PATH_SIZE];
  if (!RecordDirectory(&record, directory) ||
      !BuildPath(path, directory, name))
    return 1;
  UpperCaseLetters(path);

  if (!LoadMessage(MSG_CHECKING_FILE)) return 0;
  FormatStatus(MessageText, path);
  ShowStatus(StatusText);
  if (RtAccess(path) == 0) return 1;

  RestartNeeded = 1;
  if (!ShowStatusMessage(MSG_FILE_MISSING)) return 0;
  RestoreFromSetupCabs(record, directory);
  DosSetAttributes(path, record.attributes);  // fails silently when missing
  return 1;
}
