// USER: the window, its procedure, the message loop, MessageBox, wsprintf
// and GetTickCount over the real USER module.
//
// The system's window procedure is a near function: the window's real
// procedure is the exported far entry (ordinal 1, entry.S), which finds the
// near procedure of its window here. WM_COPYDATA's COPYDATASTRUCT and its
// data arrive as far pointers and are copied into DGROUP first.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tcpferry/platform/win16.h"
#include "tcpferry/platform/win16/far.h"

WIN16_IMPORT(CreateWindow);
WIN16_IMPORT(DefWindowProc);
WIN16_IMPORT(SetWindowLong);
WIN16_IMPORT(GetMessage);
WIN16_IMPORT(PeekMessage);
WIN16_IMPORT(TranslateMessage);
WIN16_IMPORT(DispatchMessage);
WIN16_IMPORT(PostQuitMessage);
WIN16_IMPORT(MessageBox);
WIN16_IMPORT(GetTickCount);
WIN16_IMPORT(wvsprintf);

namespace win16 {

using layer::Pascal;

namespace {

// The MSG of USER: packed, 18 bytes.
struct [[gnu::packed]] RawMsg {
  uint16_t hwnd;
  uint16_t message;
  uint16_t wParam;
  uint32_t lParam;
  uint32_t time;
  int16_t x;
  int16_t y;
};
static_assert(sizeof(RawMsg) == 18);

// COPYDATASTRUCT as a 16-bit window gets it: lpData is 16:16.
struct [[gnu::packed]] RawCopyData {
  uint32_t dwData;
  uint32_t cbData;
  uint32_t lpData;
};
static_assert(sizeof(RawCopyData) == 12);

// The windows whose procedure is a near one of the program's.
struct Subclass {
  HWND window;
  WNDPROC procedure;
};
Subclass Subclassed[4];

WNDPROC ProcedureOf(HWND window) {
  for (const Subclass& s : Subclassed)
    if (s.window == window && s.procedure != nullptr) return s.procedure;
  return nullptr;
}

int16_t Remember(HWND window, WNDPROC procedure) {
  for (Subclass& s : Subclassed) {
    if (s.window == window || s.procedure == nullptr) {
      s.window = window;
      s.procedure = procedure;
      return 1;
    }
  }
  return 0;
}

RawMsg ToRaw(const MSG* m) {
  return RawMsg{m->hwnd, m->message, m->wParam, static_cast<uint32_t>(m->lParam),
                m->time, m->pt.x,    m->pt.y};
}

LRESULT CallWithCopyData(WNDPROC procedure, HWND window, UINT message, WPARAM wParam,
                         uint32_t lParam) {
  RawCopyData raw{};
  layer::Win16CopyIn(&raw, lParam, sizeof raw);
  // A block that does not fit the local heap reaches the call as no data
  // at all (lpData null): the call then fails as for a short request.
  void* block = nullptr;
  if (raw.cbData > 0 && raw.lpData != 0) {
    block = std::malloc(raw.cbData);
    if (block != nullptr) layer::Win16CopyIn(block, raw.lpData, static_cast<uint16_t>(raw.cbData));
  }
  COPYDATASTRUCT copy{raw.dwData, raw.cbData, block};
  LRESULT result = procedure(window, message, wParam, reinterpret_cast<LPARAM>(&copy));
  std::free(block);
  return result;
}

}  // namespace

HWND CreateWindow(LPCSTR className, LPCSTR windowName, DWORD style, int16_t x, int16_t y,
                  int16_t width, int16_t height, HWND parent, HMENU menu, HINSTANCE instance,
                  void* param) {
  return static_cast<HWND>(Pascal()
                               .Ptr(className)
                               .Ptr(windowName)
                               .Long(style)
                               .Word(x)
                               .Word(y)
                               .Word(width)
                               .Word(height)
                               .Word(parent)
                               .Word(menu)
                               .Word(instance)
                               .Ptr(param)
                               .Call(Imp_CreateWindow));
}

// GWL_WNDPROC takes a near procedure of the program: the window gets the
// far entry, which calls it. Returns the previous far procedure.
LONG_PTR SetWindowLong(HWND window, int16_t index, LONG_PTR value) {
  uint32_t far = static_cast<uint32_t>(value);
  if (index == GWL_WNDPROC) {
    if (!Remember(window, reinterpret_cast<WNDPROC>(value))) return 0;
    far = layer::FarEntry(layer::Win16WindowEntry);
  }
  return static_cast<LONG_PTR>(
      Pascal().Word(window).Word(static_cast<uint16_t>(index)).Long(far).Call(Imp_SetWindowLong));
}

LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return static_cast<LRESULT>(Pascal()
                                  .Word(window)
                                  .Word(message)
                                  .Word(wParam)
                                  .Long(static_cast<uint32_t>(lParam))
                                  .Call(Imp_DefWindowProc));
}

