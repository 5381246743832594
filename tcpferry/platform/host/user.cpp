// USER: windows, their procedures and the task's message queue. Windows of
// this task are entries here; every other window is a hwnd-XXXX link in the
// runtime folder, reached with a POST frame.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "tcpferry/platform/host/frames.h"
#include "tcpferry/platform/host/runtime.h"
#include "tcpferry/platform/host/task.h"
#include "tcpferry/platform/win16.h"

namespace win16 {
namespace {

struct Window {
  HWND hwnd;
  WNDPROC procedure;
  std::string title;
  bool destroying;
};

std::vector<Window> windows;
std::deque<MSG> queue;
bool quitPosted = false;
int16_t quitCode = 0;
HWND nextHandle = 0;  // 0: not yet read from $WIN16_FIRST_HWND

// GetMessage's filter, for the stop check of its wait.
HWND filterWindow = 0;
UINT filterFirst = 0;
UINT filterLast = 0;

Window* FindWindow(HWND hwnd) {
  if (hwnd == 0) return nullptr;
  for (auto& window : windows) {
    if (window.hwnd == hwnd) return &window;
  }
  return nullptr;
}

WNDPROC ProcedureOf(HWND hwnd) {
  Window* window = FindWindow(hwnd);
  return window == nullptr ? nullptr : window->procedure;
}

// The static control draws text; here nothing is drawn, so it only keeps
// its title, as DefWindowProc does.
LRESULT StaticProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, message, wParam, lParam);
}

bool Matches(const MSG& message) {
  if (filterWindow != 0 && message.hwnd != filterWindow) return false;
  if (filterFirst == 0 && filterLast == 0) return true;
  return message.message >= filterFirst && message.message <= filterLast;
}

bool MessageWaiting() {
  if (quitPosted) return true;
  for (const MSG& message : queue) {
    if (Matches(message)) return true;
  }
  return false;
}

MSG MakeMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG made{};
  made.hwnd = hwnd;
  made.message = message;
  made.wParam = wParam;
  made.lParam = lParam;
  made.time = GetTickCount();
  return made;
}

// The messages below WM_USER whose wParam or lParam is a pointer in Win16
// (or a buffer's size beside one). None of them may come from a frame or go
// through the queue: a value from a frame, or the event word of a
// WSAAsyncSelect notice posted to a window a client named, is never an
// address in this process. WM_COPYDATA comes only in a SEND frame, which
// carries its data, and is made into a COPYDATASTRUCT here.
bool CarriesPointer(UINT message) {
  switch (message) {
    case 0x0001:  // WM_CREATE: CREATESTRUCT
    case 0x000C:  // WM_SETTEXT: the text
    case 0x000D:  // WM_GETTEXT: the buffer
    case 0x001A:  // WM_WININICHANGE: the section name
    case 0x001B:  // WM_DEVMODECHANGE: the device name
    case 0x0024:  // WM_GETMINMAXINFO: MINMAXINFO
    case 0x002B:  // WM_DRAWITEM: DRAWITEMSTRUCT
    case 0x002C:  // WM_MEASUREITEM: MEASUREITEMSTRUCT
    case 0x002D:  // WM_DELETEITEM: DELETEITEMSTRUCT
    case 0x0039:  // WM_COMPAREITEM: COMPAREITEMSTRUCT
    case 0x0046:  // WM_WINDOWPOSCHANGING: WINDOWPOS
    case 0x0047:  // WM_WINDOWPOSCHANGED: WINDOWPOS
    case 0x004A:  // WM_COPYDATA: COPYDATASTRUCT
    case 0x0081:  // WM_NCCREATE: CREATESTRUCT
    case 0x0083:  // WM_NCCALCSIZE: NCCALCSIZE_PARAMS
    case 0x0087:  // WM_GETDLGCODE: MSG
    case 0x0220:  // WM_MDICREATE: MDICREATESTRUCT
    case 0x030C:  // WM_ASKCBFORMATNAME: the buffer
      return true;
    default:
      return false;
  }
}

std::string LinkPath(HWND hwnd) {
  return host::TaskFolder() + "/" + host::WindowLinkName(hwnd);
}

}  // namespace

HWND CreateWindow(LPCSTR className, LPCSTR windowName, DWORD, int16_t, int16_t, int16_t, int16_t,
                  HWND, HMENU, HINSTANCE, void*) {
  if (!host::TaskStarted() || className == nullptr || strcasecmp(className, "STATIC") != 0)
    return 0;
  if (nextHandle == 0) nextHandle = host::FirstWindowHandle();
  HWND hwnd = host::ClaimWindowLink(host::TaskFolder(), host::TaskSocketName(), nextHandle);
  if (hwnd == 0) return 0;
  nextHandle = hwnd == 0xFFFF ? 1 : static_cast<HWND>(hwnd + 1);
  windows.push_back(Window{hwnd, StaticProcedure, windowName == nullptr ? "" : windowName, false});
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  Window* window = FindWindow(hwnd);
  if (window == nullptr || window->destroying) return FALSE;
  window->destroying = true;
  WNDPROC procedure = window->procedure;
  procedure(hwnd, WM_DESTROY, 0, 0);
  for (size_t i = 0; i < windows.size(); ++i) {
    if (windows[i].hwnd != hwnd) continue;
    windows.erase(windows.begin() + static_cast<ptrdiff_t>(i));
    break;
  }
  host::ReleaseLink(LinkPath(hwnd), host::TaskSocketName());
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return FindWindow(hwnd) != nullptr ? TRUE : FALSE; }

