/*
 * Starts or finds a server process and talks to it over Unix sockets. ServerProcess forks the
 * program and polls the runtime folder until a link owned by the child appears, which yields the
 * window handle and, with command words, the service name. Relay turns a service name into a
 * socket path, opens a Connection on it and then the conversation its fetches name. A request and
 * its reply share one byte stream, so each reply must be taken before the next request on that
 * connection. A failed connect, write or expected reply comes out as an exception.
 */
#include "client/ferry_client.h"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tcpferry/platform/host/runtime.h"

namespace ferry {
namespace {

constexpr std::string_view kTopic = "WinSock";

// The monotonic clock keeps deadlines right when the wall clock is set forward or back.
int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// `ms` must stay below 1000, because all of it goes into the nanosecond field, which has to be
// under one second. A signal may cut the pause short; the callers loop against a deadline, so that
// does no harm.
void Pause(int ms) {
  timespec pause{0, ms * 1000000L};
  nanosleep(&pause, nullptr);
}

// Names in `folder` (links) whose target is the socket of `pid`.
std::vector<std::string> LinksOf(const std::string& folder, pid_t pid, std::string_view prefix) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  // A folder that cannot be opened counts as one without links, so Start goes on polling while it
  // does not exist yet.
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    if (host::LinkOwner(folder + "/" + name) == pid) names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Folds a wait status into one number: an exit gives its code, a signal 128 plus its number, so
// SIGKILL (9) gives 137.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string RuntimeFolder() {
  std::string folder = host::RuntimeFolderPath();
  std::string problem = host::CheckRuntimeFolder(folder, false);
  // An empty text means the folder passed the check; otherwise the text is the reason and becomes
  // the exception's message.
  if (!problem.empty()) throw TransportError(problem);
  return folder;
}

std::string ServiceAddress(const std::string& service) {
  return host::ServiceLinkPath(RuntimeFolder(), service);
}

// --- Connection ---

Connection::Connection(const std::string& socketPath) {
  fd_ = host::ConnectUnix(socketPath, true);
  if (fd_ < 0)
    throw TransportError("cannot connect to " + socketPath + ": " + std::strerror(errno));
}

Connection::~Connection() {
  if (fd_ >= 0) close(fd_);
}

Connection::Connection(Connection&& other) noexcept
    : fd_(other.fd_), reader_(std::move(other.reader_)) {
  // The descriptor has one owner: with -1 left behind, the destructor of the moved-from object
  // closes nothing.
  other.fd_ = -1;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    // The reader moves with its descriptor, so its state stays with the stream it was reading.
    reader_ = std::move(other.reader_);
    other.fd_ = -1;
  }
  return *this;
}

void Connection::Write(const std::vector<uint8_t>& frame) {
  if (!host::WriteAll(fd_, frame.data(), frame.size())) Lost();
}

void Connection::Lost() {
  // A refused connection finds the reason waiting: the server wrote it and
  // closed, so this read ends at once.
  const uint8_t* body = nullptr;
  uint32_t length = 0;
  std::string reason;
  // A reply that is not a refusal, or no reply at all, ends in the general error below.
  if (fd_ >= 0 && reader_.Next(fd_, body, length) && host::IsRefusal(body, length, &reason))
    throw ConnectionRefused("the server refused the connection: " + reason);
  throw TransportError("the server closed the connection");
}

// `body` is not a copy, so callers take what they need from it before they read again. A refusal
// is looked for before the caller checks the length, since it can come in place of any reply.
void Connection::NextReply(const uint8_t*& body, uint32_t& length) {
  if (!reader_.Next(fd_, body, length)) throw TransportError("the server closed the connection");
  std::string reason;
  if (host::IsRefusal(body, length, &reason))
    throw ConnectionRefused("the server refused the connection: " + reason);
}

bool Connection::ReadReply(std::vector<uint8_t>& body) { return reader_.Next(fd_, body); }

uint32_t Connection::Exchange32(const std::vector<uint8_t>& frame) {
  Write(frame);
  return Reply32();
}

uint32_t Connection::Reply32() {
  const uint8_t* body = nullptr;
  uint32_t length = 0;
  NextReply(body, length);
  // Checked before the load, so that four bytes are there to be read.
  if (length != 4) throw TransportError("malformed reply from the server");
  return host::LoadU32(body);
}

uint32_t Connection::Send(uint16_t hwnd, uint16_t message, uint16_t wParam, uint32_t lParam) {
  return Exchange32(host::SendFrame(host::kFrameSend, hwnd, message, wParam, lParam));
}

// Reads no reply, unlike Send, so a server that goes away after the write is noticed only by a
// later call.
void Connection::Post(uint16_t hwnd, uint16_t message, uint16_t wParam, uint32_t lParam) {
  Write(host::SendFrame(host::kFramePost, hwnd, message, wParam, lParam));
}

