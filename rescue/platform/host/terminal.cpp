// The terminal renderer: the 80 x 25 text screen drawn with ncurses, code
// page 437 shown as its Unicode glyphs, the 16 PC colours (bright
// backgrounds too, as with blinking switched off), and keys from the
// keyboard as (scan code, character) pairs.
//
// The program writes video memory directly, so the layer cannot see each
// write: it redraws what changed (against a shadow copy) whenever the
// program waits for or looks for a key, moves the cursor, runs a command or
// touches a drive, at most every 30 ms, and at once when a wait starts.
#define _XOPEN_SOURCE_EXTENDED 1
#include <curses.h>

#include <clocale>
#include <cstring>

#include "platform/host/vpc_internal.h"

namespace vpc::detail {

class Terminal {
 public:
  SCREEN* screen = nullptr;
  uint8_t shadow[4000];
  bool valid = false;
  bool sixteen = false;   // 16 colours and 256 pairs: every PC colour exact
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

Terminal* OpenTerminal() {
  setlocale(LC_ALL, "");
  Terminal* t = new Terminal;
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

void DrawTerminal(Terminal* t, const uint8_t* video, int cursorRow, int cursorColumn,
                  bool force) {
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
  nodelay(stdscr, wait ? FALSE : TRUE);
  for (;;) {
    wint_t ch = 0;
    int result = get_wch(&ch);
    if (result == ERR) return 0;
    if (result == KEY_CODE_YES && ch == KEY_RESIZE) {
      clear();
      t->valid = false;
      Machine* m = CurrentMachine();
      if (m) DrawTerminal(t, m->video, m->cursorRow, m->cursorColumn, true);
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
