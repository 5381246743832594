// Bulk TCP throughput through a real relay server against a direct loopback
// connection, measured in the same run and printed as a ratio; and calls
// per second of a 64-byte send through the relay, next to the host's own
// 64-byte send() on a direct connection.
//
// The data comes from a host thread that writes a fixed amount as fast as
// it can and closes; the reader takes it with recv in 4096-byte blocks
// (the relay's most per call) until the end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/tcpferry/bench_support.h"
#include "client/ferry_sockets.h"

namespace {

using ferry_bench::Loopback;
using ferry_bench::Seconds;

constexpr size_t kBulkBytes = 128u << 20;  // per run
constexpr size_t kBlock = 4096;
constexpr int kSends = 100000;
constexpr size_t kSendSize = 64;

// A host server on loopback that takes one connection and then either
// writes `bytes` bytes and closes (a source) or reads until the end (a
// sink).
class HostPeer {
 public:
  HostPeer(bool source, size_t bytes) {
    fd_ = ferry_bench::LoopbackListener(1, port_);
    thread_ = std::thread([this, source, bytes] {
      int connection = accept(fd_, nullptr, nullptr);
      if (connection < 0) return;
      std::vector<char> buffer(1 << 16, 'z');
      if (source) {
        for (size_t sent = 0; sent < bytes;) {
          ssize_t n = send(connection, buffer.data(), std::min(buffer.size(), bytes - sent), MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<size_t>(n);
        }
      } else {
        while (recv(connection, buffer.data(), buffer.size(), 0) > 0) received_ += 1;
      }
      close(connection);
    });
  }
  ~HostPeer() {
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<size_t> received_{0};
  std::thread thread_;
};

double DirectBulk() {
  HostPeer source(true, kBulkBytes);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = Loopback(source.port());
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 0;
  char buffer[kBlock];
  size_t total = 0;
  double start = Seconds();
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) total += static_cast<size_t>(n);
  double elapsed = Seconds() - start;
  close(fd);
  return total == kBulkBytes ? static_cast<double>(total) / elapsed : 0;
}

double RelayBulk(ferry::Sockets& net) {
  HostPeer source(true, kBulkBytes);
  int s = net.socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to = Loopback(source.port());
  if (net.connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 0;
  char buffer[kBlock];
  size_t total = 0;
  double start = Seconds();
  for (ssize_t n; (n = net.recv(s, buffer, sizeof buffer, 0)) > 0;) total += static_cast<size_t>(n);
  double elapsed = Seconds() - start;
  net.close(s);
  return total == kBulkBytes ? static_cast<double>(total) / elapsed : 0;
}

double DirectSends() {
  HostPeer sink(false, 0);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = Loopback(sink.port());
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 0;
  char data[kSendSize] = {};
  double start = Seconds();
  for (int i = 0; i < kSends; ++i) {
    if (send(fd, data, sizeof data, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof data)) return 0;
  }
  double rate = kSends / (Seconds() - start);
  close(fd);
  return rate;
}

double RelaySends(ferry::Sockets& net) {
  HostPeer sink(false, 0);
  int s = net.socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to = Loopback(sink.port());
  if (net.connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 0;
  char data[kSendSize] = {};
  double start = Seconds();
  for (int i = 0; i < kSends; ++i) {
    if (net.send(s, data, sizeof data, 0) != static_cast<ssize_t>(sizeof data)) return 0;
  }
  double rate = kSends / (Seconds() - start);
  net.close(s);
  return rate;
}

}  // namespace

int main() {
  ferry_bench::RuntimeFolder runtime("/tmp/tcpferry-bench-XXXXXX");
  if (!runtime.made()) return 1;
  double relay = 0;
  double relaySends = 0;
  try {
    ferry::ServerOptions options;
    options.program = TCPFERRY_PROGRAM_PATH;
    auto net = ferry::Sockets::Start(options);
    RelayBulk(*net);  // warm-up
    relay = RelayBulk(*net);
    relaySends = RelaySends(*net);
  } catch (const ferry::TransportError& error) {
    std::fprintf(stderr, "relay: %s\n", error.what());
  }
  DirectBulk();
  double direct = DirectBulk();
  double directSends = DirectSends();

  const double mib = 1024.0 * 1024.0;
  std::printf("bulk TCP, recv in 4096-byte blocks, %zu MiB:\n", kBulkBytes >> 20);
  std::printf("  through the relay     %10.1f MiB/s\n", relay / mib);
  std::printf("  direct loopback       %10.1f MiB/s\n", direct / mib);
  std::printf("  ratio relay / direct  %10.3f\n", direct > 0 ? relay / direct : 0.0);
  std::printf("send of %zu bytes, %d calls:\n", kSendSize, kSends);
  std::printf("  through the relay     %10.0f calls/s\n", relaySends);
  std::printf("  direct send()         %10.0f calls/s\n", directSends);
  std::printf("  ratio relay / direct  %10.3f\n", directSends > 0 ? relaySends / directSends : 0.0);
  return relay > 0 && direct > 0 && relaySends > 0 ? 0 : 1;
}
