// The task socket and its connections. Each client thread keeps one
// connection and waits for the reply of each request, so a connection is
// not read while one of its frames is being handled (it is "busy"): its
// next frame waits in the socket, and replies can never come out of order
// however deeply frames of other connections nest inside a blocking call.
#include "tcpferry/platform/host/task.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "tcpferry/platform/host/host_net.h"
#include "tcpferry/platform/host/runtime.h"

namespace host {
namespace {

constexpr size_t kMaxConnections = 64;
constexpr int kReplyTimeoutSeconds = 2;  // a client that reads no replies is dropped
constexpr size_t kReadChunk = 64 * 1024;

// The time-outs that keep connections which do nothing from holding the
// 64 places. A connection must bring a whole frame within the first limit
// ($WIN16_FIRST_FRAME_MS, 5 s); after that a client process whose
// connections have all been silent for the idle limit ($WIN16_IDLE_MS,
// 15 min) loses them, unless one of them holds a call that is still being
// handled (a blocking recv or accept waits as long as it must). The idle
// time is counted per client process (the peer's pid), because a client
// keeps several connections, some idle while another is busy.
//
// Of the 64 places one client process may hold a share ($WIN16_CLIENT_SHARE,
// 16), so that one client cannot keep the others out for as long as it
// makes a call every while: its next connection is refused with a reason.
constexpr size_t kClientShare = 16;
constexpr int64_t kFirstFrameMs = 5000;
constexpr int64_t kIdleMs = 15 * 60 * 1000;
constexpr int64_t kNever = INT64_MAX;

struct Connection {
  uint32_t id = 0;
  int fd = -1;
  pid_t process = 0;
  FrameBuffer input{kReadChunk};
  int64_t connectedMs = 0;
  int64_t activeMs = 0;  // the last whole frame, or the end of its handling
  bool framed = false;   // a whole frame has come
  bool busy = false;
  bool hungUp = false;  // the client went while a frame of it was being handled
  bool closed = false;
};

struct Task {
  bool started = false;
  std::string folder;
  std::string socketName;
  std::string socketPath;
  int listenFd = -1;
  std::vector<std::unique_ptr<Connection>> connections;
  uint32_t nextId = 1;
  size_t nextTurn = 0;
  uint32_t current = 0;  // the connection whose frame is being handled
  int64_t firstFrameMs = kFirstFrameMs;
  int64_t idleMs = kIdleMs;
  size_t clientShare = kClientShare;
  int64_t nextExpiry = kNever;  // never later than the first time a limit falls due
};

Task task;

// SIGINT, SIGTERM and SIGHUP end the task as its end does, with its socket
// and links removed: the handler only writes the signal's number into a
// pipe that Serve watches, and the removal runs there, outside the handler.
const int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
int signalPipe[2] = {-1, -1};

void NoteSignal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  (void)!write(signalPipe[1], &number, 1);
  errno = saved;
}

void CatchEndSignals() {
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;  // they then end it plainly
  struct sigaction action {};
  action.sa_handler = NoteSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : kEndSignals) sigaction(signal, &action, nullptr);
}

// The signal that came, 0 for none.
int SignalTaken() {
  unsigned char number = 0;
  if (signalPipe[0] < 0 || read(signalPipe[0], &number, 1) != 1) return 0;
  return number;
}

void RemoveTaskFiles();

// Ends the process by the signal, once its files are gone.
[[noreturn]] void EndBySignal(int signal) {
  RemoveTaskFiles();
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(signal, &plain, nullptr);
  raise(signal);
  _exit(128 + signal);
}

int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void ExpiryNoLaterThan(int64_t due) {
  if (due < task.nextExpiry) task.nextExpiry = due;
}

void CloseConnection(Connection& connection) {
  if (connection.closed) return;
  close(connection.fd);
  connection.fd = -1;
  connection.closed = true;
  DdeConnectionClosed(connection.id);
  // What the client made goes with it, as the sockets of an ended task.
  SocketsConnectionClosed(connection.id);
}

