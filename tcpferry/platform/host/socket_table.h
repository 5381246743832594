// What the WinSock layer keeps about each socket beyond its host fd (the
// socket table of blocking.h): how far its connection has come, which select
// and WSAAsyncSelect need to tell an idle socket from a closed one, and its
// WSAAsyncSelect registration. The notification thread that posts the
// asynchronous events reads this too, so it is kept behind one lock here
// (socket_table.cpp), and callers get copies.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// The WSAAsyncSelect events, with WinSock's bits (FD_READ ...).
constexpr int32_t kAsyncRead = 0x01;
constexpr int32_t kAsyncWrite = 0x02;
constexpr int32_t kAsyncOutOfBand = 0x04;
constexpr int32_t kAsyncAccept = 0x08;
constexpr int32_t kAsyncConnect = 0x10;
constexpr int32_t kAsyncClose = 0x20;
constexpr int32_t kAsyncAll = 0x3F;

struct SocketInfo {
  int fd = -1;
  bool stream = false;
  bool connectStarted = false;  // connect() was called on it
  bool connected = false;       // it has been connected (accepted, or its connect completed)
};

// A new socket (socket(), accept()). An accepted socket takes over the
// WSAAsyncSelect registration of its listening socket, as WinSock 1.1 has
// it; `listening` is 0 for a socket that was not accepted.
void TrackSocket(uint16_t socket, int fd, bool stream, bool connected, uint16_t listening);
// Before the socket's fd is closed: drops its entry and registration, and
// makes sure the notification thread no longer polls the fd.
void ForgetSocket(uint16_t socket);
bool FindSocketInfo(uint16_t socket, SocketInfo& info);
void NoteConnectStarted(uint16_t socket);
// Idempotent: cheap on a socket known to be connected.
void NoteConnected(uint16_t socket);

// WSAAsyncSelect: events 0 cancels the registration. Each event is posted
// as `message` with wParam the socket and lParam WSAMAKESELECTREPLY(event,
// error) to the window behind the link `windowPath` (hwnd-XXXX in the
// runtime folder), by a thread of its own that watches the sockets.
// False when the thread cannot be started.
bool RegisterAsync(uint16_t socket, uint16_t window, uint16_t message, int32_t events,
                   const std::string& windowPath);
bool AsyncRegistered(uint16_t socket);
// The calls that re-enable an event once it has been posted, as a 1.1 stack
// does: recv and recvfrom re-enable FD_READ (and FD_OOB), accept FD_ACCEPT,
// send and sendto that would have blocked FD_WRITE, connect FD_CONNECT
// (connectPending: a non-blocking connect is under way).
void ReenableAsync(uint16_t socket, int32_t events);
void AsyncConnectStarted(uint16_t socket);

}  // namespace host
