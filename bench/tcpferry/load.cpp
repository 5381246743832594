// Load: 64 client threads, each with its own TCP connection through one
// relay server to a host echo server, each echoing 1 MiB in 4096-byte
// pieces of its own pattern. Every byte must come back in order; after
// that the server must still answer. Prints the time and the aggregate
// rate; exits 1 on any loss, reordering or failure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/tcpferry/bench_support.h"
#include "client/ferry_sockets.h"

namespace {

using ferry_bench::Seconds;

constexpr int kClients = 64;
constexpr size_t kBytesEach = 1u << 20;
constexpr size_t kPiece = 4096;

// A host echo server: one thread per connection.
class Echo {
 public:
  Echo() {
    fd_ = ferry_bench::LoopbackListener(128, port_);
    thread_ = std::thread([this] {
      for (;;) {
        int connection = accept(fd_, nullptr, nullptr);
        if (connection < 0) return;
        std::lock_guard<std::mutex> hold(lock_);
        connections_.emplace_back([connection] {
          char buffer[65536];
          for (ssize_t n; (n = recv(connection, buffer, sizeof buffer, 0)) > 0;) {
            for (ssize_t sent = 0; sent < n;) {
              ssize_t m = send(connection, buffer + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
              if (m <= 0) break;
              sent += m;
            }
          }
          close(connection);
        });
      }
    });
  }
  ~Echo() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    for (auto& connection : connections_) connection.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::thread> connections_;
};

char PatternByte(int client, size_t i) { return static_cast<char>((i * 7 + static_cast<size_t>(client) * 131 + (i >> 12)) & 0xFF); }

// One client: connect, echo its megabyte, close. An empty string on
// success, else what went wrong.
std::string EchoClient(ferry::Sockets& net, uint16_t port, int client) {
  int s = net.socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return std::string("socket: ") + std::strerror(errno);
  sockaddr_in to = ferry_bench::Loopback(port);
  if (net.connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
    return std::string("connect: ") + std::strerror(errno);
  char out[kPiece];
  char in[kPiece];
  for (size_t done = 0; done < kBytesEach; done += kPiece) {
    for (size_t i = 0; i < kPiece; ++i) out[i] = PatternByte(client, done + i);
    if (net.send(s, out, kPiece, 0) != static_cast<ssize_t>(kPiece))
      return std::string("send: ") + std::strerror(errno);
    for (size_t got = 0; got < kPiece;) {
      ssize_t n = net.recv(s, in + got, kPiece - got, 0);
      if (n <= 0) return n == 0 ? "closed early" : std::string("recv: ") + std::strerror(errno);
      got += static_cast<size_t>(n);
    }
    if (std::memcmp(in, out, kPiece) != 0) return "bytes lost or reordered at " + std::to_string(done);
  }
  if (net.close(s) != 0) return std::string("close: ") + std::strerror(errno);
  return "";
}

}  // namespace

int main() {
  ferry_bench::RuntimeFolder runtime("/tmp/tcpferry-load-XXXXXX");
  if (!runtime.made()) return 1;
  int status = 0;
  try {
    Echo echo;
    ferry::ServerOptions options;
    options.program = TCPFERRY_PROGRAM_PATH;
    auto net = ferry::Sockets::Start(options);
    std::vector<std::string> problems(kClients);
    std::vector<std::thread> clients;
    double start = Seconds();
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back([&, c] { problems[c] = EchoClient(*net, echo.port(), c); });
    for (auto& client : clients) client.join();
    double elapsed = Seconds() - start;
    int failed = 0;
    for (int c = 0; c < kClients; ++c) {
      if (problems[c].empty()) continue;
      if (++failed <= 5) std::fprintf(stderr, "client %d: %s\n", c, problems[c].c_str());
    }
    // Still answering: a lookup and a fresh socket.
    hostent* host = net->gethostbyname("localhost");
    int s = net->socket(AF_INET, SOCK_STREAM, 0);
    bool answering = host != nullptr && s > 0 && net->close(s) == 0;
    std::printf("%d clients x %zu KiB echoed through one relay server in %.2f s\n", kClients,
                kBytesEach >> 10, elapsed);
    std::printf("  aggregate          %8.1f MiB/s each way\n",
                static_cast<double>(kClients) * kBytesEach / elapsed / (1024.0 * 1024.0));
    std::printf("  clients with loss  %8d\n", failed);
    std::printf("  server answering   %8s\n", answering ? "yes" : "NO");
    status = failed == 0 && answering ? 0 : 1;
  } catch (const ferry::TransportError& error) {
    std::fprintf(stderr, "relay: %s\n", error.what());
    status = 1;
  }
  return status;
}
