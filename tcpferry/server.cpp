// The server's frame: the hidden window, DDEML and its service, and the
// message loop that runs until something tells the server to stop.
#include <cstdint>

#include "tcpferry/relay.h"

using namespace win16;

HWND ServerWindow = 0;
DWORD DdeInstance = 0;
HSZ ServiceName = 0;
int16_t DdeMode = 0;
int16_t WinsockStarted = 0;
int16_t (*StartDde)() = PlainDdeSetup;

namespace {

const char kWindowTitle[] = "\r\nVersion 2.01\r\n";
const char kCaption[] = "TCPFERRY.DLL";

}  // namespace

int16_t PlainDdeSetup() {
  return DdeInitialize(&DdeInstance, DDECALLBACK16, 0, 0) == DMLERR_NO_ERROR ? 1 : 0;
}

int16_t ServiceDdeSetup() {
  char name[20];
  wsprintf(name, "TCPFERRY.DLL-%X", ServerWindow);
  if (DdeInitialize(&DdeInstance, DDECALLBACK16, 0, 0) != DMLERR_NO_ERROR) return 0;
  ServiceName = DdeCreateStringHandle(DdeInstance, name, CP_WINANSI);
  // A service that cannot be registered goes unnoticed: the server runs,
  // and no client finds it.
  DdeNameService(DdeInstance, ServiceName, 0, DNS_REGISTER);
  return 1;
}

int16_t WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int16_t) {
  if (commandLine != nullptr && commandLine[0] != '\0') {
    DdeMode = 1;
    StartDde = ServiceDdeSetup;
  }
  ServerWindow =
      CreateWindow("STATIC", kWindowTitle, 0, 0, 0, 0, 0, 0, 0, instance, nullptr);
  // Without a window no call can reach the server, and the service name
  // would carry handle 0: say so and end before DDE is set up.
  if (ServerWindow == 0) {
    MessageBox(0, "Cannot create window", kCaption, MB_TASKMODAL | MB_ICONHAND);
    return 0;
  }
  if (StartDde() == 0) {
    MessageBox(0, "Cannot initialize DDE", kCaption, MB_TASKMODAL | MB_ICONHAND);
    return 0;
  }
  // From here on the static control's own procedure is never called.
  SetWindowLong(ServerWindow, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(EVENTHANDLER));

  MSG message;
  while (GetMessage(&message, 0, 0, 0)) {
    TranslateMessage(&message);
    DispatchMessage(&message);
  }

  DdeUninitialize(DdeInstance);
  if (WinsockStarted) {
    if (WSAIsBlocking()) WSACancelBlockingCall();
    WSACleanup();
  }
  return 0;
}

LRESULT EVENTHANDLER(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COPYDATA:
      return DispatchCall(wParam, reinterpret_cast<COPYDATASTRUCT*>(lParam));
    case WM_DESTROY:
    case WM_CLOSE:
    case WM_ENDSESSION:  // whether or not the session really ends
      PostQuitMessage(0);
      return DefWindowProc(window, message, wParam, lParam);
    default:
      return DefWindowProc(window, message, wParam, lParam);
  }
}

HDDEDATA DDECALLBACK16(UINT type, UINT, HCONV, HSZ, HSZ string2, HDDEDATA, DWORD, DWORD) {
  if (DdeMode == 0) return 0;
  switch (type) {
    case XTYP_CONNECT:
      return 1;  // whatever topic and service
    case XTYP_REQUEST: {
      // The item names a reply handle in hexadecimal; at most 39 characters count.
      char item[40];
      item[0] = '\0';
      DdeQueryString(DdeInstance, string2, item, sizeof item, CP_WINANSI);
      return static_cast<HDDEDATA>(ParseItemHandle(item));
    }
    case XTYP_DISCONNECT:
      // The end of any conversation ends the server.
      PostQuitMessage(0);
      return 1;
    default:
      return 0;
  }
}