LONG_PTR SetWindowLong(HWND hwnd, int16_t index, LONG_PTR value) {
  Window* window = FindWindow(hwnd);
  if (window == nullptr || index != GWL_WNDPROC || value == 0) return 0;
  LONG_PTR old = reinterpret_cast<LONG_PTR>(window->procedure);
  window->procedure = reinterpret_cast<WNDPROC>(value);
  return old;
}

LONG_PTR GetWindowLong(HWND hwnd, int16_t index) {
  Window* window = FindWindow(hwnd);
  if (window == nullptr || index != GWL_WNDPROC) return 0;
  return reinterpret_cast<LONG_PTR>(window->procedure);
}

LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* window = FindWindow(hwnd);
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_SETTEXT:
      if (window == nullptr) return FALSE;
      window->title = lParam == 0 ? "" : reinterpret_cast<const char*>(lParam);
      return TRUE;
    case WM_GETTEXTLENGTH:
      return window == nullptr ? 0 : static_cast<LRESULT>(window->title.size());
    case WM_GETTEXT: {
      if (window == nullptr || wParam == 0 || lParam == 0) return 0;
      char* buffer = reinterpret_cast<char*>(lParam);
      size_t n = std::min<size_t>(window->title.size(), wParam - 1u);
      std::memcpy(buffer, window->title.data(), n);
      buffer[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    default:
      return 0;
  }
}

BOOL GetMessage(MSG* message, HWND hwnd, UINT first, UINT last) {
  filterWindow = hwnd;
  filterFirst = first;
  filterLast = last;
  for (;;) {
    for (auto it = queue.begin(); it != queue.end(); ++it) {
      if (!Matches(*it)) continue;
      *message = *it;
      queue.erase(it);
      return TRUE;
    }
    if (quitPosted) {
      quitPosted = false;
      *message = MakeMessage(0, WM_QUIT, static_cast<WPARAM>(quitCode), 0);
      return FALSE;
    }
    host::Serve(nullptr, 0, -1, MessageWaiting);
  }
}

BOOL TranslateMessage(const MSG*) { return FALSE; }  // no keyboard, nothing to translate

LONG DispatchMessage(const MSG* message) {
  WNDPROC procedure = ProcedureOf(message->hwnd);
  if (procedure == nullptr) return 0;
  return procedure(message->hwnd, message->message, message->wParam, message->lParam);
}

void PostQuitMessage(int16_t exitCode) {
  quitPosted = true;
  quitCode = exitCode;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // A pointer is only valid while its message is sent, and in this process.
  if (hwnd == 0 || CarriesPointer(message)) return FALSE;
  if (FindWindow(hwnd) != nullptr) {
    queue.push_back(MakeMessage(hwnd, message, wParam, lParam));
    return TRUE;
  }
  if (!host::TaskStarted()) return FALSE;
  int fd = host::ConnectUnix(LinkPath(hwnd), true);
  if (fd < 0) return FALSE;
  std::vector<uint8_t> frame = host::SendFrame(host::kFramePost, hwnd, message, wParam,
                                               static_cast<uint32_t>(lParam));
  bool sent = host::WriteAll(fd, frame.data(), frame.size());
  close(fd);
  return sent ? TRUE : FALSE;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC procedure = ProcedureOf(hwnd);
  if (procedure == nullptr) return 0;
  return procedure(hwnd, message, wParam, lParam);
}

}  // namespace win16

namespace host {

using namespace win16;

uint32_t DeliverSend(const FrameRequest& request) {
  if (request.message == WM_COPYDATA) {
    COPYDATASTRUCT data{request.dwData, request.cbData, request.data};
    return static_cast<uint32_t>(
        SendMessage(request.hwnd, WM_COPYDATA, request.wParam, reinterpret_cast<LPARAM>(&data)));
  }
  // Refused, as DefWindowProc answers what it does not handle.
  if (CarriesPointer(request.message)) return 0;
  LPARAM lParam = static_cast<int32_t>(request.lParam);
  return static_cast<uint32_t>(SendMessage(request.hwnd, request.message, request.wParam, lParam));
}

void DeliverPost(const FrameRequest& request) {
  if (CarriesPointer(request.message) || FindWindow(request.hwnd) == nullptr) return;
  LPARAM lParam = static_cast<int32_t>(request.lParam);
  queue.push_back(MakeMessage(request.hwnd, request.message, request.wParam, lParam));
}

bool QuitPending() { return quitPosted; }
bool PostedPending() { return !queue.empty(); }

void DispatchPosted() {
  // Only what is queued now: a message posted while dispatching waits for
  // the next round, so a window that keeps posting cannot hold the call.
  for (size_t n = queue.size(); n > 0 && !queue.empty(); --n) {
    MSG message = queue.front();
    queue.pop_front();
    DispatchMessage(&message);
  }
}

void ReleaseWindowLinks() {
  for (const auto& window : windows) host::ReleaseLink(LinkPath(window.hwnd), TaskSocketName());
  windows.clear();
}

}  // namespace host
