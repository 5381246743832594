// The terminal renderer: the 80 x 25 text screen drawn with ncurses, code
// page 437 shown as its Unicode glyphs, the 16 PC colours (bright
// backgrounds too, as with blinking switched off), and keys from the
// keyboard as (scan code, character) pairs.
//
// The program writes video memory directly, so the layer cannot see each
// write: it redraws what changed (against a shadow copy) whenever the
// program waits for or looks for a key, moves the cursor, runs a command or
// touches a drive, at most every 30 ms, and at once when a wait starts.
//
// In a locale whose characters are not UTF-8 (LANG=C) the frame characters
// come from the terminal's own line-drawing set (ncurses' ACS characters)
// and the marks and other symbols from ASCII stand-ins. A terminal smaller
// than 80 x 25 shows a request to make it larger instead of a cut-off
// screen; the program goes on, but a key it waits for is taken only once
// the whole screen can be seen.
#define _XOPEN_SOURCE_EXTENDED 1
#include <curses.h>
#include <langinfo.h>
#include <term.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "platform/host/vpc_internal.h"

namespace vpc::detail {

class Terminal {
 public:
  SCREEN* screen = nullptr;
  uint8_t shadow[4000];
  bool valid = false;
  bool sixteen = false;   // 16 colours and 256 pairs: every PC colour exact
  bool unicode = false;   // the locale writes UTF-8: code page 437 as Unicode
};

namespace {

// PC colour number -> curses colour (blue and red, cyan and brown swap).
const short kCursesColour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

void SetupColours(Terminal* t) {
  if (!has_colors()) return;
  start_color();
  t->sixteen = COLORS >= 16 && COLOR_PAIRS >= 257;
  if (t->sixteen) {
    for (int bg = 0; bg < 16; ++bg)
      for (int fg = 0; fg < 16; ++fg)
        init_pair(static_cast<short>(1 + bg * 16 + fg),
                  static_cast<short>(kCursesColour[fg & 7] + (fg & 8)),
                  static_cast<short>(kCursesColour[bg & 7] + (bg & 8)));
  } else {
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < 8; ++fg)
        init_pair(static_cast<short>(1 + bg * 8 + fg), kCursesColour[fg], kCursesColour[bg]);
  }
}

bool LargeEnough() { return LINES >= 25 && COLS >= 80; }

// A code page 437 character without Unicode output: frames and blocks from
// the terminal's line-drawing set (ASCII when it has none), the rest as
// ASCII stand-ins (AsciiStandIn).
const cchar_t* LineDrawing(uint8_t ch) {
  switch (ch) {
    case 0xC4: case 0xCD: return WACS_HLINE;
    case 0xB3: case 0xBA: return WACS_VLINE;
    case 0xDA: case 0xC9: case 0xD5: case 0xD6: return WACS_ULCORNER;
    case 0xBF: case 0xBB: case 0xB8: case 0xB7: return WACS_URCORNER;
    case 0xC0: case 0xC8: case 0xD4: case 0xD3: return WACS_LLCORNER;
    case 0xD9: case 0xBC: case 0xBE: case 0xBD: return WACS_LRCORNER;
    case 0xC3: case 0xCC: case 0xC6: case 0xC7: return WACS_LTEE;
    case 0xB4: case 0xB9: case 0xB5: case 0xB6: return WACS_RTEE;
    case 0xC2: case 0xCB: case 0xD1: case 0xD2: return WACS_TTEE;
    case 0xC1: case 0xCA: case 0xCF: case 0xD0: return WACS_BTEE;
    case 0xC5: case 0xCE: case 0xD8: case 0xD7: return WACS_PLUS;
    case 0xB0: case 0xB1: case 0xB2: return WACS_CKBOARD;
    case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: return WACS_BLOCK;
    default: return nullptr;
  }
}

char AsciiStandIn(uint8_t ch) {
  if (ch >= 0x20 && ch < 0x7F) return static_cast<char>(ch);
  switch (ch) {
    case 0x00: return ' ';
    case 0x04: return '*';   // the diamond: the step under way
    case 0xFB: return 'v';   // the check mark: a step done
    case 0x10: case 0x1A: case 0xAF: return '>';
    case 0x11: case 0x1B: case 0xAE: return '<';
    case 0x18: case 0x1E: return '^';
    case 0x19: case 0x1F: return 'v';
    case 0x07: case 0x09: case 0xF9: case 0xFA: return '.';
    case 0xFE: return '#';
    default: return '?';
  }
}

void DrawCell(Terminal* t, int row, int column, uint8_t ch, uint8_t attribute) {
  if (row >= LINES || column >= COLS) return;
  int fg = attribute & 15, bg = attribute >> 4;
  attr_t attrs = A_NORMAL;
  short pair = 0;
  if (has_colors()) {
    if (t->sixteen) {
      pair = static_cast<short>(1 + bg * 16 + fg);
    } else {
      pair = static_cast<short>(1 + (bg & 7) * 8 + (fg & 7));
      if (fg & 8) attrs |= A_BOLD;
    }
  } else if (bg != 0) {
    attrs |= A_REVERSE;
  }
  wchar_t text[2] = {static_cast<wchar_t>(Cp437Unicode(ch)), 0};
  if (!t->unicode) {
    const cchar_t* line = LineDrawing(ch);
    attr_t lineAttrs = 0;
    short linePair = 0;
    if (line == nullptr || getcchar(line, text, &lineAttrs, &linePair, nullptr) == ERR) {
      text[0] = static_cast<wchar_t>(AsciiStandIn(ch));
    } else {
      attrs |= lineAttrs & A_ALTCHARSET;
    }
  }
  cchar_t cell;
  setcchar(&cell, text, attrs, pair, nullptr);
  mvadd_wch(row, column, &cell);
}

uint16_t KeyFromCurses(int result, wint_t ch) {
  if (result == KEY_CODE_YES) {
    switch (ch) {
      case KEY_UP: return 0x4800;
      case KEY_DOWN: return 0x5000;
      case KEY_LEFT: return 0x4B00;
      case KEY_RIGHT: return 0x4D00;
      case KEY_HOME: return 0x4700;
      case KEY_END: return 0x4F00;
      case KEY_PPAGE: return 0x4900;
      case KEY_NPAGE: return 0x5100;
      case KEY_IC: return 0x5200;
      case KEY_DC: return 0x5300;
      case KEY_ENTER: return 0x1C0D;
      case KEY_BACKSPACE: return 0x0E08;
      case KEY_F(11): return 0x8500;
      case KEY_F(12): return 0x8600;
      default:
        if (ch >= KEY_F(1) && ch <= KEY_F(10))
          return static_cast<uint16_t>((0x3B + (ch - KEY_F(1))) << 8);
        return 0;
    }
  }
  switch (ch) {
    case 27: return 0x011B;
    case '\r': case '\n': return 0x1C0D;
    case 8: case 127: return 0x0E08;
    case '\t': return 0x0F09;
    default: break;
  }
  if (ch >= 1 && ch <= 26) {   // Ctrl+letter: the letter's key, the control code
    return static_cast<uint16_t>((KeyForChar(static_cast<uint8_t>('a' + ch - 1)) & 0xFF00) | ch);
  }
  if (ch >= 0x20 && ch < 0x7F) return KeyForChar(static_cast<uint8_t>(ch));
  for (int code = 0x80; code < 0x100; ++code)   // a character of code page 437
    if (Cp437Unicode(static_cast<uint8_t>(code)) == ch) return static_cast<uint16_t>(code);
  return 0;
}

}  // namespace

