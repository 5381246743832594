// Inside the host Win16 layer: the task (this process) with its runtime
// folder, task socket and client connections, and the serving loop that
// GetMessage and the blocking calls of WinSock wait in. Not for the server's
// own code, which sees only win16.h, ddeml.h and winsock.h.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tcpferry/platform/host/frames.h"

namespace host {

// Makes and checks the runtime folder and listens on task-<pid>.sock.
// Returns "" on success, else the reason (the process then ends with 2).
std::string StartTask();
// Closes every connection and removes the task's socket and links.
void EndTask();
bool TaskStarted();
const std::string& TaskFolder();
const std::string& TaskSocketName();

enum class ServeEnd { kReady, kTimedOut, kStopped };
using StopCheck = bool (*)();

// Serves the task's connections (accepting, reading and handling frames,
// which may nest; closing connections past their time limits, task.cpp)
// until one of `fds` has an event (revents filled in:
// kReady), `stop` answers true (checked before each wait and after each
// frame: kStopped), or timeoutMs passes (kTimedOut; below 0: no limit).
ServeEnd Serve(pollfd* fds, size_t count, int32_t timeoutMs, StopCheck stop);

// The client connections the task holds (closed ones not yet let go
// included), for a caller that serves until its clients are done.
size_t ConnectionsHeld();

// The connection whose frame is being handled now, 0 when none: what a call
// makes (a socket) belongs to it.
uint32_t CurrentConnection();

// USER side (user.cpp), called for the frames.
uint32_t DeliverSend(const FrameRequest& request);
void DeliverPost(const FrameRequest& request);
bool QuitPending();
bool PostedPending();
// Dispatches the messages queued now, as WinSock's default blocking hook
// does; WM_QUIT stays pending for the message loop.
void DispatchPosted();
void ReleaseWindowLinks();

// DDEML side (ddeml.cpp), called for the frames.
uint32_t DdeFrameConnect(uint32_t connection, std::string_view service, std::string_view topic);
uint32_t DdeFrameRequest(uint32_t connection, uint32_t conversation, std::string_view item,
                         uint16_t format, std::vector<uint8_t>& data);
uint32_t DdeFrameDisconnect(uint32_t connection, uint32_t conversation);
// The connection has gone: each conversation on it ends (XTYP_DISCONNECT).
void DdeConnectionClosed(uint32_t connection);
void DdeReleaseServiceLinks();

// WinSock side (winsock.cpp). The connection has gone: the sockets made
// through it are closed.
void SocketsConnectionClosed(uint32_t connection);
// The client of a connection whose frame is being handled has gone: the
// blocking call made for that frame, if it is one, is cancelled.
void BlockingOwnerGone(uint32_t connection);

}  // namespace host
