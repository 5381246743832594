// The task socket and its connections. Each client thread keeps one
// connection and waits for the reply of each request, so a connection is
// not read while one of its frames is being handled (it is "busy"): its
// next frame waits in the socket, and replies can never come out of order
// however deeply frames of other connections nest inside a blocking call.
#include "tcpferry/platform/host/task.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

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

struct Connection {
  uint32_t id = 0;
  int fd = -1;
  std::vector<uint8_t> input;
  bool busy = false;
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
};

Task task;

int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void CloseConnection(Connection& connection) {
  if (connection.closed) return;
  close(connection.fd);
  connection.fd = -1;
  connection.closed = true;
  connection.input.clear();
  connection.input.shrink_to_fit();
  DdeConnectionClosed(connection.id);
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

void AcceptConnections() {
  for (;;) {
    int fd = accept4(task.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN: none left
    if (!PeerIsSameUser(fd) || task.connections.size() >= kMaxConnections) {
      close(fd);
      continue;
    }
    timeval limit{kReplyTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    auto connection = std::make_unique<Connection>();
    connection->id = task.nextId++;
    connection->fd = fd;
    task.connections.push_back(std::move(connection));
  }
}

void ReadInput(Connection& connection) {
  size_t old = connection.input.size();
  connection.input.resize(old + kReadChunk);
  ssize_t n = recv(connection.fd, connection.input.data() + old, kReadChunk, MSG_DONTWAIT);
  connection.input.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) CloseConnection(connection);
}

enum class Take { kNone, kFrame, kBad };

// Takes the first whole frame off the connection's input.
Take TakeFrame(Connection& connection, std::vector<uint8_t>& body) {
  auto& input = connection.input;
  if (input.size() < 4) return Take::kNone;
  uint32_t length = LoadU32(input.data());
  if (length < 2 || length > kMaxFrameLength) return Take::kBad;
  if (input.size() - 4 < length) return Take::kNone;
  body.assign(input.begin() + 4, input.begin() + 4 + length);
  input.erase(input.begin(), input.begin() + 4 + length);
  return Take::kFrame;
}

void HandleFrame(Connection& connection, std::vector<uint8_t>& body) {
  FrameRequest request;
  if (!ParseRequest(body.data(), body.size(), request)) {
    CloseConnection(connection);
    return;
  }
  connection.busy = true;
  std::vector<uint8_t> reply;
  switch (request.operation) {
    case kFrameSend:
      reply = FrameBuilder().U32(DeliverSend(request)).Finish();
      break;
    case kFramePost:
      DeliverPost(request);
      break;
    case kFrameDdeConnect:
      reply = FrameBuilder()
                  .U32(DdeFrameConnect(connection.id, request.service, request.topic))
                  .Finish();
      break;
    case kFrameDdeRequest: {
      std::vector<uint8_t> data;
      uint32_t status = DdeFrameRequest(connection.id, request.conversation, request.item,
                                        request.format, data);
      reply = FrameBuilder()
                  .U32(status)
                  .U32(static_cast<uint32_t>(data.size()))
                  .Bytes(data.data(), data.size())
                  .Finish();
      break;
    }
    case kFrameDdeDisconnect:
      reply = FrameBuilder()
                  .U32(DdeFrameDisconnect(connection.id, request.conversation))
                  .Finish();
      break;
  }
  connection.busy = false;
  if (!reply.empty() && !connection.closed && !WriteAll(connection.fd, reply.data(), reply.size()))
    CloseConnection(connection);
}

// Handles one frame that is already read, taking the connections in turn.
bool ServeOneBuffered() {
  auto& list = task.connections;
  for (size_t k = 0; k < list.size(); ++k) {
    size_t i = (task.nextTurn + k) % list.size();
    Connection* connection = list[i].get();
    if (connection->busy || connection->closed) continue;
    std::vector<uint8_t> body;
    Take taken = TakeFrame(*connection, body);
    if (taken == Take::kNone) continue;
    task.nextTurn = i + 1;
    if (taken == Take::kBad) {
      CloseConnection(*connection);
    } else {
      HandleFrame(*connection, body);
    }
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
  task.started = true;
  return "";
}

void EndTask() {
  if (!task.started) return;
  // A lookup still under way (its caller cancelled) ends with the task,
  // not after it.
  NetFinishHostLookups();
  for (auto& connection : task.connections) CloseConnection(*connection);
  task.connections.clear();
  DdeReleaseServiceLinks();
  ReleaseWindowLinks();
  close(task.listenFd);
  task.listenFd = -1;
  unlink(task.socketPath.c_str());
  task.started = false;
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
    Reap();

    int wait = -1;
    if (timeoutMs >= 0) {
      int64_t left = timeoutMs - (NowMs() - start);
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    polled.assign(fds, fds + count);
    polled.push_back(pollfd{task.listenFd, POLLIN, 0});
    polledConnections.clear();
    for (auto& connection : task.connections) {
      if (connection->busy || connection->closed) continue;
      polled.push_back(pollfd{connection->fd, POLLIN, 0});
      polledConnections.push_back(connection.get());
    }
    int n = poll(polled.data(), polled.size(), wait);
    if (n < 0 && errno != EINTR) return ServeEnd::kTimedOut;

    bool ready = false;
    for (size_t i = 0; i < count; ++i) {
      fds[i].revents = n > 0 ? polled[i].revents : 0;
      ready = ready || fds[i].revents != 0;
    }
    if (ready) return ServeEnd::kReady;
    if (n > 0) {
      if (polled[count].revents != 0) AcceptConnections();
      for (size_t i = 0; i < polledConnections.size(); ++i) {
        if (polled[count + 1 + i].revents != 0) ReadInput(*polledConnections[i]);
      }
    }
    if (timeoutMs >= 0 && NowMs() - start >= timeoutMs) return ServeEnd::kTimedOut;
  }
}

}  // namespace host
