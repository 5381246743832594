#include "tests/tcpferry/loopback.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tcpferry_test {

// A DNS label holds at most 63 characters, so this one of 64 cannot be a valid name.
const std::string kNoSuchHost = std::string(64, 'x') + ".invalid";

// The 10 seconds start anew for each piece received. On false the buffer may be partly filled.
bool ReadExactly(int fd, void* buffer, size_t size) {
  char* p = static_cast<char*>(buffer);
  while (size > 0) {
    pollfd one{fd, POLLIN, 0};
    if (poll(&one, 1, 10000) <= 0) return false;
    ssize_t n = recv(fd, p, size, 0);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int LoopbackSocket(int type, uint16_t& port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Port 0 lets the system choose a free port; getsockname then writes the choice back into this
  // address.
  sockaddr_in address = LoopbackAddress(0);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return fd;
}

// --- EchoServer ---

EchoServer::EchoServer(int type) : type_(type) {
  fd_ = LoopbackSocket(type, port_);
  if (type == SOCK_STREAM) listen(fd_, 128);
  thread_ = std::thread([this] { Serve(); });
}

// The serving thread is joined first because it alone adds to connections_. The socket is closed
// last, when no thread can still use its number.
EchoServer::~EchoServer() {
  stopping_ = true;
  shutdown(fd_, SHUT_RDWR);
  thread_.join();
  for (auto& connection : connections_) connection.join();
  close(fd_);
}

void EchoServer::Serve() {
  char buffer[65536];
  while (!stopping_) {
    pollfd one{fd_, POLLIN, 0};
    if (poll(&one, 1, 50) <= 0) continue;
    if (type_ == SOCK_DGRAM) {
      sockaddr_in from{};
      socklen_t size = sizeof from;
      ssize_t n = recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &size);
      if (n >= 0) sendto(fd_, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), size);
      continue;
    }
    int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    connections_.emplace_back([this, connection] {
      char data[65536];
      for (;;) {
        // Without the time limit, an idle client would keep this thread, and the destructor's
        // join, waiting.
        pollfd wait{connection, POLLIN, 0};
        int ready = poll(&wait, 1, 50);
        if (stopping_) break;
        if (ready <= 0) continue;
        ssize_t n = recv(connection, data, sizeof data, 0);
        if (n <= 0) break;
        for (ssize_t sent = 0; sent < n;) {
          ssize_t m = send(connection, data + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
          if (m <= 0) break;
          sent += m;
        }
      }
      close(connection);
    });
  }
}

// --- Listener ---

Listener::Listener() {
  fd_ = LoopbackSocket(SOCK_STREAM, port_);
  listen(fd_, 128);
}

Listener::~Listener() { close(fd_); }

int Listener::Accept() {
  pollfd one{fd_, POLLIN, 0};
  // Returns -1 when no client comes within 10 seconds; otherwise the caller owns the descriptor.
  if (poll(&one, 1, 10000) <= 0) return -1;
  return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

}  // namespace tcpferry_test