int32_t Connection::CopyData(uint16_t hwnd, uint16_t index, const void* data, uint32_t size,
                             uint32_t dwData) {
  // The 32 bits are taken as signed: a reply of FFFFFFFFh is returned as -1.
  return static_cast<int32_t>(
      Exchange32(host::CopyDataFrame(host::kFrameSend, hwnd, index, dwData, data, size)));
}

int32_t Connection::CopyData(uint16_t hwnd, uint16_t index, const void* head, uint32_t headSize,
                             const void* tail, uint32_t tailSize) {
  // The builder gets only the size of the tail. Its bytes are written from the caller's memory by
  // WriteAll, so they must stay in place and unchanged until that returns.
  std::vector<uint8_t> frame =
      host::CopyDataFrame(host::kFrameSend, hwnd, index, 0, head, headSize, tailSize);
  if (!host::WriteAll(fd_, frame.data(), frame.size(), tail, tailSize)) Lost();
  return static_cast<int32_t>(Reply32());
}

uint32_t Connection::DdeConnect(std::string_view service, std::string_view topic) {
  return Exchange32(host::FrameBuilder(host::kFrameDdeConnect).Text(service).Text(topic).Finish());
}

bool Connection::DdeRequest(uint32_t conversation, std::string_view item, uint16_t format,
                            std::vector<uint8_t>& data) {
  Write(host::FrameBuilder(host::kFrameDdeRequest).U32(conversation).Text(item).U16(format).Finish());
  // The data is taken straight from where the reply was read.
  const uint8_t* body = nullptr;
  uint32_t length = 0;
  NextReply(body, length);
  // The body is a 4-byte status, a 4-byte data size and the data: with 5 bytes of data, `length`
  // is 13 and the second field must hold 5. Testing for 8 first keeps `length - 8` from wrapping
  // and both loads inside the body.
  if (length < 8 || length - 8 != host::LoadU32(body + 4))
    throw TransportError("malformed reply from the server");
  data.assign(body + 8, body + length);
  // Only status 1 means delivered; `data` has been replaced in either case.
  return host::LoadU32(body) == 1;
}

uint32_t Connection::DdeDisconnect(uint32_t conversation) {
  return Exchange32(host::FrameBuilder(host::kFrameDdeDisconnect).U32(conversation).Finish());
}

// --- ServerProcess ---

ServerProcess ServerProcess::Start(const std::vector<std::string>& words,
                                   const ServerOptions& options) {
  std::string program = options.program;
  if (program.empty()) {
    const char* configured = std::getenv("TCPFERRY_PROGRAM");
    // A variable that is set but empty counts as unset.
    program = configured != nullptr && configured[0] != '\0' ? configured : "tcpferry";
  }
  ServerProcess server;
  server.folder_ = host::RuntimeFolderPath();
  std::vector<std::string> argvText{program};
  argvText.insert(argvText.end(), words.begin(), words.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `argvText`, so that vector must not change from here
  // until execvp has run.
  for (auto& word : argvText) argv.push_back(word.data());
  argv.push_back(nullptr);
  // putenv needs writable text and keeps the pointer instead of copying, hence a copy that lives
  // until execvp.
  std::vector<std::string> environment = options.environment;

  // Taken before the fork, so the child has the right value to compare with even if the client
  // dies at once.
  const pid_t parent = getpid();
  server.pid_ = fork();
  if (server.pid_ < 0) throw TransportError(std::string("fork: ") + std::strerror(errno));
  if (server.pid_ == 0) {
    // The server ends with the client that started it, even when the
    // client is killed and cannot end the conversation.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the client died before prctl took effect, no death signal would ever come; a changed
    // parent id shows that case.
    if (getppid() != parent) _exit(127);
    setenv("TCPFERRY_QUIET", "1", 1);  // no start-up line: the client tells its user
    sigset_t none;                     // signals the client holds are the server's own
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Applied after TCPFERRY_QUIET is set, so an entry with that name in the options wins.
    for (auto& setting : environment) putenv(setting.data());
    execvp(argv[0], argv.data());
    // Reached only when execvp failed. _exit skips the exit handlers and buffered output copied
    // from the client, and the loop below then reports status 127.
    std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }

  // Ready when the service (or, without words, the window) is there.
  const int64_t deadline = NowMs() + options.startTimeoutMs;
  for (;;) {
    if (words.empty()) {
      auto links = LinksOf(server.folder_, server.pid_, "hwnd-");
      if (!links.empty()) {
        // Skips the five characters of "hwnd-", which LinksOf has already matched: "hwnd-1A2C"
        // gives 1A2Ch.
        server.hwnd_ = static_cast<uint16_t>(std::strtoul(links[0].c_str() + 5, nullptr, 16));
        return server;
      }
    } else {
      for (auto& name : LinksOf(server.folder_ + "/dde", server.pid_, kServicePrefix)) {
        // Zero means the rest of the name is not a usable handle, so the link is passed over.
        if (HandleOfService(name) == 0) continue;
        server.service_ = name;
        server.hwnd_ = HandleOfService(name);
        return server;
      }
    }
    // A single look without waiting: a server that failed early is reported now and not at the
    // deadline. A negative result means that no end was seen.
    int status = server.Wait(0);
    if (status >= 0)
      throw TransportError("the server ended with status " + std::to_string(status) +
                           " before it was ready");
    // Throwing destroys `server`, whose destructor kills and reaps the child.
    if (NowMs() > deadline) throw TransportError("the server did not get ready in time");
    Pause(2);
  }
}

ServerProcess::~ServerProcess() { Kill(); }

ServerProcess::ServerProcess(ServerProcess&& other) noexcept
    : pid_(other.pid_),
      hwnd_(other.hwnd_),
      folder_(std::move(other.folder_)),
      service_(std::move(other.service_)),
      status_(other.status_) {
  // A pid of 0 means no child to end, so the moved-from object cannot kill the process that now
  // belongs here.
  other.pid_ = 0;
}

ServerProcess& ServerProcess::operator=(ServerProcess&& other) noexcept {
  if (this != &other) {
    // The old child must be ended before its pid is overwritten, or nothing would be left to reap
    // it by.
    Kill();
    pid_ = other.pid_;
    hwnd_ = other.hwnd_;
    folder_ = std::move(other.folder_);
    service_ = std::move(other.service_);
    status_ = other.status_;
    other.pid_ = 0;
  }
  return *this;
}

std::string ServerProcess::WindowPath() const {
  return folder_ + "/" + host::WindowLinkName(hwnd_);
}

Connection ServerProcess::Connect() const { return Connection(WindowPath()); }

int ServerProcess::Wait(int timeoutMs) {
  // Once the child is reaped its pid means nothing any more, so later calls return the stored
  // status.
  if (pid_ <= 0) return status_;
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    int status = 0;
    // WNOHANG leaves the waiting to the deadline; a timeout of 0 makes exactly one check.
    pid_t ended = waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      status_ = DecodeStatus(status);
      pid_ = 0;
      return status_;
    }
    if (ended < 0 && errno != EINTR) return -1;
    if (NowMs() >= deadline) return -1;
    Pause(2);
  }
}

