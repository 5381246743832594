// MSDOS.SYS, the text file in the root of C: whose [Paths] name the Windows
// directory: kept in the backup folder, then replaced by the copy that the
// rescue medium carries when that looks complete, else written anew. It
// ends up read-only, hidden, system and archive either way.
//
// The present file is never deleted before its replacement is complete: the
// copy and the new text are first written to MSDOS.TMP beside it and only
// then take its name (replace_file.h), so a full disk or a failed write
// leaves the old MSDOS.SYS where it was.
#include "driver/msdos_sys.h"

#include <cstdio>
#include <cstring>

#include "console/message_ids.h"
#include "console/messages.h"
#include "console/progress.h"
#include "base/name_rules.h"
#include "base/file_helpers.h"
#include "base/replace_file.h"
#include "driver/settings.h"
#include "platform/pc.h"
#include "base/state.h"

namespace {

// A kept copy of this size or less is taken as damaged: Windows 95 wants
// MSDOS.SYS larger than 1024 bytes.
const int32_t kDamagedSize = 1024;
const uint8_t kFinalAttributes =
    ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;

// The kept copy: the diskette's root on a diskette run, EDiskDir otherwise.
void SourcePath(char* out) {
  if (DisketteRun())
    snprintf(out, DOS_PATH_SIZE, "%c:\\MSDOS.SYS", ProgramDrive);
  else if (!BuildPath(out, EDiskDir, "MSDOS.SYS"))
    out[0] = '\0';
}

// 1 when the kept copy can be used: it exists, its size can be read and it
// is above the threshold.
int16_t SourceLooksComplete(const char* source) {
  RtStatInfo info;
  return RtStat(source, &info) == 0 && info.size > kDamagedSize;
}

// The kept copy replaces the target. A missing status text ends the
// step; a failed copy leaves the target as it was and a new file follows.
enum CopyOutcome { COPY_DONE, COPY_FAILED, COPY_NO_TEXT };
CopyOutcome CopyKeptFile(const char* source, const char* target) {
  if (!LoadMessage(MSG_COPYING)) return COPY_NO_TEXT;
  FormatStatus(MessageText, source, target);
  ShowStatus(StatusText);
  BackupFile(target);
  char temp[DOS_PATH_SIZE];
  FixedNameStep step;
  if (!SiblingWithExtension(target, ".TMP", temp) || !BeginAtFixedName(&step, target, temp))
    return COPY_FAILED;
  int16_t copied = CopyFile(temp, source);
  return FinishAtFixedName(&step, copied, KEEP_ATTRIBUTES, nullptr) ? COPY_DONE : COPY_FAILED;
}

// One line of the new file; 0 when it was not written whole.
int16_t PutLine(RtStream* stream, const char* text) {
  return RtWriteText(text, stream) == 0;
}

// The 33 lines. Written as a text stream, so each LF reaches the disk as
// CR LF: 1639 bytes plus twice the length of the Windows directory.
int16_t WriteLines(RtStream* stream) {
  char line[300];
  int16_t ok = PutLine(stream, "[Paths]\n");
  snprintf(line, sizeof line, "WinDir=%s\n", WindowsDir);
  ok = ok && PutLine(stream, line);
  snprintf(line, sizeof line, "WinBootDir=%s\n", WindowsDir);
  ok = ok && PutLine(stream, line);
  snprintf(line, sizeof line, "HostWinBootDrv=%c\n", WindowsDir[0]);
  ok = ok && PutLine(stream, line);
  snprintf(line, sizeof line, "UninstallDir=%c:\\\n", WindowsDir[0]);
  ok = ok && PutLine(stream, line);
  ok = ok && PutLine(stream, "\n");
  ok = ok && PutLine(stream, "[Options]\n");
  ok = ok && PutLine(stream, "BootMulti=1\nBootGUI=1\nNetwork=1\n;\n");
  ok = ok &&
       PutLine(stream,
               ";The following lines are required for compatibility with "
               "other programs.\n");
  ok = ok &&
       PutLine(stream,
               ";Do not remove them (MSDOS.SYS needs to be >1024 bytes).\n");
  // The filler keeps the file above 1024 bytes whatever the rest holds:
  // ";", 69 letters x and one letter from a to s, 19 lines.
  char filler[73];
  filler[0] = ';';
  memset(filler + 1, 'x', 69);
  filler[71] = '\n';
  filler[72] = '\0';
  for (int k = 0; ok && k < 19; ++k) {
    filler[70] = char('a' + k);
    ok = PutLine(stream, filler);
  }
  return ok && PutLine(stream, "\n");
}

}  // namespace

void RepairMsdosSys() {
  const char* target = UseW40Set ? "C:\\MSDOS.W40" : "C:\\MSDOS.SYS";
  if (!BackupFile(target)) {  // not even the attributes
    NoteRepair(0);
    return;
  }

  char source[DOS_PATH_SIZE];
  SourcePath(source);
  int16_t copy = 1;
  if (DisketteRun() && RtAccess(source) != 0) {
    // No copy on the diskette: the target keeps its content.
    DosSetAttributes(target, kFinalAttributes);
    return;
  }
  if (source[0] == '\0' || !SourceLooksComplete(source)) copy = 0;

  if (copy) {
    CopyOutcome outcome = CopyKeptFile(source, target);
    if (outcome == COPY_NO_TEXT) return;
    copy = outcome == COPY_DONE;
    // A copy that failed is told, though a new file follows: the kept copy
    // is what the user's machine should have had.
    NoteRepair(copy);
  }
  if (!copy) {
    if (!LoadMessage(MSG_WRITING_NEW)) return;
    FormatStatus(MessageText, target);
    ShowStatus(StatusText);
    NoteRepair(WriteMsdosSys(target));  // a failure leaves the target as it was
  }
  DosSetAttributes(target, kFinalAttributes);  // a failure is not reported
}

int16_t WriteMsdosSys(const char* path) {
  char temp[DOS_PATH_SIZE];
  FixedNameStep step;
  if (!SiblingWithExtension(path, ".TMP", temp) || !BeginAtFixedName(&step, path, temp)) return 0;
  RtStream* stream = RtOpenStream(temp, "w");
  int16_t written = stream != nullptr && WriteLines(stream);
  // The close flushes the last block: a full disk may only show here.
  if (stream != nullptr && RtCloseStream(stream) != 0) written = 0;
  return FinishAtFixedName(&step, written, KEEP_ATTRIBUTES, nullptr);
}
