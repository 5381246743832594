// The actions around the repairs: the disk checker and the virus scanner
// run as child programs, the extended-memory driver check with its HIMEM
// line in CONFIG.SYS, the check of the drivers named in SYSTEM.INI [boot],
// and the WIN.INI Run entry that starts the product's Windows-side program
// at the next Windows start.
#include "driver/after_repair.h"

#include <cstdio>
#include <cstring>

#include "console/boxes.h"
#include "console/message_ids.h"
#include "console/messages.h"
#include "console/progress.h"
#include "console/screen.h"
#include "dos/boot_driver.h"
#include "dos/line_reader.h"
#include "dos/name_rules.h"
#include "dos/profile.h"
#include "driver/file_helpers.h"
#include "driver/replace_file.h"
#include "driver/settings.h"
#include "engine/databases.h"
#include "platform/pc.h"
#include "state.h"

namespace {

const uint8_t kXmsPresent = 0x80;
const uint16_t kCommandSize = 300;
// CONFIG.SYS is copied in pieces of at most this many characters.
const int16_t kPieceLength = 79;

// Runs the command through the interpreter; its exit code is not used.
void RunCommand(const char* command) { RtSystem(command); }

// The new CONFIG.SYS in the temporary file. 0 when a line could not be
// written whole (a full disk).
int16_t WriteHimemCopy(RtStream* config, RtStream* temp) {
  int16_t ok = RtWriteText("DEVICE=HIMEM.SYS\n", temp) == 0;
  // Every piece that names HIMEM in capitals is dropped: DEVICE=HIMEM.SYS
  // now loads the driver, first. A line of more than 79 characters comes
  // in several pieces, judged one by one; when the piece that holds the
  // line end is dropped, the kept part runs into the next line.
  char piece[kPieceLength + 1];
  while (ok && RtReadLine(piece, sizeof piece, config) != nullptr)
    if (strstr(piece, "HIMEM") == nullptr) ok = RtWriteText(piece, temp) == 0;
  return ok;
}

// Cuts the line end a line really has: LF, and a CR before it. A line that
// ends in a lone LF keeps its last character.
void CutLineEnd(char* line) {
  size_t length = strlen(line);
  if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';
  if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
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

// The product directory builds the command lines below: a directory that is
// not one command word is not run rather than run as something else.
void RunScandisk() {
  char command[kCommandSize];
  if (DisketteRun())
    snprintf(command, sizeof command, "%c:\\SCANDISK /all", ProgramDrive);
  else if (!IsCommandWord(ProductDir) ||
           snprintf(command, sizeof command, "%s\\SCANDISK /all",
                    ProductDir) >= int(sizeof command))
    return;
  RunCommand(command);
}

void RunVirusScan() {
  char program[DOS_PATH_SIZE];
  if (!JoinPath(program, ProductDir, "\\AV\\BUGHUNT.EXE") ||
      RtAccess(program) != 0) {
    ShowStatusMessage(MSG_NO_SCANNER);
    return;
  }
  if (!IsCommandWord(ProductDir)) return;
  char command[kCommandSize];
  snprintf(command, sizeof command, "%s\\AV\\BUGHUNT /V", ProductDir);

  // The scanner gets a black screen of its own; the progress screen comes
  // back afterwards when it could be saved.
  uint8_t* saved = SaveBox(0, 0, LAST_ROW, LAST_COLUMN);
  FillBox(0, 0, LAST_ROW, LAST_COLUMN, COLOR_GREY, COLOR_BLACK);
  RunCommand("CLS");
  RunCommand(command);
  if (saved != nullptr) {
    RestoreBox(saved);
    FarFree(saved);
  }
}

void EnsureXmsDriver() {
  if (MuxXmsCheck() == kXmsPresent) return;
  AddHimemLine();
  // Without an XMS driver the program cannot go on; the HIMEM line takes
  // effect at the next start.
  if (AskBox(MSG_HIMEM_1, MSG_HIMEM_2, MSG_BLANK, MSG_HIMEM_3, MSG_HIMEM_4,
             MSG_RESTART_LABEL, MSG_YES_NO) == 0)
    RestartMachine();
  DosExit(0);
}

// The CONFIG.SYS of the program drive gets DEVICE=HIMEM.SYS as its first
// line. The new text is written to CONFIG.TMP and moved onto CONFIG.SYS by
// the interpreter's move; the old CONFIG.SYS stays, as CONFIG.$$$, until
// the move has put the new one in place, and gets its name back when the
// move failed. Whatever fails, the drive keeps a CONFIG.SYS.
void AddHimemLine() {
  char tempPath[] = " :\\CONFIG.TMP";
  char configPath[] = " :\\CONFIG.SYS";
  tempPath[0] = ProgramDrive;
  configPath[0] = ProgramDrive;

  RtStream* temp = RtOpenStream(tempPath, "w");
  if (temp == nullptr) return;
  RtStream* config = RtOpenStream(configPath, "r");
  if (config == nullptr) {
    RtCloseStream(temp);  // the temporary file stays, empty
    return;
  }
  int16_t written = WriteHimemCopy(config, temp);
  RtCloseStream(config);
  if (RtCloseStream(temp) != 0) written = 0;

  SetAsideFile aside;
  if (!written || !SetFileAside(configPath, &aside)) {
    ForceDeleteFile(tempPath);
    return;
  }
  char command[kCommandSize];
  snprintf(command, sizeof command, "move %s %s > NUL", tempPath, configPath);
  RunCommand(command);
  if (RtAccess(configPath) == 0) {
    DropSetAside(&aside);
  } else {
    PutFileBack(&aside);
    ForceDeleteFile(tempPath);
  }
}

int16_t CheckBootSection() {
  if (!LoadMessage(MSG_BOOT_SECTION_STATUS)) return 0;
  ++StepsDone;
  ++CurrentStep;
  MarkProgress(CurrentStep, StepsDone);
  ShowStatus(MessageText);

  int16_t handle = -1;
  if (SystemIniPath[0] == '\0' ||
      DosOpen(SystemIniPath, OPEN_READ, &handle) != DOSERR_OK)
    return 0;
  int16_t count = BasicRecordCount[3];  // CLNBT.DAT
  int16_t inside = 0;
  char line[LINE_SIZE + 1];
  while (ReadLine(line, LINE_SIZE, handle) != nullptr) {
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

// The Run line of WIN.INI [Windows] gets the product's Windows-side program
// appended, whether or not it already names it: each repairing run adds one
// more. Without a Run line a new one is written ("Run=" and the program);
// a line that would not fit the 259 characters of a profile line is left
// as it is, rather than cut into something that names another program.
void AddRunEntry() {
  char oldLine[LINE_SIZE];
  memset(oldLine, 0, sizeof oldLine);
  int16_t found = ProfileGetLine(WindowsDir, "WIN.INI", "[Windows]", "Run",
                                 oldLine, sizeof oldLine);

  // ProductDir as EDiskDir names it: EDiskDir up to its last backslash.
  char program[LINE_SIZE];
  snprintf(program, sizeof program, "%s", EDiskDir);
  char* cut = strrchr(program, '\\');
  if (cut == nullptr)
    snprintf(program, sizeof program, "WELLNESS.EXE");
  else if (snprintf(cut, sizeof program - size_t(cut - program),
                    "\\WELLNESS.EXE") >= int(sizeof program - size_t(cut - program)))
    return;

  char kept[LINE_SIZE];
  snprintf(kept, sizeof kept, "%s", oldLine);
  CutLineEnd(kept);
  char newLine[LINE_SIZE];
  int length = found ? snprintf(newLine, sizeof newLine, "%s %s\r\n", kept,
                                program)
                     : snprintf(newLine, sizeof newLine, "Run=%s\r\n",
                                program);
  if (length >= int(sizeof newLine)) return;

  if (found)
    ProfileReplaceLine(WindowsDir, "WIN.INI", "[Windows]", oldLine, newLine);
  else
    ProfileInsertLine(WindowsDir, "WIN.INI", "[Windows]", newLine);
}
