// What the relay's benchmarks share: a monotonic clock, the host's loopback
// address, a host listener on a free loopback port, and a runtime folder of
// their own for the servers they start.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace ferry_bench {

inline double Seconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// 127.0.0.1 and a port (host order).
inline sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A host TCP socket listening on a free loopback port, and that port.
inline int LoopbackListener(int backlog, uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  listen(fd, backlog);
  return fd;
}

// A fresh folder from a mkdtemp pattern, made $TCPFERRY_RUNTIME for the
// servers started while it lives, and removed with all in it at the end.
class RuntimeFolder {
 public:
  explicit RuntimeFolder(const char* pattern) : path_(pattern) {
    made_ = mkdtemp(path_.data()) != nullptr;
    if (made_) setenv("TCPFERRY_RUNTIME", path_.c_str(), 1);
  }
  ~RuntimeFolder() {
    if (!made_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  RuntimeFolder(const RuntimeFolder&) = delete;
  RuntimeFolder& operator=(const RuntimeFolder&) = delete;
  bool made() const { return made_; }

 private:
  std::string path_;
  bool made_ = false;
};

}  // namespace ferry_bench
