// The sockets' connection state and their WSAAsyncSelect registrations, and
// the thread that posts the asynchronous events.
//
// A 1.1 stack posts each registered event once and then waits for the call
// that re-enables it (recv for FD_READ, accept for FD_ACCEPT, a send that
// would have blocked for FD_WRITE ...); FD_CONNECT is posted once per
// connect and FD_CLOSE once, after the data before it has been read when
// FD_READ is registered too. Here an event that may be posted is "armed";
// the thread polls each registered socket for its armed events only, posts
// what has become true, and disarms it. poll reports a hang-up whatever it
// is asked, so a socket whose poll answered with nothing to post is "stalled"
// and left out until a call on it changes its state; no socket can keep the
// thread spinning.
//
// The thread never closes an fd and touches one only with the lock held;
// ForgetSocket waits for it to leave a poll before the caller closes the fd,
// so a closed fd's number, handed out again, is never polled for the old
// socket.
#include "tcpferry/platform/host/socket_table.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tcpferry/platform/host/blocking.h"
#include "tcpferry/platform/host/frames.h"
#include "tcpferry/platform/host/host_net.h"
#include "tcpferry/platform/host/runtime.h"

namespace host {
namespace {

struct Entry {
  SocketInfo info;
  // WSAAsyncSelect
  uint16_t window = 0;
  uint16_t message = 0;
  int32_t events = 0;
  std::string windowPath;
  int32_t armed = 0;
  bool connectPending = false;  // FD_CONNECT still to come for a connect under way
  bool closeSent = false;
  bool stalled = false;
};

struct Post {
  std::string path;
  uint16_t window;
  uint16_t message;
  uint16_t socket;
  uint32_t lParam;
};

struct Table {
  std::mutex lock;
  std::condition_variable roundDone;
  std::unordered_map<uint16_t, Entry> entries;
  bool threadStarted = false;
  int wakeFd = -1;
  bool polling = false;
  uint64_t round = 0;
};

// Never destroyed: the thread runs until the process ends, past the
// destruction of statics.
Table& table = *new Table;

uint32_t SelectReply(int32_t event, int16_t error) {
  return static_cast<uint32_t>(event & 0xFFFF) | (static_cast<uint32_t>(static_cast<uint16_t>(error)) << 16);
}

void Wake() {
  if (table.wakeFd < 0) return;
  uint64_t one = 1;
  if (write(table.wakeFd, &one, sizeof one) < 0) {
    // The counter is far from full; a failed write only delays a round.
  }
}

// The poll events an entry waits for; 0 leaves it out of the poll.
short WantedEvents(const Entry& entry) {
  if (entry.events == 0 || entry.stalled) return 0;
  const int32_t armed = entry.armed;
  if (!entry.info.stream) {
    short wanted = 0;
    if (armed & kAsyncRead) wanted |= NetInputEvents();
    if (armed & kAsyncWrite) wanted |= NetOutputEvents();
    return wanted;
  }
  switch (NetStreamPhase(entry.info.fd)) {
    case NetPhase::kListening:
      return (armed & kAsyncAccept) ? NetInputEvents() : 0;
    case NetPhase::kConnecting:
      // The end of a connect shows as writable, or as an error.
      return entry.connectPending ? NetOutputEvents() : 0;
    case NetPhase::kConnected: {
      short wanted = 0;
      if (entry.connectPending) wanted |= NetOutputEvents();
      if (armed & kAsyncRead) wanted |= NetInputEvents();
      if (armed & kAsyncOutOfBand) wanted |= NetUrgentEvents();
      if ((armed & kAsyncWrite) && !entry.closeSent) wanted |= NetOutputEvents();
      if ((entry.events & kAsyncClose) && !entry.closeSent) wanted |= NetInputEvents();
      return wanted;
    }
    case NetPhase::kClosed:
      // A connect that failed, or a connection that ended, shows at once.
      if (entry.connectPending) return NetOutputEvents();
      if (entry.info.connected && (entry.events & kAsyncClose) && !entry.closeSent)
        return NetInputEvents();
      return 0;
  }
  return 0;
}

// Posts what has become true for an entry that poll woke; returns whether
// anything was posted.
bool Evaluate(uint16_t socket, Entry& entry, std::vector<Post>& posts) {
  bool posted = false;
  auto post = [&](int32_t event, int16_t error) {
    posts.push_back(Post{entry.windowPath, entry.window, entry.message, socket, SelectReply(event, error)});
    entry.armed &= ~event;
    posted = true;
  };
  const int fd = entry.info.fd;
  NetPoll now = NetPollNow(fd);
  if (!entry.info.stream) {
    if ((entry.armed & kAsyncRead) && now.input) post(kAsyncRead, 0);
    if ((entry.armed & kAsyncWrite) && now.output) post(kAsyncWrite, 0);
    return posted;
  }
  NetPhase phase = NetStreamPhase(fd);
  if (entry.connectPending && phase != NetPhase::kConnecting) {
    entry.connectPending = false;
    int16_t error = WinsockErrorFromErrno(NetPendingError(fd));
    if (phase == NetPhase::kConnected && error == 0) entry.info.connected = true;
    if (error == 0 && phase != NetPhase::kConnected) error = WinsockErrorFromErrno(ECONNREFUSED);
    if (entry.armed & kAsyncConnect) post(kAsyncConnect, error);
    posted = true;  // the pending connect was the news
  }
  if (phase == NetPhase::kListening) {
    if ((entry.armed & kAsyncAccept) && now.input) post(kAsyncAccept, 0);
    return posted;
  }
  if (!entry.info.connected) return posted;
  uint32_t available = 0;
  NetAvailable(fd, &available);
  if ((entry.armed & kAsyncRead) && available > 0) post(kAsyncRead, 0);
  if ((entry.armed & kAsyncOutOfBand) && now.urgent) post(kAsyncOutOfBand, 0);
  if ((entry.armed & kAsyncWrite) && now.output && phase == NetPhase::kConnected &&
      !entry.closeSent)
    post(kAsyncWrite, 0);
  bool ended = phase == NetPhase::kClosed || now.peerDone || now.error;
  // With FD_READ registered, FD_CLOSE comes once the data before it is read.
  bool drained = available == 0 || (entry.events & kAsyncRead) == 0;
  if ((entry.events & kAsyncClose) && !entry.closeSent && ended && drained) {
    int16_t error = now.error ? WinsockErrorFromErrno(NetPendingError(fd)) : 0;
    post(kAsyncClose, error);
    entry.closeSent = true;
  }
  return posted;
}

// Posts go to the window's task socket as POST frames, one connection per
// window kept open; a window that has gone takes nothing.
void Deliver(std::vector<Post>& posts, std::unordered_map<std::string, int>& connections) {
  for (const Post& post : posts) {
    std::vector<uint8_t> frame =
        SendFrame(kFramePost, post.window, post.message, post.socket, post.lParam);
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto found = connections.find(post.path);
      int fd = found != connections.end() ? found->second : -1;
      if (fd < 0) {
        fd = ConnectUnix(post.path, true);
        if (fd < 0) break;
        // A window that takes no messages must not hold the thread.
        timeval limit{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        connections[post.path] = fd;
      }
      if (WriteAll(fd, frame.data(), frame.size())) break;
      close(fd);
      connections.erase(post.path);
    }
  }
  posts.clear();
}

void WatchSockets() {
  std::vector<pollfd> fds;
  std::vector<uint16_t> sockets;
  std::vector<Post> posts;
  std::unordered_map<std::string, int> connections;
  std::unique_lock<std::mutex> hold(table.lock);
  for (;;) {
    fds.assign(1, pollfd{table.wakeFd, POLLIN, 0});
    sockets.clear();
    for (auto& [socket, entry] : table.entries) {
      short wanted = WantedEvents(entry);
      if (wanted == 0) continue;
      fds.push_back(pollfd{entry.info.fd, wanted, 0});
      sockets.push_back(socket);
    }
    table.polling = true;
    hold.unlock();
    poll(fds.data(), fds.size(), -1);
    hold.lock();
    table.polling = false;
    ++table.round;
    table.roundDone.notify_all();

    if (fds[0].revents != 0) {
      uint64_t count;
      if (read(table.wakeFd, &count, sizeof count) < 0) {
        // Nothing to drain: another round took it.
      }
    }
    for (size_t i = 0; i < sockets.size(); ++i) {
      const pollfd& polled = fds[i + 1];
      if (polled.revents == 0) continue;
      auto found = table.entries.find(sockets[i]);
      if (found == table.entries.end() || found->second.info.fd != polled.fd) continue;
      Entry& entry = found->second;
      if (polled.revents & POLLNVAL) {
        // Closed behind the table's back (WSACleanup closes every socket).
        table.entries.erase(found);
        continue;
      }
      if (!Evaluate(sockets[i], entry, posts)) entry.stalled = true;
    }
    if (!posts.empty()) {
      hold.unlock();
      Deliver(posts, connections);
      hold.lock();
    }
  }
}

// Starts the thread the first time a socket is registered; false when it
// cannot be started.
bool StartWatching() {
  if (table.threadStarted) return true;
  table.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (table.wakeFd < 0) return false;
  try {
    std::thread(WatchSockets).detach();
  } catch (const std::system_error&) {
    close(table.wakeFd);
    table.wakeFd = -1;
    return false;
  }
  table.threadStarted = true;
  return true;
}

Entry* Find(uint16_t socket) {
  auto found = table.entries.find(socket);
  return found == table.entries.end() ? nullptr : &found->second;
}

void Arm(Entry& entry, int32_t events) {
  entry.armed |= events & entry.events;
  entry.stalled = false;
}

}  // namespace

void TrackSocket(uint16_t socket, int fd, bool stream, bool connected, uint16_t listening) {
  std::lock_guard<std::mutex> hold(table.lock);
  // An entry left with this fd belongs to a socket closed without the table
  // (WSACleanup): it must not be taken for the new one.
  for (auto it = table.entries.begin(); it != table.entries.end();) {
    if (it->second.info.fd == fd) {
      it = table.entries.erase(it);
    } else {
      ++it;
    }
  }
  Entry entry;
  entry.info.fd = fd;
  entry.info.stream = stream;
  entry.info.connected = connected;
  Entry* parent = listening != 0 ? Find(listening) : nullptr;
  if (parent != nullptr && parent->events != 0) {
    entry.window = parent->window;
    entry.message = parent->message;
    entry.events = parent->events;
    entry.windowPath = parent->windowPath;
    entry.armed = parent->events;
  }
  table.entries[socket] = std::move(entry);
  if (table.entries[socket].events != 0) Wake();
}

void ForgetSocket(uint16_t socket) {
  std::unique_lock<std::mutex> hold(table.lock);
  auto found = table.entries.find(socket);
  if (found == table.entries.end()) return;
  bool watched = found->second.events != 0;
  table.entries.erase(found);
  if (!watched || !table.polling) return;
  // The thread may be polling this fd: let it come out first.
  uint64_t seen = table.round;
  Wake();
  table.roundDone.wait(hold, [seen] { return table.round != seen || !table.polling; });
}

bool FindSocketInfo(uint16_t socket, SocketInfo& info) {
  std::lock_guard<std::mutex> hold(table.lock);
  Entry* entry = Find(socket);
  if (entry == nullptr) return false;
  info = entry->info;
  return true;
}

void NoteConnectStarted(uint16_t socket) {
  std::lock_guard<std::mutex> hold(table.lock);
  if (Entry* entry = Find(socket)) entry->info.connectStarted = true;
}

void NoteConnected(uint16_t socket) {
  std::lock_guard<std::mutex> hold(table.lock);
  Entry* entry = Find(socket);
  if (entry == nullptr || entry->info.connected) return;
  entry->info.connected = true;
  if (entry->events != 0) {
    entry->stalled = false;
    Wake();
  }
}

bool RegisterAsync(uint16_t socket, uint16_t window, uint16_t message, int32_t events,
                   const std::string& windowPath) {
  std::lock_guard<std::mutex> hold(table.lock);
  Entry* entry = Find(socket);
  if (entry == nullptr) return false;
  if (events != 0 && !StartWatching()) return false;
  entry->window = window;
  entry->message = message;
  entry->events = events & kAsyncAll;
  entry->windowPath = windowPath;
  // A new registration posts again whatever is true now.
  entry->armed = entry->events;
  entry->closeSent = false;
  entry->stalled = false;
  Wake();
  return true;
}

bool AsyncRegistered(uint16_t socket) {
  std::lock_guard<std::mutex> hold(table.lock);
  Entry* entry = Find(socket);
  return entry != nullptr && entry->events != 0;
}

void ReenableAsync(uint16_t socket, int32_t events) {
  std::lock_guard<std::mutex> hold(table.lock);
  Entry* entry = Find(socket);
  if (entry == nullptr || entry->events == 0) return;
  Arm(*entry, events);
  Wake();
}

void AsyncConnectStarted(uint16_t socket) {
  std::lock_guard<std::mutex> hold(table.lock);
  Entry* entry = Find(socket);
  if (entry == nullptr) return;
  entry->info.connectStarted = true;
  if (entry->events == 0) return;
  entry->connectPending = true;
  Arm(*entry, kAsyncConnect);
  Wake();
}

}  // namespace host
