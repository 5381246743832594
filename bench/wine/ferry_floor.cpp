// The floor of the relay's benchmarks: a Win32 program that a client finds
// and speaks to exactly as it does a TCPFERRY server (the hidden window,
// the DDE service named for it, WM_COPYDATA calls, reply blocks fetched by
// DDE request) and that answers the calls the benchmark makes with the
// bytes the relay would give, without any WinSock behind them. What a
// client measures against it is the cost of the messages alone.
//
// With FERRY_FLOOR_WINSOCK=1 in its environment it makes, for each call,
// the WinSock call the relay makes, through the 32-bit WinSock (socket,
// connect, recv, closesocket on a real socket), and answers with what that
// call gave: the cost of the messages and of that one call, which any relay
// that really calls WinSock on this system pays.
//
//   ferry_floor.exe WORD...   (a command line, as the relay wants, for DDE)
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <windows.h>
#include <ddeml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tcpferry/call_table.h"

namespace {

DWORD instance = 0;
HSZ serviceName = nullptr;
HWND serverWindow = nullptr;
bool callsWinsock = false;

uint32_t Field(const COPYDATASTRUCT* request, uint32_t offset) {
  uint32_t value = 0;
  if (request->cbData >= offset + 4)
    std::memcpy(&value, static_cast<const uint8_t*>(request->lpData) + offset, 4);
  return value;
}

LRESULT Handle(HDDEDATA data) { return static_cast<LRESULT>(reinterpret_cast<uintptr_t>(data)); }

// recv: the count, then that many bytes, as the relay's reply block; the
// bytes are the socket's when the floor calls WinSock.
LRESULT Receive(const COPYDATASTRUCT* request) {
  int32_t length = static_cast<int32_t>(Field(request, call::recv::kLength));
  if (length > static_cast<int32_t>(call::kMaxReceive)) length = call::kMaxReceive;
  if (length < 0) length = 0;
  std::vector<uint8_t> block(call::recv::kReplyData + length, 'f');
  if (callsWinsock)
    length = recv(Field(request, call::recv::kSocket),
                  reinterpret_cast<char*>(block.data() + call::recv::kReplyData), length, 0);
  if (length <= 0) return length;
  uint32_t count = static_cast<uint32_t>(length);
  std::memcpy(block.data() + call::recv::kReplyCount, &count, 4);
  return Handle(DdeCreateDataHandle(instance, block.data(),
                                    static_cast<DWORD>(call::recv::kReplyData + count), 0,
                                    serviceName, 0, 0));
}

LRESULT Socket() {
  if (!callsWinsock) return 1;
  return static_cast<LRESULT>(socket(AF_INET, SOCK_STREAM, 0));
}

LRESULT Connect(const COPYDATASTRUCT* request) {
  if (!callsWinsock) return 0;
  if (request->cbData < call::socket_address::kSize) return -1;
  sockaddr_in peer;
  std::memcpy(&peer, static_cast<const uint8_t*>(request->lpData) + call::socket_address::kAddress,
              sizeof peer);
  return connect(Field(request, call::socket_address::kSocket),
                 reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
}

LRESULT Close(const COPYDATASTRUCT* request) {
  if (!callsWinsock) return 0;
  return closesocket(Field(request, call::closesocket::kSocket));
}

LRESULT Call(WPARAM index, const COPYDATASTRUCT* request) {
  switch (index) {
    case call::kWSAStartup:
      return 0;
    case call::kWSACleanup:
      PostQuitMessage(0);
      return 0;
    case call::kWSAGetLastError:
      return callsWinsock ? WSAGetLastError() : 0;
    case call::kSocket:
      return Socket();
    case call::kConnect:
      return Connect(request);
    case call::kCloseSocket:
      return Close(request);
    case call::kShutdown:
      return 0;
    case call::kRecv:
      return Receive(request);
    default:
      return -1;
  }
}

LRESULT CALLBACK Window(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COPYDATA:
      return Call(wParam, reinterpret_cast<const COPYDATASTRUCT*>(lParam));
    case WM_DESTROY:
    case WM_CLOSE:
    case WM_ENDSESSION:
      PostQuitMessage(0);
      break;
    default:
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

HDDEDATA CALLBACK Dde(UINT type, UINT, HCONV, HSZ, HSZ item, HDDEDATA, ULONG_PTR, ULONG_PTR) {
  switch (type) {
    case XTYP_CONNECT:
      return reinterpret_cast<HDDEDATA>(1);
    case XTYP_REQUEST: {
      char text[40] = "";
      DdeQueryStringA(instance, item, text, sizeof text, CP_WINANSI);
      return reinterpret_cast<HDDEDATA>(static_cast<uintptr_t>(std::strtoul(text, nullptr, 16)));
    }
    case XTYP_DISCONNECT:
      PostQuitMessage(0);
      return reinterpret_cast<HDDEDATA>(1);
    default:
      return nullptr;
  }
}

}  // namespace

int main() {
  const char* winsock = std::getenv("FERRY_FLOOR_WINSOCK");
  callsWinsock = winsock != nullptr && std::strcmp(winsock, "1") == 0;
  WSADATA started;
  if (callsWinsock && WSAStartup(MAKEWORD(1, 1), &started) != 0) return 1;
  serverWindow = CreateWindowA("STATIC", "\r\nVersion 2.01\r\n", 0, 0, 0, 0, 0, nullptr, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
  if (serverWindow == nullptr) return 1;
  if (DdeInitializeA(&instance, Dde, APPCLASS_STANDARD, 0) != DMLERR_NO_ERROR) return 1;
  char name[20];
  std::snprintf(name, sizeof name, "TCPFERRY.DLL-%X",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(serverWindow) & 0xFFFF));
  serviceName = DdeCreateStringHandleA(instance, name, CP_WINANSI);
  DdeNameService(instance, serviceName, nullptr, DNS_REGISTER);
  SetWindowLongPtrA(serverWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Window));
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  DdeUninitialize(instance);
  if (callsWinsock) WSACleanup();
  return 0;
}
