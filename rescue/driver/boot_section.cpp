// The check of SYSTEM.INI's [boot] section, the last step of the repair:
// every word of its entries that names a file of CLNBT.DAT is looked for in
// its directory and, when missing, put back from the setup cabinets
// straight into that directory.
#include "driver/boot_section.h"

#include <cstdio>
#include <cstring>

#include "base/pending_marks.h"
#include "console/message_ids.h"
#include "console/messages.h"
#include "console/progress.h"
#include "engine/cabinets.h"
#include "base/line_reader.h"
#include "base/name_rules.h"
#include "base/profile.h"
#include "base/file_helpers.h"
#include "engine/databases.h"
#include "platform/pc.h"
#include "base/state.h"

namespace {

void UpperCaseLetters(char* text) {
  for (; *text; ++text) *text = FoldCase(*text);
}

// Every word after the first "=", split at each
// blank (two blanks in a row give an empty word), is checked. The text
// still to split stays in a buffer of its own while the check runs, since
// the check uses the shared text buffers.
void CheckDriverWords(const char* value, int16_t count) {
  char rest[LINE_SIZE + 1];
  char name[LINE_SIZE + 1];
  snprintf(rest, sizeof rest, "%s", value);
  char* blank = strchr(rest, ' ');
  while (blank != nullptr) {
    size_t length = size_t(blank - rest);
    memcpy(name, rest, length);
    name[length] = '\0';
    memmove(rest, blank + 1, strlen(blank + 1) + 1);
    CheckBootDriver(count, name);
    blank = strchr(rest, ' ');
  }
  CheckBootDriver(count, rest);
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
  if (!RecordDirectory(&record, directory) || !BuildPath(path, directory, name)) return 1;
  UpperCaseLetters(path);

  if (!LoadMessage(MSG_CHECKING_FILE)) return 0;
  FormatStatus(MessageText, path);
  ShowStatus(StatusText);
  if (RtAccess(path) == 0) return 1;

  NoteRepairStarting();
  if (!ShowStatusMessage(MSG_FILE_MISSING)) return 0;
  RestoreFromSetupCabs(record, directory);
  NoteRepair(RtAccess(path) == 0);
  SetAttributesRetried(path, record.attributes);  // fails silently when missing
  return 1;
}

int16_t CheckBootSection() {
  if (!LoadMessage(MSG_BOOT_SECTION_STATUS)) return 0;
  ++StepsDone;
  ++CurrentStep;
  MarkProgress(CurrentStep, StepsDone);
  ShowStatus(MessageText);

  int16_t handle = -1;
  if (SystemIniPath[0] == '\0' || DosOpen(SystemIniPath, OPEN_READ, &handle) != DOSERR_OK) return 0;
  int16_t count = BasicRecordCount[3];  // CLNBT.DAT
  int16_t inside = 0;
  char line[LINE_SIZE + 1];
  LineReader lines;
  StartLineReader(&lines, handle);
  while (ReadLine(line, LINE_SIZE, &lines) != nullptr) {
    if (CheckForAbort() == 1) {
      DosClose(handle);
      DosExit(0);
    }
    CutLineEnd(line);
    TrimLeadingSpaces(line);
    if (!inside) {
      // "[boot]" in any case; "[boot.description]" is another section.
      if (BeginsWithIgnoringCase(line, "[boot]")) inside = 1;
      continue;
    }
    if (line[0] == '[') break;  // the next section
    const char* equals = strchr(line, '=');
    if (equals == nullptr) continue;
    CheckDriverWords(equals + 1, count);
  }
  DosClose(handle);
  return 1;
}
