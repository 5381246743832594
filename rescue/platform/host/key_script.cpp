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

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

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
        token.key = KeyForName(name.data(), name.size());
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
