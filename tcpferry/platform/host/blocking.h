// What the host implementation of the WinSock calls builds on: the task's
// last error, its table of 16-bit sockets, and the blocking machinery.
//
// This header does not include winsock.h, so a file that calls the host's
// socket functions can include it beside <sys/socket.h>. The WinSock calls
// themselves (win16::recv ...) are defined in files that include winsock.h
// and not the host's socket headers; between the two, pass host values
// (flags, levels, options, errno) through plain functions.
//
// A blocking call, written with this machinery:
//
//   int16_t win16::recv(SOCKET s, char* buffer, int16_t length, int16_t flags) {
//     if (!host::WinsockReady()) return SOCKET_ERROR;
//     int fd = host::SocketFd(s);
//     if (fd < 0) return SOCKET_ERROR;                     // WSAENOTSOCK set
//     host::BlockingCall call;                              // claims the task's one slot
//     if (!call.Started()) return SOCKET_ERROR;              // WSAEINPROGRESS set
//     for (;;) {
//       ssize_t n = HostRecvNow(fd, buffer, length, flags);  // MSG_DONTWAIT, in a POSIX file
//       if (n >= 0) return n;
//       if (errno != EAGAIN || host::SocketNonBlocking(s))
//         return host::FailFromErrno(errno);                 // WSAEWOULDBLOCK when non-blocking
//       if (call.WaitFor(fd, POLLIN) != host::BlockingCall::kReady)
//         return SOCKET_ERROR;                               // WSAEINTR set (or time-out)
//     }
//   }
//
// While it waits, SEND and DDE frames of the task's other connections are
// handled nested and posted messages dispatched; a nested blocking call is
// refused with WSAEINPROGRESS; WSACancelBlockingCall, the task stopping
// (WM_QUIT posted), the client of the call going away, or a socket it waits
// on being closed with the connection that made it, ends the wait with
// WSAEINTR.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>

namespace host {

// The task's WinSock last error (WSAGetLastError).
void SetWinsockError(int16_t error);
// The WSA error of a host errno value (EWOULDBLOCK gives WSAEWOULDBLOCK ...).
int16_t WinsockErrorFromErrno(int error);
// Sets the error from errno and returns SOCKET_ERROR (-1).
int16_t FailFromErrno(int error);

// True after a successful WSAStartup not yet undone by WSACleanup; otherwise
// sets WSANOTINITIALISED.
bool WinsockReady();

// The task's sockets. Numbers are 16-bit, never 0 or INVALID_SOCKET.
// AddSocket takes ownership of the host fd, and the socket belongs to the
// connection whose frame is being handled (it is closed when that goes); it
// returns INVALID_SOCKET (FFFFh) with WSAEMFILE when the table is full (and
// closes the fd).
uint16_t AddSocket(int fd);
// The host fd of an open socket; -1 with WSAENOTSOCK otherwise.
int SocketFd(uint16_t socket);
bool SocketNonBlocking(uint16_t socket);
void SetSocketNonBlocking(uint16_t socket, bool nonBlocking);
// Closes the host fd and frees the number.
void RemoveSocket(uint16_t socket);
// Upper bound on open sockets (WSADATA.iMaxSockets).
constexpr uint16_t kMaxSockets = 256;

class BlockingCall {
 public:
  enum Outcome { kReady, kTimedOut, kInterrupted };

  // Claims the task's one blocking slot; when a blocking call is already in
  // progress, Started() is false and WSAEINPROGRESS is set.
  BlockingCall();
  ~BlockingCall();
  BlockingCall(const BlockingCall&) = delete;
  BlockingCall& operator=(const BlockingCall&) = delete;

  bool Started() const { return started_; }

  // Waits until one of the fds has an event (their revents filled in), or
  // timeoutMs passes (below 0: no limit), while serving the task.
  // kInterrupted sets WSAEINTR.
  Outcome Wait(pollfd* fds, size_t count, int32_t timeoutMs = -1);
  Outcome WaitFor(int fd, short events, int32_t timeoutMs = -1);

 private:
  bool started_ = false;
};

}  // namespace host
