// What runs before the repairs: the extended-memory driver check with its
// HIMEM line in CONFIG.SYS (at start-up), and the disk checker and the virus
// scanner, run as child programs on the first two progress steps.
#include "driver/pre_repair.h"

#include <cstdio>
#include <cstring>

#include "console/boxes.h"
#include "console/message_ids.h"
#include "console/progress.h"
#include "console/screen.h"
#include "base/name_rules.h"
#include "base/file_helpers.h"
#include "base/replace_file.h"
#include "driver/settings.h"
#include "platform/pc.h"
#include "base/state.h"

namespace {

const uint8_t kXmsPresent = 0x80;
const uint16_t kCommandSize = 300;
// CONFIG.SYS is copied in pieces of at most this many characters.
const int16_t kPieceLength = 79;

// Runs the command through the interpreter; its exit code is not used.
void RunCommand(const char* command) { RtSystem(command); }

// The new CONFIG.SYS in the temporary file. 0 when a line could not be
// written whole (a full disk).
// The next piece of CONFIG.SYS and its length. The run time's line read
// says nothing of a NUL byte that a line holds itself, so the buffer is
// filled with line feeds first: the read's own terminator is then the last
// NUL in it. 0 at the end of the file.
int16_t ReadPiece(char* piece, int16_t size, RtStream* config, uint16_t* length) {
  memset(piece, '\n', size_t(size));
  if (RtReadLine(piece, size, config) == nullptr) return 0;
  int16_t end = int16_t(size - 1);
  while (end > 0 && piece[end] != '\0') --end;
  *length = uint16_t(end);
  return 1;
}

// The piece holds the text anywhere in its length bytes.
int16_t PieceHolds(const char* piece, uint16_t length, const char* text) {
  size_t size = strlen(text);
  for (uint16_t at = 0; at + size <= length; ++at)
    if (memcmp(piece + at, text, size) == 0) return 1;
  return 0;
}

int16_t WriteHimemCopy(RtStream* config, RtStream* temp) {
  int16_t ok = RtWriteText("DEVICE=HIMEM.SYS\n", temp) == 0;
  // Every piece that names HIMEM in capitals is dropped: DEVICE=HIMEM.SYS
  // now loads the driver, first. A line of more than 79 characters comes
  // in several pieces, judged one by one; when the piece that holds the
  // line end is dropped, the kept part runs into the next line. A kept
  // piece is copied whole, whatever bytes it holds.
  char piece[kPieceLength + 1];
  uint16_t length = 0;
  while (ok && ReadPiece(piece, sizeof piece, config, &length))
    if (!PieceHolds(piece, length, "HIMEM"))
      ok = RtWriteBytes(piece, length, temp) == length;
  return ok;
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
  // A run cut off while the new CONFIG.SYS was moved in left the old one as
  // CONFIG.$$$: it is the CONFIG.SYS to edit.
  RecoverSetAside(configPath);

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