// Drops closed connections; a busy one is still referenced by its handler.
void Reap() {
  auto& list = task.connections;
  for (size_t i = 0; i < list.size();) {
    if (list[i]->closed && !list[i]->busy) {
      list.erase(list.begin() + static_cast<ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

// The connections that hold a place: not those closed, or whose client has
// gone while their call unwinds.
size_t PlacesTaken() {
  size_t taken = 0;
  for (const auto& connection : task.connections) {
    if (!connection->closed && !connection->hungUp) ++taken;
  }
  return taken;
}

// The places held by one client process.
size_t PlacesTakenBy(pid_t process) {
  size_t taken = 0;
  for (const auto& connection : task.connections) {
    if (!connection->closed && !connection->hungUp && connection->process == process) ++taken;
  }
  return taken;
}

// Tells a connection that is not taken why, and closes it. The reply fits
// a fresh socket's buffer: it never waits.
void Refuse(int fd, const std::string& reason) {
  std::vector<uint8_t> frame = RefusalFrame(reason);
  (void)!send(fd, frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  close(fd);
}

void ReadInput(Connection& connection) {
  ssize_t n = connection.input.ReadFrom(connection.fd, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) CloseConnection(connection);
}

// What the connections are polled for: input, and for a busy connection
// only its client going away (no events asked: poll reports a hang-up
// whatever it is asked), appended to `polled`.
void WatchConnections(std::vector<pollfd>& polled, std::vector<Connection*>& watched) {
  watched.clear();
  for (auto& connection : task.connections) {
    if (connection->closed || connection->hungUp) continue;
    polled.push_back(pollfd{connection->fd, static_cast<short>(connection->busy ? 0 : POLLIN), 0});
    watched.push_back(connection.get());
  }
}

void TakeEvents(Connection& connection, short events) {
  if (events == 0) return;
  if (!connection.busy) {
    ReadInput(connection);
  } else if (events & (POLLHUP | POLLERR)) {
    // Its call cannot be answered: a blocking call it holds ends.
    connection.hungUp = true;
    BlockingOwnerGone(connection.id);
  }
}

// With every place taken, the ends that came after the last poll are read
// first: a client that closed one connection before it opened the next
// gets the place of the first.
size_t PlacesAfterPendingEnds() {
  std::vector<pollfd> polled;
  std::vector<Connection*> watched;
  WatchConnections(polled, watched);
  if (poll(polled.data(), polled.size(), 0) > 0) {
    for (size_t i = 0; i < watched.size(); ++i) TakeEvents(*watched[i], polled[i].revents);
  }
  Reap();
  return PlacesTaken();
}

void AcceptConnections() {
  size_t taken = PlacesTaken();
  for (;;) {
    int fd = accept4(task.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN: none left
    pid_t process = 0;
    if (!PeerIsSameUser(fd, &process)) {
      close(fd);
      continue;
    }
    if (taken >= kMaxConnections || PlacesTakenBy(process) >= task.clientShare)
      taken = PlacesAfterPendingEnds();
    if (taken >= kMaxConnections) {
      Refuse(fd, "every one of the server's " + std::to_string(kMaxConnections) +
                     " connections is taken");
      continue;
    }
    if (PlacesTakenBy(process) >= task.clientShare) {
      Refuse(fd, "this process already holds its " + std::to_string(task.clientShare) +
                     " of the server's " + std::to_string(kMaxConnections) + " connections");
      continue;
    }
    timeval limit{kReplyTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    auto connection = std::make_unique<Connection>();
    connection->id = task.nextId++;
    connection->fd = fd;
    connection->process = process;
    connection->connectedMs = NowMs();
    ExpiryNoLaterThan(connection->connectedMs + task.firstFrameMs);
    task.connections.push_back(std::move(connection));
    ++taken;
  }
}

// When the connection's client process was last heard from; kNever while
// one of its connections has a frame being handled.
int64_t ProcessActiveMs(const Connection& connection) {
  int64_t active = 0;
  for (const auto& other : task.connections) {
    if (other->closed || other->process != connection.process) continue;
    if (other->busy) return kNever;
    if (other->framed && other->activeMs > active) active = other->activeMs;
  }
  return active;
}

// When the connection's limit falls due (kNever: not while it is busy).
int64_t DueMs(const Connection& connection) {
  if (connection.busy) return kNever;
  if (!connection.framed) return connection.connectedMs + task.firstFrameMs;
  int64_t active = connection.process > 0 ? ProcessActiveMs(connection) : connection.activeMs;
  return active == kNever ? kNever : active + task.idleMs;
}

// Closes the connections past their limits and notes when the next is due.
void ExpireConnections(int64_t now) {
  if (now < task.nextExpiry) return;
  task.nextExpiry = kNever;
  for (auto& connection : task.connections) {
    if (connection->closed) continue;
    int64_t due = DueMs(*connection);
    if (due <= now) {
      CloseConnection(*connection);
    } else {
      ExpiryNoLaterThan(due);
    }
  }
}

// Handles one frame whose body lies in the connection's input.
void HandleFrame(Connection& connection, uint8_t* body, uint32_t length) {
  FrameRequest request;
  if (length < 2 || !ParseRequest(body, length, request)) {
    CloseConnection(connection);
    return;
  }
  connection.busy = true;
  const uint32_t outer = task.current;
  task.current = connection.id;
  std::vector<uint8_t> data;
  uint32_t result = 0;
  bool replies = true;
  switch (request.operation) {
    case kFrameSend:
      result = DeliverSend(request);
      break;
    case kFramePost:
      DeliverPost(request);
      replies = false;
      break;
    case kFrameDdeConnect:
      result = DdeFrameConnect(connection.id, request.service, request.topic);
      break;
    case kFrameDdeRequest:
      result = DdeFrameRequest(connection.id, request.conversation, request.item,
                               request.format, data);
      break;
    case kFrameDdeDisconnect:
      result = DdeFrameDisconnect(connection.id, request.conversation);
      break;
  }
  task.current = outer;
  connection.busy = false;
  connection.activeMs = NowMs();
  ExpiryNoLaterThan(connection.activeMs + task.idleMs);
  if (!replies || connection.closed) return;
  // The reply's head here, a DDE request's data where it lies.
  uint8_t head[12];
  size_t headSize = 8;
  StoreU32(head + 4, result);
  if (request.operation == kFrameDdeRequest) {
    StoreU32(head + 8, static_cast<uint32_t>(data.size()));
    headSize = 12;
  }
  StoreU32(head, static_cast<uint32_t>(headSize - 4 + data.size()));
  if (connection.hungUp || !WriteAll(connection.fd, head, headSize, data.data(), data.size()))
    CloseConnection(connection);
}

// Handles one frame that is already read, taking the connections in turn.
bool ServeOneBuffered() {
  auto& list = task.connections;
  for (size_t k = 0; k < list.size(); ++k) {
    size_t i = (task.nextTurn + k) % list.size();
    Connection* connection = list[i].get();
    if (connection->busy || connection->closed) continue;
    uint8_t* body = nullptr;
    uint32_t length = 0;
    FrameBuffer::Front front = connection->input.Peek(body, length);
    if (front == FrameBuffer::kIncomplete) continue;
    task.nextTurn = i + 1;
    if (front == FrameBuffer::kTooLong) {
      CloseConnection(*connection);
      return true;
    }
    connection->framed = true;
    connection->activeMs = NowMs();
    // The body stays where it is while it is handled: a busy connection is
    // not read.
    HandleFrame(*connection, body, length);
    connection->input.Drop(length);
    if (connection->closed) connection->input.Release();
    return true;
  }
  return false;
}

}  // namespace

std::string StartTask() {
  task.folder = RuntimeFolderPath();
  std::string problem = CheckRuntimeFolder(task.folder, true);
  if (!problem.empty()) return problem;
  task.socketName = host::TaskSocketName(getpid());
  task.socketPath = task.folder + "/" + task.socketName;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (task.socketPath.size() >= sizeof address.sun_path)
    return "runtime folder " + task.folder + ": path too long for a socket";
  std::memcpy(address.sun_path, task.socketPath.c_str(), task.socketPath.size() + 1);
  // A socket of this pid can only be left over from an ended process.
  unlink(task.socketPath.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::string("task socket: ") + std::strerror(errno);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      chmod(task.socketPath.c_str(), 0600) != 0 || listen(fd, 16) != 0) {
    std::string reason = "task socket " + task.socketPath + ": " + std::strerror(errno);
    close(fd);
    unlink(task.socketPath.c_str());
    return reason;
  }
  task.listenFd = fd;
  // What ended servers left behind, and no longer uses.
  RemoveEndedTasks(task.folder);
  CatchEndSignals();
  task.firstFrameMs = SettingMs("WIN16_FIRST_FRAME_MS", kFirstFrameMs);
  task.idleMs = SettingMs("WIN16_IDLE_MS", kIdleMs);
  // A count, read as the times are: a positive whole number.
  task.clientShare = static_cast<size_t>(
      std::min<int64_t>(SettingMs("WIN16_CLIENT_SHARE", kClientShare), kMaxConnections));
  task.started = true;
  return "";
}

namespace {

void RemoveTaskFiles() {
  if (!task.started) return;
  DdeReleaseServiceLinks();
  ReleaseWindowLinks();
  close(task.listenFd);
  task.listenFd = -1;
  unlink(task.socketPath.c_str());
}

}  // namespace

void EndTask() {
  if (!task.started) return;
  // A lookup still under way (its caller cancelled) ends with the task,
  // not after it.
  NetFinishHostLookups();
  for (auto& connection : task.connections) CloseConnection(*connection);
  task.connections.clear();
  RemoveTaskFiles();
  task.started = false;
  // A signal that came while the task ended still ends the process by it.
  if (int signal = SignalTaken()) EndBySignal(signal);
}

bool TaskStarted() { return task.started; }
const std::string& TaskFolder() { return task.folder; }
const std::string& TaskSocketName() { return task.socketName; }

ServeEnd Serve(pollfd* fds, size_t count, int32_t timeoutMs, StopCheck stop) {
  const int64_t start = NowMs();
  std::vector<pollfd> polled;
  std::vector<Connection*> polledConnections;
  for (;;) {
    if (stop != nullptr && stop()) return ServeEnd::kStopped;
    if (ServeOneBuffered()) continue;
    const int64_t now = NowMs();
    ExpireConnections(now);
    Reap();

    int64_t wait = -1;
    if (timeoutMs >= 0) {
      int64_t left = timeoutMs - (now - start);
      wait = left > 0 ? left : 0;
    }
    if (task.nextExpiry != kNever) {
      int64_t due = task.nextExpiry > now ? task.nextExpiry - now : 0;
      if (wait < 0 || due < wait) wait = due;
    }
    polled.assign(fds, fds + count);
    polled.push_back(pollfd{task.listenFd, POLLIN, 0});
    polled.push_back(pollfd{signalPipe[0], POLLIN, 0});
    WatchConnections(polled, polledConnections);
    int n = poll(polled.data(), polled.size(), static_cast<int>(wait));
    if (n < 0 && errno != EINTR) return ServeEnd::kTimedOut;
    if (n > 0 && polled[count + 1].revents != 0) {
      if (int signal = SignalTaken()) EndBySignal(signal);
    }

    bool ready = false;
    for (size_t i = 0; i < count; ++i) {
      fds[i].revents = n > 0 ? polled[i].revents : 0;
      ready = ready || fds[i].revents != 0;
    }
    if (ready) return ServeEnd::kReady;
    if (n > 0) {
      // Reads first: a client that closed one connection and opened the
      // next finds the place of the first free.
      for (size_t i = 0; i < polledConnections.size(); ++i)
        TakeEvents(*polledConnections[i], polled[count + 2 + i].revents);
      Reap();
      if (polled[count].revents != 0) AcceptConnections();
    }
    if (timeoutMs >= 0 && NowMs() - start >= timeoutMs) {
      if (stop != nullptr && stop()) return ServeEnd::kStopped;
      return ServeEnd::kTimedOut;
    }
  }
}

uint32_t CurrentConnection() { return task.current; }

size_t ConnectionsHeld() { return task.connections.size(); }

}  // namespace host
