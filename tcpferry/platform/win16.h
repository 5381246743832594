// The Win16 KERNEL and USER services the relay server uses: 16-bit window
// handles, one message queue per task, window procedures, MessageBox,
// wsprintf and GetTickCount. The host implementation is in host/.
//
// Everything lives in namespace win16 so that the Windows names (MSG, BOOL,
// SendMessage ...) never meet the host's own declarations; the server's code
// opens the namespace with a using-directive.
//
// Widths are those of Windows 3.1, with one exception: an LPARAM and the
// value of SetWindowLong must carry a far pointer (WM_COPYDATA, GWL_WNDPROC),
// which on the host is pointer-sized instead of 32 bits.
#pragma once

#include <cstddef>
#include <cstdarg>
#include <cstdint>

namespace win16 {

using BOOL = int16_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using UINT = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using LONG_PTR = intptr_t;
using HANDLE = uint16_t;
using HWND = uint16_t;
using HINSTANCE = uint16_t;
using HMENU = uint16_t;
using WPARAM = uint16_t;
using LPARAM = intptr_t;
using LRESULT = int32_t;
using LPSTR = char*;
using LPCSTR = const char*;

constexpr BOOL FALSE = 0;
constexpr BOOL TRUE = 1;

using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

struct POINT {
  int16_t x;
  int16_t y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

// What lParam of WM_COPYDATA points to.
struct COPYDATASTRUCT {
  DWORD dwData;
  DWORD cbData;
  void* lpData;
};

// Messages.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_GETTEXT = 0x000D;
constexpr UINT WM_GETTEXTLENGTH = 0x000E;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_COPYDATA = 0x004A;
constexpr UINT WM_USER = 0x0400;

// SetWindowLong / GetWindowLong indices.
constexpr int16_t GWL_WNDPROC = -4;

// MessageBox flags and answers.
constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_ICONHAND = 0x0010;
constexpr UINT MB_TASKMODAL = 0x2000;
constexpr int16_t IDOK = 1;

// ShowWindow commands (WinMain's last argument).
constexpr int16_t SW_HIDE = 0;
constexpr int16_t SW_SHOWNORMAL = 1;

// Windows: only the "STATIC" class is known. A window is created hidden
// whatever its style says (nothing here draws). Returns 0 when the class is
// unknown or no handle is free.
HWND CreateWindow(LPCSTR className, LPCSTR windowName, DWORD style, int16_t x, int16_t y,
                  int16_t width, int16_t height, HWND parent, HMENU menu, HINSTANCE instance,
                  void* param);
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
// GWL_WNDPROC only: returns the previous procedure, 0 for a bad window or index.
LONG_PTR SetWindowLong(HWND window, int16_t index, LONG_PTR value);
LONG_PTR GetWindowLong(HWND window, int16_t index);
// WM_CLOSE destroys the window; WM_GETTEXT / WM_SETTEXT / WM_GETTEXTLENGTH
// work on the title; WM_QUERYENDSESSION answers TRUE; everything else 0.
// Messages that carry a pointer never come from a client: a SEND frame of
// one is answered 0 and a POST frame of one dropped (WM_COPYDATA comes with
// its data in the frame).
LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The task's message queue. GetMessage waits, serving the task's connections
// meanwhile (a SEND that arrives is delivered to its window at once), and
// returns FALSE for WM_QUIT. hwnd 0 and a 0,0 range take every message.
BOOL GetMessage(MSG* message, HWND window, UINT first, UINT last);
BOOL TranslateMessage(const MSG* message);
LONG DispatchMessage(const MSG* message);
void PostQuitMessage(int16_t exitCode);
// A window of this task gets the message queued; any other window is reached
// through its hwnd-XXXX link with a POST frame. A message that carries a
// pointer (WM_COPYDATA, WM_SETTEXT, WM_GETTEXT ...) cannot be posted: FALSE.
BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Delivered synchronously to a window of this task; 0 for any other window.
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Writes "caption: text" on the standard error stream; answers IDOK.
int16_t MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT flags);

// wsprintf: %[-][0][#][width][.precision][l|h](d|i|u|x|X|c|s) and %%, as
// Windows has them; "l" takes a 32-bit argument (a Win16 long). Output stops
// at the buffer's size (and at 1024 characters, Windows' limit) and is
// always terminated. Returns the number of characters stored.
int16_t wvsprintf(char* buffer, size_t size, LPCSTR format, va_list arguments);
template <size_t N>
inline int16_t wsprintf(char (&buffer)[N], LPCSTR format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int16_t stored = wvsprintf(buffer, N, format, arguments);
  va_end(arguments);
  return stored;
}

// Milliseconds since an arbitrary start, 32 bits, wrapping.
DWORD GetTickCount();

}  // namespace win16

// The program's entry, defined by the program and called by the start-up
// code (host/main.cpp) with the command line that follows the program name.
int16_t WinMain(win16::HINSTANCE instance, win16::HINSTANCE previous, win16::LPSTR commandLine,
                int16_t showCommand);
