// The undo: every copy that repairs saved in EDiskDir\BACKUP goes back where
// it came from: the three boot files to C:, then the files of the system-file
// databases to their records' directories (basic records of kinds 1, 2, 3 in
// record order, then the added records of the inline files).
#include "engine/undo.h"

#include <cstdio>
#include <cstring>

#include "console/boxes.h"
#include "console/message_ids.h"
#include "console/messages.h"
#include "console/progress.h"
#include "console/screen.h"
#include "base/line_reader.h"
#include "base/name_rules.h"
#include "base/file_helpers.h"
#include "base/replace_file.h"
#include "engine/databases.h"
#include "engine/snapshots.h"
#include "platform/pc.h"
#include "base/state.h"

namespace {

struct BootFileUndo {
  const char* name;        // the saved copy's name in the backup folder
  const char* statusName;  // shown on the status line
  uint8_t setSystemAttributes;
};

const BootFileUndo kBootFiles[] = {
    {"MSDOS.SYS", "C:\\MSDOS.SYS", 1},
    {"AUTOEXEC.BAT", "C:\\AUTOEXEC.BAT", 0},
    {"CONFIG.SYS", "C:\\CONFIG.SYS", 0},
};

const uint8_t kMsdosSysAttributes = ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM;

// Taken once at the start: the moving label and the status format.
struct UndoTexts {
  char label[LINE_SIZE];
  char format[LINE_SIZE];
  char backupFolder[DOS_PATH_SIZE];
};

void ShowMove(const UndoTexts& texts, const char* savedCopy) {
  FillBox(0, 0, LAST_ROW, LAST_COLUMN, COLOR_GREY, COLOR_BLUE);
  ShowStatus(texts.label);
  PutText(LAST_ROW, 10, savedCopy, COLOR_BROWN, COLOR_BLUE);
}

// A saved copy that could not be put back: counted, and its name kept for
// the closing message while the line has room.
void NoteNotPutBack(const char* savedCopy) {
  if (FilesNotPutBack < INT16_MAX) ++FilesNotPutBack;
  const char* name = strrchr(savedCopy, '\\');
  name = name != nullptr ? name + 1 : savedCopy;
  size_t used = strlen(NotPutBackNames);
  const size_t room = sizeof NotPutBackNames - 5;            // " ..." and the NUL stay free
  if (used > 0 && NotPutBackNames[used - 1] == '.') return;  // full already
  if (used + 1 + strlen(name) > room) {
    memcpy(NotPutBackNames + used, " ...", 5);
    return;
  }
  if (used > 0) NotPutBackNames[used++] = ' ';
  memcpy(NotPutBackNames + used, name, strlen(name) + 1);
}

// One saved copy back to restored, in destination, with its attributes (a
// journal step: an undo cut off in the middle is settled by the next run).
// The screen while a copy moves: a blank blue screen, the label on the
// status line and the saved copy's path over it from column 10. A move that
// fails is counted and named at the end; the attributes go to whatever
// file then stands there. kMoveOnly: the file keeps the attributes the
// move gives it.
const int16_t kMoveOnly = -1;
void MoveBack(const UndoTexts& texts, const char* savedCopy, const char* destination,
              const char* restored, int16_t attributes) {
  if (RtAccess(savedCopy) != 0) return;
  ShowMove(texts, savedCopy);
  int16_t result = attributes == kMoveOnly
                       ? MoveFileTo(savedCopy, destination)
                       : MoveFileWithAttributes(savedCopy, destination, uint8_t(attributes));
  if (result == 0) return;
  NoteNotPutBack(savedCopy);
  if (attributes != kMoveOnly) DosSetAttributes(restored, uint8_t(attributes));
}

// D + "\" + name; code 0's directory "C:\" already ends in a backslash.
int16_t FileInDirectory(const char* directory, const char* name, char* out) {
  size_t length = strlen(directory);
  if (length > 0 && directory[length - 1] == '\\')
    return JoinPath(out, directory, name);
  return BuildPath(out, directory, name);
}

// Steps for one database record: its status line, then, when the backup
// folder holds a copy under its name, the move back and its attributes.
// A name that is not one plain file name never builds a path.
void UndoRecord(const UndoTexts& texts, int16_t kind, SystemFileRecord* record,
                int16_t withOverride) {
  FormatStatus(texts.format, record->name);
  ShowStatus(StatusText);

  char savedCopy[DOS_PATH_SIZE];
  if (!IsPlainFileName(record->name) ||
      !BuildPath(savedCopy, texts.backupFolder, record->name))
    return;
  // The inline file may place the file elsewhere: its record counts, so it
  // is applied before the directory is taken.
  if (withOverride) ApplyInlineOverride(kind, record);
  char directory[DOS_PATH_SIZE];
  char restored[DOS_PATH_SIZE];
  if (!IsPlainFileName(record->name) || !RecordDirectory(record, directory) ||
      !FileInDirectory(directory, record->name, restored))
    return;
  MoveBack(texts, savedCopy, directory, restored, record->attributes);
}

void UndoBootFiles(const UndoTexts& texts) {
  for (const BootFileUndo& file : kBootFiles) {
    FormatStatus(texts.format, file.statusName);
    ShowStatus(StatusText);
    char savedCopy[DOS_PATH_SIZE];
    if (!BuildPath(savedCopy, texts.backupFolder, file.name)) continue;
    MoveBack(texts, savedCopy, "C:", file.statusName,
             file.setSystemAttributes ? int16_t(kMsdosSysAttributes) : kMoveOnly);
  }
}

void UndoBasicRecords(const UndoTexts& texts) {
  for (int16_t kind = 1; kind <= 3; ++kind) {
    for (int16_t i = 0; i < BasicRecordCount[kind]; ++i) {
      SystemFileRecord record;
      if (!ReadBasicRecord(kind, i, &record)) break;
      UndoRecord(texts, kind, &record, 1);
    }
  }
}

// A kind without an inline file ends the undo: no added records at all.
void UndoAddedRecords(const UndoTexts& texts) {
  for (int16_t kind = 1; kind <= 3; ++kind) {
    if (!ReadRecordCount("INLINE", DatabaseFileName(kind),
                         &InlineRecordCount[kind]))
      return;
  }
  for (int16_t kind = 1; kind <= 3; ++kind) {
    for (int16_t i = 0; i < InlineRecordCount[kind]; ++i) {
      SystemFileRecord record;
      if (!ReadAddedRecord(kind, i, &record)) break;
      UndoRecord(texts, kind, &record, 0);
    }
  }
}

// The registry files that a registry restore saved go back to the Windows
// directory, with the attributes Windows keeps on them. They are no records
// of the databases: only a saved copy shows on the screen.
void UndoRegistryFiles(const UndoTexts& texts) {
  static const char* const kRegistryFiles[] = {"SYSTEM.DAT", "USER.DAT"};
  for (const char* name : kRegistryFiles) {
    char restored[DOS_PATH_SIZE];
    char savedCopy[DOS_PATH_SIZE];
    if (!BuildPath(restored, WindowsDir, name) ||
        !BuildPath(savedCopy, texts.backupFolder, name))
      continue;
    if (RtAccess(savedCopy) == 0) {
      FormatStatus(texts.format, restored);
      ShowStatus(StatusText);
    }
    MoveBack(texts, savedCopy, WindowsDir, restored, REGISTRY_ATTRIBUTES);
  }
}

// The saved copies that stay in the backup folder, named on the status line
// under a notice.
void ShowFilesNotPutBack() {
  if (FilesNotPutBack == 0 || !LoadMessage(MSG_NOT_PUT_BACK_NAMES)) return;
  FormatStatus(MessageText, NotPutBackNames);
  ShowStatus(StatusText);
  AskBox(MSG_BLANK, MSG_BLANK, MSG_NOT_ALL_PUT_BACK, MSG_BLANK, MSG_BLANK, MSG_NOTICE_LABEL,
         MSG_OK);
}

}  // namespace

void UndoFromBackup() {
  UndoTexts texts;
  if (!LoadMessage(MSG_MOVING_LABEL)) return;
  memcpy(texts.label, MessageText, sizeof texts.label);
  if (!LoadMessage(MSG_CHECKING_FILE)) return;
  memcpy(texts.format, MessageText, sizeof texts.format);
  if (!BuildPath(texts.backupFolder, EDiskDir, "BACKUP")) return;

  UndoBootFiles(texts);
  UndoRegistryFiles(texts);
  UndoBasicRecords(texts);
  UndoAddedRecords(texts);
  ShowFilesNotPutBack();
}
