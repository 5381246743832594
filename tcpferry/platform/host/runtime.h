// The runtime folder that the relay's tasks and clients meet in:
//
//   task-<pid>.sock   the Unix socket of a task (mode 0600)
//   hwnd-XXXX         link to the socket of the task that owns window XXXX
//   dde/<service>     link to the socket of the task that registered <service>
//
// The folder is $TCPFERRY_RUNTIME, else $XDG_RUNTIME_DIR/win16, else
// /tmp/win16-<uid>. It must be a real directory of this user with mode 0700
// (nothing for group or others), and so must dde/ inside it; connections from
// another user are refused (SO_PEERCRED). Shared by the server's Win16 layer
// and the client library.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace host {

std::string RuntimeFolderPath();

// Makes the folder and dde/ (mode 0700) when `create`, then checks both.
// Returns "" when they can be used, else the reason, naming the path.
std::string CheckRuntimeFolder(const std::string& folder, bool create);

// True when the process at the other end of the connected Unix socket runs
// as this process's user; `process`, when given, gets that process's pid.
bool PeerIsSameUser(int fd, pid_t* process = nullptr);

std::string TaskSocketName(pid_t pid);      // task-<pid>.sock
std::string WindowLinkName(uint16_t hwnd);  // hwnd-XXXX, upper-case hex
std::string ServiceLinkPath(const std::string& folder, const std::string& service);

// A service name that can be a file name in dde/: 1-255 characters, no '/',
// no NUL, not "." or "..".
bool ServiceNameUsable(const std::string& service);

// The first handle a task hands out: $WIN16_FIRST_HWND (hex, 1-FFFF), else
// 1000h.
uint16_t FirstWindowHandle();

// A time in milliseconds from the environment variable `name` (a positive
// decimal number), else `fallback`.
int64_t SettingMs(const char* name, int64_t fallback);

// Links hwnd-XXXX to `socketName` for the first handle from `first` on that
// no live task holds (a link of a task that has ended is taken over).
// Returns 0 when every handle is taken.
uint16_t ClaimWindowLink(const std::string& folder, const std::string& socketName,
                         uint16_t first);

// Links dde/<service> to the task socket; false when a live task holds the
// name or the name cannot be a file name.
bool ClaimServiceLink(const std::string& folder, const std::string& service,
                      const std::string& socketName);

// Removes the sockets of tasks that have ended (their pid runs no more and
// the socket takes no connection) and every link to a socket that is gone.
void RemoveEndedTasks(const std::string& folder);

// Removes a link if it still points at `socketName` (never another task's).
void ReleaseLink(const std::string& linkPath, const std::string& socketName);

// The pid named by a link's target (task-<pid>.sock or ../task-<pid>.sock);
// 0 when the path is no such link.
pid_t LinkOwner(const std::string& linkPath);

// A server started by hand says on stderr which service it registered and
// where; one that a client started ($TCPFERRY_QUIET set) says nothing.
bool AnnounceWanted();
void AnnounceService(const std::string& folder, const std::string& service);

// Connects a stream socket to `path`; -1 with errno set on failure. With
// checkPeer, a peer of another user is refused (EACCES).
int ConnectUnix(const std::string& path, bool checkPeer);

}  // namespace host