bool TerminalUsable(std::string* why) {
  if (!isatty(0)) {
    *why = "standard input is not a terminal";
    return false;
  }
  if (!isatty(1)) {
    *why = "standard output is not a terminal";
    return false;
  }
  const char* term = getenv("TERM");
  if (term == nullptr || *term == '\0') {
    *why = "TERM is not set";
    return false;
  }
  int error = 0;
  if (setupterm(term, 1, &error) != OK) {
    *why = std::string("TERM=") + term + " is not a terminal type this system knows";
    return false;
  }
  // A terminal that cannot place the cursor (TERM=dumb) cannot show a screen.
  bool addressable = cursor_address != nullptr;
  del_curterm(cur_term);
  if (!addressable) {
    *why = std::string("TERM=") + term + " cannot place the cursor";
    return false;
  }
  return true;
}

Terminal* OpenTerminal() {
  setlocale(LC_ALL, "");
  Terminal* t = new Terminal;
  t->unicode = strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  t->screen = newterm(nullptr, stdout, stdin);
  if (t->screen == nullptr) {
    delete t;
    return nullptr;
  }
  set_term(t->screen);
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  set_escdelay(25);
  SetupColours(t);
  erase();
  return t;
}

void CloseTerminal(Terminal* t) {
  if (t == nullptr) return;
  endwin();
  delscreen(t->screen);
  delete t;
}

