// The key script: the keys a headless run types.
//
//   token   := printable character | "{" name "}" | "{" character "}"
//   script  := { blanks | ["~" [digits]] token }
//
// A printable character types itself ({ and ~ are written {{} and {~}, a
// blank {Space}). Names, in any case: Enter Esc Space Tab Backspace Up Down
// Left Right Home End PgUp PgDn Ins Del F1-F12. "~" types the key ahead,
// "~N" lets N looks find nothing first (see bios.cpp for when keys arrive).
#include <cstring>

#include "platform/host/vpc_internal.h"

namespace vpc::detail {
namespace {

struct Named {
  const char* name;
  uint16_t key;
};

const Named kNamed[] = {
    {"ENTER", 0x1C0D}, {"ESC", 0x011B},  {"SPACE", 0x3920}, {"TAB", 0x0F09},
    {"BACKSPACE", 0x0E08}, {"UP", 0x4800}, {"DOWN", 0x5000}, {"LEFT", 0x4B00},
    {"RIGHT", 0x4D00}, {"HOME", 0x4700}, {"END", 0x4F00},  {"PGUP", 0x4900},
    {"PGDN", 0x5100}, {"INS", 0x5200},   {"DEL", 0x5300},   {"F1", 0x3B00},
    {"F2", 0x3C00},   {"F3", 0x3D00},    {"F4", 0x3E00},    {"F5", 0x3F00},
    {"F6", 0x4000},   {"F7", 0x4100},    {"F8", 0x4200},    {"F9", 0x4300},
    {"F10", 0x4400},  {"F11", 0x8500},   {"F12", 0x8600},
};

// US keyboard rows: scan code of the first key, plain and shifted characters.
struct Row {
  uint8_t scan;
  const char* plain;
  const char* shifted;
};
const Row kRows[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

uint16_t KeyForChar(uint8_t ch) {
  if (ch == ' ') return 0x3920;
  for (const Row& row : kRows) {
    for (const char* set : {row.plain, row.shifted}) {
      const char* at = strchr(set, ch);
      if (ch != 0 && at != nullptr)
        return static_cast<uint16_t>(((row.scan + (at - set)) << 8) | ch);
    }
  }
  return ch;   // no key of its own: scan code 0
}

bool ParseKeyScript(const std::string& text, std::vector<KeyToken>* tokens,
                    std::string* error) {
  tokens->clear();
  size_t i = 0;
  while (i < text.size()) {
    if (Blank(text[i])) {
      ++i;
      continue;
    }
    KeyToken token{0, false, 0};
    if (text[i] == '~') {
      token.ahead = true;
      ++i;
      uint32_t looks = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        looks = looks * 10 + static_cast<uint32_t>(text[i] - '0');
        if (looks > 60000) {
          *error = "~N: N is too large";
          return false;
        }
        ++i;
      }
      token.looks = static_cast<uint16_t>(looks);
      if (i >= text.size() || Blank(text[i])) {
        *error = "~ must be followed by a key";
        return false;
      }
    }
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '{') {
      size_t close = text.find('}', i + 2);
      if (close == std::string::npos) {
        *error = "{ without }";
        return false;
      }
      std::string name = text.substr(i + 1, close - i - 1);
      i = close + 1;
      if (name.size() == 1 && name[0] > ' ' && static_cast<unsigned char>(name[0]) < 0x7F) {
        token.key = KeyForChar(static_cast<uint8_t>(name[0]));
      } else {
        std::string upper = UpperAscii(name);
        for (const Named& n : kNamed)
          if (upper == n.name) token.key = n.key;
        if (token.key == 0) {
          *error = "unknown key {" + name + "}";
          return false;
        }
      }
    } else if (c > ' ' && c < 0x7F) {
      token.key = KeyForChar(c);
      ++i;
    } else {
      *error = "a character that is no key";
      return false;
    }
    tokens->push_back(token);
  }
  return true;
}

}  // namespace vpc::detail
