// PCDEMO: a small DOS program that shows what the virtual PC offers, written
// over the platform interface only, as the system's own code is. It draws a
// screen in video memory, lists the files of C:\ with find first / next,
// and offers four actions by key: write a text file, move it with the
// command interpreter's MOVE, take a file out of the setup CD's cabinet with
// EXTRACT, and clear the screen with CLS. Esc ends it.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/pc.h"

namespace {

uint16_t Screen = 0;  // segment of the text screen

const uint8_t kBlue = 1, kGrey = 7, kWhite = 15, kYellow = 14, kBlack = 0;

void Cell(int row, int col, uint8_t ch, uint8_t fg, uint8_t bg) {
  uint8_t cell[2] = {ch, static_cast<uint8_t>(fg | (bg << 4))};
  VideoWriteCells(Screen, static_cast<uint16_t>(row * 80 + col), cell, 1);
}

void Text(int row, int col, const char* text, uint8_t fg, uint8_t bg) {
  for (; *text && col < 80; ++text, ++col) Cell(row, col, static_cast<uint8_t>(*text), fg, bg);
}

void Fill(int row, int col, int height, int width, uint8_t fg, uint8_t bg) {
  for (int r = row; r <= row + height; ++r)
    for (int c = col; c <= col + width; ++c) Cell(r, c, ' ', fg, bg);
}

void Frame(int row, int col, int height, int width, uint8_t fg, uint8_t bg) {
  Cell(row, col, 201, fg, bg);
  Cell(row, col + width, 187, fg, bg);
  Cell(row + height, col, 200, fg, bg);
  Cell(row + height, col + width, 188, fg, bg);
  for (int c = col + 1; c < col + width; ++c) {
    Cell(row, c, 205, fg, bg);
    Cell(row + height, c, 205, fg, bg);
  }
  for (int r = row + 1; r < row + height; ++r) {
    Cell(r, col, 186, fg, bg);
    Cell(r, col + width, 186, fg, bg);
  }
}

void Status(const char* text) {
  Fill(24, 0, 0, 79, kYellow, kBlue);
  Text(24, 1, text, kYellow, kBlue);
}

// The entries of C:\ in DOS order, with their attributes as DIR /A shows them.
void ListRoot() {
  Fill(4, 2, 16, 36, kGrey, kBlue);
  Frame(3, 1, 18, 38, kGrey, kBlue);
  Text(3, 3, " C:\\ by find first / next ", kWhite, kBlue);
  DosFindData record;
  int row = 4;
  uint16_t error = DosFindFirst("C:\\*.*", ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY | ATTR_LABEL,
                                &record);
  for (; error == 0 && row < 21; error = DosFindNext(&record), ++row) {
    char line[40];
    char flags[6] = "-----";
    if (record.attributes & ATTR_READONLY) flags[0] = 'R';
    if (record.attributes & ATTR_HIDDEN) flags[1] = 'H';
    if (record.attributes & ATTR_SYSTEM) flags[2] = 'S';
    if (record.attributes & ATTR_ARCHIVE) flags[3] = 'A';
    if (record.attributes & ATTR_LABEL) flags[4] = 'V';
    if (record.attributes & ATTR_DIRECTORY)
      snprintf(line, sizeof line, "%-12s  <DIR>      %s", record.name, flags);
    else
      snprintf(line, sizeof line, "%-12s %10lu %s", record.name,
               static_cast<unsigned long>(record.size), flags);
    Text(row, 3, line, kGrey, kBlue);
  }
}

void DrawMain() {
  Fill(0, 0, 24, 79, kGrey, kBlue);
  Frame(0, 0, 2, 79, kWhite, kBlue);
  Text(1, 2, "PCDEMO - the virtual PC of rescue", kWhite, kBlue);
  ListRoot();
  Frame(3, 41, 18, 37, kGrey, kBlue);
  Text(3, 43, " Keys ", kWhite, kBlue);
  Text(5, 43, "1  write C:\\DEMO\\NOTE.TXT", kGrey, kBlue);
  Text(7, 43, "2  MOVE it into C:\\DEMO\\OLD", kGrey, kBlue);
  Text(9, 43, "3  EXTRACT README.TXT from", kGrey, kBlue);
  Text(10, 46, "the setup CD's cabinet", kGrey, kBlue);
  Text(12, 43, "4  CLS (then any key)", kGrey, kBlue);
  Text(14, 43, "Esc  end the demo", kGrey, kBlue);
  Text(17, 43, "Box characters: \xC9\xCD\xBB \xBA \xC8\xCD\xBC", kGrey, kBlue);
  Text(18, 43, "Attributes: R H S A V", kGrey, kBlue);
  BiosSetCursor(25, 0);   // below the screen: hidden
}

void WriteNote() {
  DosMakeDirectory("C:\\DEMO");
  RtStream* out = RtOpenStream("C:\\DEMO\\NOTE.TXT", "w");
  if (out == nullptr) {
    char text[80];
    snprintf(text, sizeof text, "Cannot write C:\\DEMO\\NOTE.TXT: %s", RtErrorText(RtErrno()));
    Status(text);
    return;
  }
  RtWriteText("Written by PCDEMO\n", out);
  RtWriteText("as a text stream: each line ends in CR LF on disk\n", out);
  int16_t closed = RtCloseStream(out);
  RtStatInfo info;
  char text[80];
  if (closed == 0 && RtStat("C:\\DEMO\\NOTE.TXT", &info) == 0)
    snprintf(text, sizeof text, "Wrote C:\\DEMO\\NOTE.TXT: 2 lines, %ld bytes on disk",
             static_cast<long>(info.size));
  else
    snprintf(text, sizeof text, "Writing C:\\DEMO\\NOTE.TXT failed: %s", RtErrorText(RtErrno()));
  Status(text);
}

void MoveNote() {
  DosMakeDirectory("C:\\DEMO\\OLD");
  int16_t code = RtSystem("move C:\\DEMO\\NOTE.TXT C:\\DEMO\\OLD > NUL");
  char text[80];
  snprintf(text, sizeof text, "move C:\\DEMO\\NOTE.TXT C:\\DEMO\\OLD > NUL: exit code %d%s",
           code, RtAccess("C:\\DEMO\\OLD\\NOTE.TXT") == 0 ? ", moved" : "");
  Status(text);
}

void ExtractReadme() {
  // The CD-ROM drive, as the multiplex interrupt reports it.
  uint16_t first = 0;
  if (MuxCdromCount(&first) == 0) {
    Status("No CD-ROM drive on this machine");
    return;
  }
  char command[200];
  char letter = static_cast<char>('A' + first);
  snprintf(command, sizeof command, "%c:\\WIN95\\EXTRACT /L C:\\DEMO /Y %c:\\WIN95\\DEMO.CAB readme.txt > NUL",
           letter, letter);
  DosMakeDirectory("C:\\DEMO");
  int16_t code = RtSystem(command);
  RtStatInfo info;
  char text[80];
  if (code == 0 && RtStat("C:\\DEMO\\README.TXT", &info) == 0) {
    snprintf(text, sizeof text, "EXTRACT from %c: exit code 0, C:\\DEMO\\README.TXT %ld bytes", letter,
             static_cast<long>(info.size));
  } else {
    snprintf(text, sizeof text, "EXTRACT from %c: exit code %d", letter, code);
  }
  Status(text);
  // Show the first line of what came out.
  RtStream* in = RtOpenStream("C:\\DEMO\\README.TXT", "r");
  if (in == nullptr) return;
  char line[34];
  if (RtReadLine(line, sizeof line, in) != nullptr) {
    char* end = strchr(line, '\n');
    if (end) *end = 0;
    Fill(20, 43, 0, 34, kGrey, kBlue);
    Text(20, 43, line, kWhite, kBlue);
  }
  RtCloseStream(in);
}

void ExitScreen() {
  Fill(0, 0, 24, 79, kGrey, kBlack);
  Text(0, 0, "PCDEMO ended.", kGrey, kBlack);
  BiosSetCursor(1, 0);
}

}  // namespace

int16_t PcDemoMain(int16_t, char**) {
  Screen = BiosGetVideoMode() == 7 ? 0xB000 : 0xB800;
  uint8_t probe[2];
  if (VideoReadCells(Screen, 0, probe, 1) != 1) return 1;
  DrawMain();
  Status("Press 1, 2, 3, 4 or Esc");
  for (;;) {
    uint16_t key = BiosReadKey();
    uint8_t ch = static_cast<uint8_t>(key & 0xFF);
    if (ch == 27) break;
    if (ch == '1') WriteNote();
    else if (ch == '2') MoveNote();
    else if (ch == '3') ExtractReadme();
    else if (ch == '4') {
      RtSystem("CLS");
      BiosReadKey();
      DrawMain();
      Status("CLS cleared the screen; drawn again");
      continue;
    } else {
      Status("That key does nothing here: press 1, 2, 3, 4 or Esc");
      continue;
    }
    ListRoot();
  }
  ExitScreen();
  RtPutStdout("PCDEMO: done\n");
  return 0;
}
