// Host-side loopback peers for the relay's socket tests: echo servers on
// threads, a listener whose connections the test holds, host sockets and
// addresses on 127.0.0.1.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace tcpferry_test {

// A host name that cannot be found, and is known not to be without asking a
// name server: its first label is longer than the 63 bytes a label may have.
extern const std::string kNoSuchHost;

// A host sockaddr_in for 127.0.0.1 and a port (host order).
sockaddr_in LoopbackAddress(uint16_t port);
// Reads exactly `size` bytes, or fails after a few seconds.
bool ReadExactly(int fd, void* buffer, size_t size);
// A host loopback socket bound to a free port.
int LoopbackSocket(int type, uint16_t& port);

// Echoes every TCP connection (or every datagram) back, on threads of its
// own, until it goes.
class EchoServer {
 public:
  explicit EchoServer(int type);
  ~EchoServer();
  uint16_t port() const { return port_; }

 private:
  void Serve();
  int type_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> connections_;
};

// A TCP listener on loopback whose connections the test takes and holds.
class Listener {
 public:
  Listener();
  ~Listener();
  uint16_t port() const { return port_; }
  // The next connection; -1 if none comes within a few seconds.
  int Accept();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace tcpferry_test
