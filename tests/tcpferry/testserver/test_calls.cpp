#include "tests/tcpferry/testserver/test_calls.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tcpferry/platform/host/blocking.h"

int32_t WaitForDatagram(uint16_t port, int32_t timeoutMs) {
  host::BlockingCall call;
  if (!call.Started()) return -1;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return host::FailFromErrno(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    close(fd);
    return host::FailFromErrno(error);
  }
  int32_t result = -1;
  switch (call.WaitFor(fd, POLLIN, timeoutMs)) {
    case host::BlockingCall::kReady: {
      char buffer[512];
      ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      result = n >= 0 ? static_cast<int32_t>(n) : host::FailFromErrno(errno);
      break;
    }
    case host::BlockingCall::kTimedOut:
      result = 0;
      break;
    case host::BlockingCall::kInterrupted:
      result = -1;
      break;
  }
  close(fd);
  return result;
}