namespace {

void ShowSizeRequest() {
  erase();
  curs_set(0);
  char text[160];
  snprintf(text, sizeof text,
           "This program needs a terminal of at least 80 x 25; this one is %d x %d. "
           "Make it larger to go on (Esc or q here ends).", COLS, LINES);
  mvaddnstr(0, 0, text, COLS * (LINES > 0 ? LINES : 1));
  refresh();
}

}  // namespace

bool WaitForTerminalSize(Terminal* t) {
  if (LargeEnough()) return true;
  ShowSizeRequest();
  timeout(100);
  for (;;) {
    if (HeldSignal() != 0) return false;
    wint_t ch = 0;
    int result = get_wch(&ch);
    if (result == KEY_CODE_YES && ch == KEY_RESIZE) {
      if (LargeEnough()) break;
      ShowSizeRequest();
    } else if (result == OK && (ch == 27 || ch == 'q' || ch == 'Q')) {
      return false;
    }
  }
  clear();
  t->valid = false;
  return true;
}

void DrawTerminal(Terminal* t, const uint8_t* video, int cursorRow, int cursorColumn,
                  bool force) {
  if (!LargeEnough()) {
    ShowSizeRequest();
    t->valid = false;
    return;
  }
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column) {
      int i = (row * 80 + column) * 2;
      if (!force && t->valid && memcmp(video + i, t->shadow + i, 2) == 0) continue;
      DrawCell(t, row, column, video[i], video[i + 1]);
    }
  }
  memcpy(t->shadow, video, 4000);
  t->valid = true;
  if (cursorRow < 25 && cursorColumn < 80 && cursorRow < LINES && cursorColumn < COLS) {
    curs_set(1);
    move(cursorRow, cursorColumn);
  } else {
    curs_set(0);
  }
  refresh();
}

uint16_t TerminalKey(Terminal* t, bool wait) {
  // A wait looks every 100 ms whether a signal came (the caller then ends
  // the run); a look does not wait at all.
  timeout(wait ? 100 : 0);
  for (;;) {
    wint_t ch = 0;
    int result = get_wch(&ch);
    if (result == ERR) {
      if (wait && HeldSignal() == 0) continue;
      return 0;
    }
    if (result == KEY_CODE_YES && ch == KEY_RESIZE) {
      clear();
      t->valid = false;
      Machine* m = CurrentMachine();
      if (m) DrawTerminal(t, m->video, m->cursorRow, m->cursorColumn, true);
      if (!wait) return 0;
      continue;
    }
    // Keys typed while the screen cannot be seen whole are not the answer
    // to anything the user could read.
    if (!LargeEnough()) {
      if (!wait) return 0;
      continue;
    }
    uint16_t key = KeyFromCurses(result, ch);
    if (key != 0 || !wait) return key;
  }
}

void TerminalMessage(Terminal* t, const std::string& text) {
  (void)t;
  int row = LINES > 25 ? 25 : LINES - 1;
  attr_t attrs = A_REVERSE;
  move(row, 0);
  clrtoeol();
  attron(attrs);
  mvaddnstr(row, 0, text.c_str(), COLS);
  attroff(attrs);
  refresh();
}

void MaybeDraw(bool force) {
  Machine* m = CurrentMachine();
  if (m == nullptr || m->terminal == nullptr) return;
  auto now = std::chrono::steady_clock::now();
  if (!force && now - m->lastDraw < std::chrono::milliseconds(30)) return;
  m->lastDraw = now;
  DrawTerminal(m->terminal, m->video, m->cursorRow, m->cursorColumn, false);
}

}  // namespace vpc::detail