// Wait must run first: it reaps an ended child and clears `pid_`, so the second test tells a live
// child from an object that has none and still holds status -1.
bool ServerProcess::Running() { return Wait(0) < 0 && pid_ > 0; }

void ServerProcess::Kill() {
  if (pid_ <= 0) return;
  // `pid_` is cleared whenever the child is reaped, so the number still belongs to that child
  // here.
  kill(pid_, SIGKILL);
  int status = 0;
  // Blocks until the child is reaped, so no zombie is left; a wait broken off by a signal is
  // started again.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = DecodeStatus(status);
  pid_ = 0;
}

// --- Relay ---

Relay::Relay(std::string socketPath, uint16_t hwnd, Connection connection)
    : socketPath_(std::move(socketPath)), hwnd_(hwnd), connection_(std::move(connection)) {}

Relay Relay::Attach(const std::string& service) {
  // The handle is read from the name itself, so a name of the wrong form fails before the folder
  // or a socket is touched.
  uint16_t hwnd = HandleOfService(service);
  if (hwnd == 0) throw TransportError("not a relay service name: " + service);
  std::string path = ServiceAddress(service);
  Relay relay(path, hwnd, Connection(path));
  relay.conversation_ = relay.connection_.DdeConnect(service, kTopic);
  // Zero stands for no conversation, here and in Close. The throw destroys `relay`, which closes
  // the socket.
  if (relay.conversation_ == 0) throw TransportError("the server refused the conversation");
  return relay;
}

int32_t Relay::Call(uint16_t index, const void* block, uint32_t size) {
  return connection_.CopyData(hwnd_, index, block, size);
}

std::optional<std::vector<uint8_t>> Relay::Fetch(uint32_t handle) {
  std::vector<uint8_t> data;
  // An empty vector is a delivered block of no bytes, which differs from nullopt, where nothing
  // was delivered.
  if (!connection_.DdeRequest(conversation_, ItemName(handle), 0, data)) return std::nullopt;
  return data;
}

// The new connection has its own socket and reader but no conversation; that stays with this
// object.
Connection Relay::OpenConnection() const { return Connection(socketPath_); }

void Relay::Close() {
  // Makes a second Close, or one on a relay without a conversation, do nothing.
  if (conversation_ == 0) return;
  connection_.DdeDisconnect(conversation_);
  conversation_ = 0;
}

}  // namespace ferry
