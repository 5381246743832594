// WinSock: select over the 16-bit socket sets.
//
// A socket is ready to read when data, the end of its stream, an error or
// (listening) a connection waits; to write when it is connected (a
// non-blocking connect that has finished) and has room; exceptionally when
// out-of-band data waits or its connect failed. A stream socket that was
// never connected and does not listen is never ready: the host reports it
// hung up.
//
// A select that has to wait is a blocking call: it claims the task's one
// blocking slot and waits through the blocking machinery, in slices, so
// that what calls served meanwhile do to its sockets is seen.
#include <cstdint>
#include <vector>

#include "tcpferry/platform/host/blocking.h"
#include "tcpferry/platform/host/host_net.h"
#include "tcpferry/platform/host/socket_table.h"
#include "tcpferry/platform/winsock.h"

namespace win16 {
namespace {

constexpr int32_t kSliceMs = 100;
constexpr int kSets = 3;  // read, write, exception
// The sockets a set holds (64), counted from the set: a C library header
// may have made FD_SETSIZE its own macro (1024) again.
constexpr u_int kSetCapacity = sizeof(fd_set::fd_array) / sizeof(SOCKET);

// Whether the socket is ready for `set` now (0 read, 1 write, 2
// exception), and the poll events to wait for until it may be.
bool Probe(SOCKET s, int fd, int set, short& waitEvents) {
  host::SocketInfo info;
  host::FindSocketInfo(s, info);
  host::NetPoll now = host::NetPollNow(fd);
  const short forSet[kSets] = {host::NetInputEvents(), host::NetOutputEvents(),
                               host::NetUrgentEvents()};
  waitEvents = 0;
  if (!info.stream) {
    if (set == 2) return false;  // datagrams have no out-of-band data
    waitEvents = forSet[set];
    return set == 0 ? now.input : now.output;
  }
  switch (host::NetStreamPhase(fd)) {
    case host::NetPhase::kListening:
      if (set != 0) return false;
      waitEvents = forSet[0];
      return now.input;
    case host::NetPhase::kConnecting:
      waitEvents = host::NetOutputEvents();  // its end shows as writable, or as an error
      return false;
    case host::NetPhase::kConnected:
      if (!info.connected) host::NoteConnected(s);
      waitEvents = forSet[set];
      if (set == 0) return now.input || now.peerDone || now.error;
      return set == 1 ? now.output : now.urgent;
    case host::NetPhase::kClosed:
      if (info.connected) return set == 0;       // recv reports the end
      if (info.connectStarted) return set == 2;  // the connect failed
      return false;
  }
  return false;
}

struct Member {
  int set;
  u_int index;
  int fd;
};

}  // namespace

int16_t select(int16_t, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet,
               const timeval* timeout) {
  if (!host::WinsockReady()) return SOCKET_ERROR;
  fd_set* sets[kSets] = {readSet, writeSet, exceptSet};
  std::vector<Member> members;
  for (int set = 0; set < kSets; ++set) {
    if (sets[set] == nullptr) continue;
    if (sets[set]->fd_count > kSetCapacity) {
      host::SetWinsockError(WSAEINVAL);
      return SOCKET_ERROR;
    }
    for (u_int i = 0; i < sets[set]->fd_count; ++i) {
      int fd = host::SocketFd(sets[set]->fd_array[i]);
      if (fd < 0) return SOCKET_ERROR;  // WSAENOTSOCK
      members.push_back(Member{set, i, fd});
    }
  }
  if (members.empty()) {
    host::SetWinsockError(WSAEINVAL);  // nothing to wait for
    return SOCKET_ERROR;
  }
  int64_t waitMs = -1;
  if (timeout != nullptr) {
    if (timeout->tv_sec < 0 || timeout->tv_usec < 0) {
      host::SetWinsockError(WSAEINVAL);
      return SOCKET_ERROR;
    }
    waitMs = static_cast<int64_t>(timeout->tv_sec) * 1000 + timeout->tv_usec / 1000;
  }

  std::vector<bool> ready(members.size());
  std::vector<pollfd> waits;
  auto probeAll = [&] {
    int count = 0;
    waits.clear();
    for (size_t m = 0; m < members.size(); ++m) {
      const Member& member = members[m];
      short events = 0;
      ready[m] = Probe(sets[member.set]->fd_array[member.index], member.fd, member.set, events);
      if (ready[m]) ++count;
      if (events != 0) waits.push_back(pollfd{member.fd, events, 0});
    }
    return count;
  };

  int count = probeAll();
  if (count == 0 && waitMs != 0) {
    host::BlockingCall call;
    if (!call.Started()) return SOCKET_ERROR;  // WSAEINPROGRESS
    const DWORD start = GetTickCount();
    while (count == 0) {
      int32_t slice = kSliceMs;
      if (waitMs >= 0) {
        int64_t left = waitMs - static_cast<int64_t>(GetTickCount() - start);
        if (left <= 0) break;
        if (left < slice) slice = static_cast<int32_t>(left);
      }
      if (call.Wait(waits.data(), waits.size(), slice) == host::BlockingCall::kInterrupted)
        return SOCKET_ERROR;  // WSAEINTR
      count = probeAll();
    }
  }

  // Each set keeps its ready sockets, in their order.
  for (int set = 0; set < kSets; ++set) {
    if (sets[set] == nullptr) continue;
    u_int kept = 0;
    for (size_t m = 0; m < members.size(); ++m) {
      if (members[m].set != set || !ready[m]) continue;
      sets[set]->fd_array[kept++] = sets[set]->fd_array[members[m].index];
    }
    sets[set]->fd_count = kept;
  }
  return static_cast<int16_t>(count);
}

}  // namespace win16
