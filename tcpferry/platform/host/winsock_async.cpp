// WinSock: WSAAsyncSelect. The registration and the thread that posts the
// events are in socket_table.cpp; this is the call and its checks.
#include <sys/stat.h>

#include <string>

#include "tcpferry/platform/host/blocking.h"
#include "tcpferry/platform/host/runtime.h"
#include "tcpferry/platform/host/socket_table.h"
#include "tcpferry/platform/host/task.h"
#include "tcpferry/platform/winsock.h"

namespace win16 {

static_assert(FD_READ == host::kAsyncRead && FD_WRITE == host::kAsyncWrite &&
              FD_OOB == host::kAsyncOutOfBand && FD_ACCEPT == host::kAsyncAccept &&
              FD_CONNECT == host::kAsyncConnect && FD_CLOSE == host::kAsyncClose);

int16_t WSAAsyncSelect(SOCKET s, HWND window, u_int message, int32_t events) {
  if (!host::WinsockReady()) return SOCKET_ERROR;
  if (host::SocketFd(s) < 0) return SOCKET_ERROR;
  // Bits past the six events of 1.1 (a later stack's) are not looked at.
  events &= host::kAsyncAll;
  // The events go to a window that exists: one of this task's, or another
  // task's behind its hwnd-XXXX link.
  std::string path = host::TaskFolder() + "/" + host::WindowLinkName(window);
  struct stat link;
  if (events != 0 && (window == 0 || !host::TaskStarted() || lstat(path.c_str(), &link) != 0)) {
    host::SetWinsockError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  // The socket becomes non-blocking, and stays so after a cancel.
  host::SetSocketNonBlocking(s, true);
  if (!host::RegisterAsync(s, window, message, events, path)) {
    host::SetWinsockError(WSAENOBUFS);
    return SOCKET_ERROR;
  }
  return 0;
}

}  // namespace win16
