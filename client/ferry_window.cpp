#include "client/ferry_window.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client/ferry_client.h"
#include "tcpferry/platform/host/frames.h"
#include "tcpferry/platform/host/runtime.h"

namespace ferry {
namespace {

constexpr size_t kMaxPeers = 64;
constexpr size_t kReadChunk = 4096;

int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

Window Window::Open() {
  std::string folder = RuntimeFolder();
  std::string socketName = host::TaskSocketName(getpid());
  Window window;
  window.socketPath_ = folder + "/" + socketName;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (window.socketPath_.size() >= sizeof address.sun_path)
    throw TransportError("runtime folder " + folder + ": path too long for a socket");
  std::memcpy(address.sun_path, window.socketPath_.c_str(), window.socketPath_.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw TransportError(std::string("window socket: ") + std::strerror(errno));
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    ::close(fd);
    throw TransportError(error == EADDRINUSE ? "this process has a window already"
                                             : "window socket: " + std::string(std::strerror(error)));
  }
  window.listenFd_ = fd;
  if (chmod(window.socketPath_.c_str(), 0600) != 0 || listen(fd, 16) != 0) {
    std::string reason = std::strerror(errno);
    window.Close();
    throw TransportError("window socket: " + reason);
  }
  window.hwnd_ = host::ClaimWindowLink(folder, socketName, host::FirstWindowHandle());
  if (window.hwnd_ == 0) {
    window.Close();
    throw TransportError("no window handle is free");
  }
  window.linkPath_ = folder + "/" + host::WindowLinkName(window.hwnd_);
  return window;
}

Window::Window(Window&& other) noexcept
    : hwnd_(other.hwnd_),
      listenFd_(other.listenFd_),
      socketPath_(std::move(other.socketPath_)),
      linkPath_(std::move(other.linkPath_)),
      peers_(std::move(other.peers_)),
      queue_(std::move(other.queue_)) {
  other.listenFd_ = -1;
  other.hwnd_ = 0;
  other.peers_.clear();
}

Window::~Window() { Close(); }

void Window::Close() {
  for (Peer& peer : peers_) ::close(peer.fd);
  peers_.clear();
  if (!linkPath_.empty()) {
    host::ReleaseLink(linkPath_, host::TaskSocketName(getpid()));
    linkPath_.clear();
  }
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    unlink(socketPath_.c_str());
    listenFd_ = -1;
  }
}

void Window::Accept() {
  for (;;) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    if (!host::PeerIsSameUser(fd) || peers_.size() >= kMaxPeers) {
      ::close(fd);
      continue;
    }
    peers_.push_back(Peer{fd, {}});
  }
}

// Takes whole frames off a peer: POST frames become messages, a SEND is
// answered with 0; anything else (or a frame that does not parse) ends the
// peer's connection.
void Window::Read(Peer& peer) {
  uint8_t chunk[kReadChunk];
  ssize_t n = recv(peer.fd, chunk, sizeof chunk, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    ::close(peer.fd);
    peer.fd = -1;
    return;
  }
  if (n > 0) peer.input.insert(peer.input.end(), chunk, chunk + n);
  while (peer.input.size() >= 4) {
    uint32_t length = host::LoadU32(peer.input.data());
    if (length < 2 || length > host::kMaxFrameLength) {
      ::close(peer.fd);
      peer.fd = -1;
      return;
    }
    if (peer.input.size() - 4 < length) return;
    std::vector<uint8_t> body(peer.input.begin() + 4, peer.input.begin() + 4 + length);
    peer.input.erase(peer.input.begin(), peer.input.begin() + 4 + length);
    host::FrameRequest request;
    bool parsed = host::ParseRequest(body.data(), body.size(), request);
    if (parsed && request.operation == host::kFramePost && request.hwnd == hwnd_ &&
        request.message != host::kFrameCopyData) {
      queue_.push_back(Message{request.message, request.wParam, request.lParam});
    } else if (parsed && request.operation == host::kFrameSend) {
      const std::vector<uint8_t>& reply = host::FrameBuilder().U32(0).Finish();
      host::WriteAll(peer.fd, reply.data(), reply.size());
    } else if (!parsed || request.operation != host::kFramePost) {
      ::close(peer.fd);
      peer.fd = -1;
      return;
    }
  }
}

bool Window::Next(Message& message, int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    if (!queue_.empty()) {
      message = queue_.front();
      queue_.pop_front();
      return true;
    }
    int wait = -1;
    if (timeoutMs >= 0) {
      int64_t left = deadline - NowMs();
      if (left < 0) return false;
      wait = static_cast<int>(left);
    }
    std::vector<pollfd> fds{{listenFd_, POLLIN, 0}};
    for (const Peer& peer : peers_) fds.push_back(pollfd{peer.fd, POLLIN, 0});
    int n = poll(fds.data(), fds.size(), wait);
    if (n < 0 && errno != EINTR) return false;
    if (n <= 0) continue;
    for (size_t i = 0; i < peers_.size(); ++i) {
      if (fds[i + 1].revents != 0) Read(peers_[i]);
    }
    std::erase_if(peers_, [](const Peer& peer) { return peer.fd < 0; });
    if (fds[0].revents != 0) Accept();
  }
}

}  // namespace ferry