// USER's own loop. Wine has been seen to cut the wParam of posted DDE
// messages to a 16-bit handle in a 16-bit loop, so that its DDEML dropped
// them (WM_DDE_TERMINATE above all); with this loop every end of a
// conversation reached DDECALLBACK16 under Wine 8.0, so the loop stays the
// one Windows has rather than going through USER32 by generic thunks.
BOOL GetMessage(MSG* message, HWND window, UINT first, UINT last) {
  RawMsg raw{};
  BOOL result = static_cast<BOOL>(
      Pascal().Ptr(&raw).Word(window).Word(first).Word(last).Call(Imp_GetMessage));
  message->hwnd = raw.hwnd;
  message->message = raw.message;
  message->wParam = raw.wParam;
  message->lParam = static_cast<LPARAM>(raw.lParam);
  message->time = raw.time;
  message->pt = POINT{raw.x, raw.y};
  return result;
}

BOOL TranslateMessage(const MSG* message) {
  RawMsg raw = ToRaw(message);
  return static_cast<BOOL>(Pascal().Ptr(&raw).Call(Imp_TranslateMessage));
}

LONG DispatchMessage(const MSG* message) {
  RawMsg raw = ToRaw(message);
  return static_cast<LONG>(Pascal().Ptr(&raw).Call(Imp_DispatchMessage));
}

void PostQuitMessage(int16_t exitCode) {
  Pascal().Word(static_cast<uint16_t>(exitCode)).Call(Imp_PostQuitMessage);
}

int16_t MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT flags) {
  return static_cast<int16_t>(
      Pascal().Word(owner).Ptr(text).Ptr(caption).Word(flags).Call(Imp_MessageBox));
}

DWORD GetTickCount() { return Pascal().Call(Imp_GetTickCount); }

namespace {

// USER's wvsprintf reads its arguments as a Win16 caller lays them out:
// a word for %c %d %i %u %x %X, two for an "l" conversion, and a 16:16
// pointer for %s. The program's own arguments are 32-bit ints and near
// pointers; this puts each into the form the format asks for.
uint16_t PackArguments(LPCSTR format, va_list arguments, uint16_t* words, uint16_t room) {
  uint16_t n = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p == '-' || *p == '#' || *p == '0') ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (*p == '.') {
      ++p;
      while (*p >= '0' && *p <= '9') ++p;
    }
    bool isLong = false;
    if (*p == 'l' || *p == 'L') {
      isLong = true;
      ++p;
    } else if (*p == 'h' || *p == 'H') {
      ++p;
    }
    if (*p == '\0') break;
    if (n + 2 > room) break;
    if (*p == 's' || *p == 'S') {
      uint32_t far = layer::Far(va_arg(arguments, const char*));
      words[n++] = static_cast<uint16_t>(far);
      words[n++] = static_cast<uint16_t>(far >> 16);
    } else if (isLong) {
      uint32_t value = va_arg(arguments, uint32_t);
      words[n++] = static_cast<uint16_t>(value);
      words[n++] = static_cast<uint16_t>(value >> 16);
    } else {
      words[n++] = static_cast<uint16_t>(va_arg(arguments, unsigned));
    }
  }
  return n;
}

// wvsprintf writes at most 1024 characters and the NUL.
char FormatOutput[1025];

}  // namespace

int16_t wvsprintf(char* buffer, size_t size, LPCSTR format, va_list arguments) {
  if (size == 0) return 0;
  uint16_t words[32];
  PackArguments(format, arguments, words, sizeof words / sizeof words[0]);
  int16_t n =
      static_cast<int16_t>(Pascal().Ptr(FormatOutput).Ptr(format).Ptr(words).Call(Imp_wvsprintf));
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) > size - 1) n = static_cast<int16_t>(size - 1);
  std::memcpy(buffer, FormatOutput, static_cast<size_t>(n));
  buffer[n] = '\0';
  return n;
}

int16_t layer::DispatchPending() {
  constexpr uint16_t kRemove = 0x0001;
  RawMsg raw{};
  while (static_cast<uint16_t>(
      Pascal().Ptr(&raw).Word(0).Word(0).Word(0).Word(kRemove).Call(Imp_PeekMessage))) {
    if (raw.message == WM_QUIT) {
      PostQuitMessage(static_cast<int16_t>(raw.wParam));
      return 0;
    }
    Pascal().Ptr(&raw).Call(Imp_TranslateMessage);
    Pascal().Ptr(&raw).Call(Imp_DispatchMessage);
  }
  return 1;
}

}  // namespace win16

// The far window procedure's near half (entry.S).
extern "C" win16::LRESULT Win16WindowProc(win16::HWND window, win16::UINT message,
                                          win16::WPARAM wParam, uint32_t lParam) {
  using namespace win16;
  WNDPROC procedure = ProcedureOf(window);
  if (procedure == nullptr)
    return DefWindowProc(window, message, wParam, static_cast<LPARAM>(lParam));
  if (message == WM_COPYDATA && lParam != 0)
    return CallWithCopyData(procedure, window, message, wParam, lParam);
  return procedure(window, message, wParam, static_cast<LPARAM>(lParam));
}
