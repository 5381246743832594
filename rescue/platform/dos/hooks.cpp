// The DOS build's test hooks, read from the environment at start-up:
//
//   RESCUE_KEYS=PATH    the keys come from this key script (the --keys
//                       syntax) instead of the keyboard: a plain key is typed
//                       when the program waits with nothing typed, ~KEY as
//                       soon as the keys before it are used up, ~N KEY after
//                       N looks; a wait with the script used up ends the
//                       program with exit code 3.
//   RESCUE_SCREEN=PATH  receives a snapshot of the screen at every key wait
//                       and at the end (reasons "key wait", "exit",
//                       "restart"): "--- screen N: REASON ---", "cursor R C",
//                       25 rows of 80 characters (code page 437, code 0 as a
//                       blank), 25 rows of 160 hex digits of attributes.
//
// Without them the program reads the keyboard and writes nothing. The
// script is kept outside the data segment, in a DOS memory block.
#include "platform/common/key_names.h"
#include "platform/dos/layer.h"
#include "rt/runtime.h"

using namespace doslayer;

namespace {

const uint16_t kMaxScript = 32768;
const uint8_t kExitKeysUsedUp = 3;
const uint8_t kExitBadScript = 2;

char ScreenPath[128];
bool ScreenHook;
uint16_t Snapshots;

bool KeyHook;
uint16_t ScriptSegment;
uint16_t ScriptLength;
uint16_t ScriptAt;   // the next token's first character

struct Token {
  uint16_t key;
  bool ahead;
  uint16_t looks;
  uint16_t end;  // where the token after it starts
};

// One key waiting in the queue (a wait or a typed-ahead key puts it there).
uint16_t Queued;
bool LooksArmed;
uint16_t LooksLeft;

char ScriptChar(uint16_t at) {
  return at < ScriptLength ? static_cast<char>(FarByte(ScriptSegment, at)) : 0;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

[[noreturn]] void BadScript(const char* why) {
  RtPutStderr("RESCUE_KEYS: ");
  RtPutStderr(why);
  RtPutStderr("\n");
  DosExit(kExitBadScript);
}

// The token at ScriptAt; false at the end of the script.
bool NextToken(Token* t) {
  uint16_t at = ScriptAt;
  while (at < ScriptLength && Blank(ScriptChar(at))) ++at;
  if (at >= ScriptLength) return false;
  t->ahead = false;
  t->looks = 0;
  if (ScriptChar(at) == '~') {
    t->ahead = true;
    ++at;
    uint32_t looks = 0;
    while (ScriptChar(at) >= '0' && ScriptChar(at) <= '9') {
      looks = looks * 10 + static_cast<uint32_t>(ScriptChar(at++) - '0');
      if (looks > 60000) BadScript("~N: N is too large");
    }
    t->looks = static_cast<uint16_t>(looks);
    if (at >= ScriptLength || Blank(ScriptChar(at))) BadScript("~ must be followed by a key");
  }
  unsigned char c = static_cast<unsigned char>(ScriptChar(at));
  if (c == '{') {
    uint16_t close = static_cast<uint16_t>(at + 2);
    while (close < ScriptLength && ScriptChar(close) != '}') ++close;
    if (close >= ScriptLength) BadScript("{ without }");
    char name[16];
    uint16_t length = static_cast<uint16_t>(close - at - 1);
    if (length >= sizeof name) BadScript("unknown key");
    for (uint16_t i = 0; i < length; ++i) name[i] = ScriptChar(static_cast<uint16_t>(at + 1 + i));
    unsigned char only = static_cast<unsigned char>(name[0]);
    t->key = (length == 1 && only > ' ' && only < 0x7F) ? KeyForChar(only)
                                                        : KeyForName(name, length);
    if (t->key == 0) BadScript("unknown key");
    t->end = static_cast<uint16_t>(close + 1);
  } else if (c > ' ' && c < 0x7F) {
    t->key = KeyForChar(c);
    t->end = static_cast<uint16_t>(at + 1);
  } else {
    BadScript("a character that is no key");
  }
  return true;
}

// The typed-ahead key at the head of the script enters the queue once the
// keys before it are used up and its looks have passed.
void PumpScript() {
  Token t;
  if (Queued != 0 || !NextToken(&t) || !t.ahead) return;
  if (!LooksArmed) {
    LooksLeft = t.looks;
    LooksArmed = true;
  }
  if (LooksLeft > 0) return;
  Queued = t.key;
  ScriptAt = t.end;
  LooksArmed = false;
}

void LoadScript(const char* path) {
  int16_t handle;
  if (DosOpen(path, OPEN_READ, &handle) != 0) BadScript("cannot open the key script");
  ScriptSegment = RtDosAllocate(kMaxScript / 16, nullptr);
  if (ScriptSegment == 0) BadScript("no memory for the key script");
  uint8_t chunk[256];
  uint16_t done;
  while (ScriptLength < kMaxScript && DosRead(handle, chunk, sizeof chunk, &done) == 0 && done > 0) {
    if (done > kMaxScript - ScriptLength) done = static_cast<uint16_t>(kMaxScript - ScriptLength);
    FarWrite(ScriptSegment, ScriptLength, chunk, done);
    ScriptLength = static_cast<uint16_t>(ScriptLength + done);
  }
  DosClose(handle);
  KeyHook = true;
  PumpScript();
}

void PutNumber(char* line, uint16_t* n, uint16_t value) {
  char digits[6];
  uint16_t k = 0;
  do {
    digits[k++] = static_cast<char>('0' + value % 10);
    value = static_cast<uint16_t>(value / 10);
  } while (value != 0);
  while (k > 0) line[(*n)++] = digits[--k];
}

void PutText(char* line, uint16_t* n, const char* text) {
  while (*text != 0) line[(*n)++] = *text++;
}

void AtExit() {
  FlushAllStreams();
  WriteSnapshot("exit");
}

}  // namespace

namespace doslayer {

void StartHooks() {
  DosRegs r = RtRegs(0x0300);  // INT 10h 03h: where the cursor is now
  RtInt10(&r);
  CursorRow = static_cast<uint8_t>(r.dx >> 8);
  CursorColumn = static_cast<uint8_t>(r.dx & 0xFF);
  RtAtExit(AtExit);
  ScreenHook = RtGetEnv("RESCUE_SCREEN", ScreenPath, sizeof ScreenPath) && ScreenPath[0] != 0;
  char keys[128];
  if (RtGetEnv("RESCUE_KEYS", keys, sizeof keys) && keys[0] != 0) LoadScript(keys);
  // The programs this one runs (through COMMAND.COM) get a copy of the
  // environment: the hooks stay this program's.
  RtUnsetEnv("RESCUE_KEYS");
  RtUnsetEnv("RESCUE_SCREEN");
}

bool KeysFromScript() { return KeyHook; }

uint16_t ScriptWaitKey() {
  PumpScript();
  if (Queued == 0) {
    WriteSnapshot("key wait");
    Token t;
    if (!NextToken(&t)) DosExit(kExitKeysUsedUp);
    Queued = t.key;
    ScriptAt = t.end;
    LooksArmed = false;
  }
  uint16_t key = Queued;
  Queued = 0;
  PumpScript();
  return key;
}

uint16_t ScriptPeekKey() {
  PumpScript();
  if (Queued != 0) return Queued;
  Token t;
  if (NextToken(&t) && t.ahead && LooksArmed && LooksLeft > 0) --LooksLeft;
  return 0;
}

void WriteSnapshot(const char* reason) {
  if (!ScreenHook) return;
  int16_t handle;
  uint16_t e = DosOpen(ScreenPath, OPEN_WRITE, &handle);
  if (e == DOSERR_FILE_NOT_FOUND) e = DosCreate(ScreenPath, ATTR_NORMAL, &handle);
  if (e != 0) return;
  int32_t end;
  DosSeek(handle, 0, SEEK_FROM_END, &end);
  char line[168];
  uint16_t n = 0, done;
  PutText(line, &n, "--- screen ");
  PutNumber(line, &n, ++Snapshots);
  PutText(line, &n, ": ");
  PutText(line, &n, reason);
  PutText(line, &n, " ---\ncursor ");
  PutNumber(line, &n, CursorRow);
  PutText(line, &n, " ");
  PutNumber(line, &n, CursorColumn);
  PutText(line, &n, "\n");
  DosWrite(handle, line, n, &done);
  uint16_t segment = BiosGetVideoMode() == 7 ? 0xB000 : 0xB800;
  uint8_t cells[160];
  for (int part = 0; part < 2; ++part) {
    for (uint16_t row = 0; row < 25; ++row) {
      VideoReadCells(segment, static_cast<uint16_t>(row * 80), cells, 80);
      n = 0;
      for (uint16_t c = 0; c < 80; ++c) {
        uint8_t ch = cells[c * 2], attribute = cells[c * 2 + 1];
        if (part == 0) {
          line[n++] = ch == 0 ? ' ' : static_cast<char>(ch);
        } else {
          line[n++] = "0123456789ABCDEF"[attribute >> 4];
          line[n++] = "0123456789ABCDEF"[attribute & 15];
        }
      }
      line[n++] = '\n';
      DosWrite(handle, line, n, &done);
    }
  }
  DosClose(handle);
}

}  // namespace doslayer
