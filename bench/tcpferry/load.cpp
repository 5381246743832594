// Load: 64 client threads, each with its own TCP connection through one
// relay server to a host echo server, each echoing 1 MiB in 4096-byte
// pieces of its own pattern. Every byte must come back in order; after
// that the server must still answer. Prints the time and the aggregate
// rate; exits 1 on any loss, reordering or failure.
//
// Beside it, in the same run: one lone client through the relay, and the
// same two loads on direct loopback connections, so that the share each of
// 64 clients gets of a lone client's rate shows for both.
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

// The host's own calls under the names of the relay's.
struct DirectSockets {
  int socket(int domain, int type, int protocol) { return ::socket(domain, type, protocol); }
  int connect(int s, const sockaddr* to, socklen_t size) { return ::connect(s, to, size); }
  ssize_t send(int s, const void* data, size_t size, int flags) {
    return ::send(s, data, size, flags | MSG_NOSIGNAL);
  }
  ssize_t recv(int s, void* buffer, size_t size, int flags) { return ::recv(s, buffer, size, flags); }
  int close(int s) { return ::close(s); }
};

// One client: connect, echo its share, close. An empty string on
// success, else what went wrong.
template <typename Net>
std::string EchoClient(Net& net, uint16_t port, int client, size_t bytes) {
  int s = net.socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return std::string("socket: ") + std::strerror(errno);
  sockaddr_in to = ferry_bench::Loopback(port);
  if (net.connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
    return std::string("connect: ") + std::strerror(errno);
  char out[kPiece];
  char in[kPiece];
  for (size_t done = 0; done < bytes; done += kPiece) {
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

struct Run {
  double seconds = 0;
  int failed = 0;
};

// `clients` threads echoing `bytes` each at once.
template <typename Net>
Run EchoAll(Net& net, uint16_t port, int clients, size_t bytes) {
  std::vector<std::string> problems(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  Run run;
  double start = Seconds();
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] { problems[static_cast<size_t>(c)] = EchoClient(net, port, c, bytes); });
  for (auto& thread : threads) thread.join();
  run.seconds = Seconds() - start;
  for (int c = 0; c < clients; ++c) {
    if (problems[static_cast<size_t>(c)].empty()) continue;
    if (++run.failed <= 5) std::fprintf(stderr, "client %d: %s\n", c, problems[static_cast<size_t>(c)].c_str());
  }
  return run;
}

double MiBs(size_t bytes, double seconds) {
  return seconds > 0 ? static_cast<double>(bytes) / seconds / (1024.0 * 1024.0) : 0;
}

}  // namespace

int main() {
  ferry_bench::RuntimeFolder runtime("/tmp/tcpferry-load-XXXXXX");
  if (!runtime.made()) return 1;
  int status = 0;
  // A lone client echoes as much as the 64 together, over time enough to measure.
  const size_t loneBytes = kBytesEach * 16;
  try {
    Echo echo;
    ferry::ServerOptions options;
    options.program = TCPFERRY_PROGRAM_PATH;
    auto net = ferry::Sockets::Start(options);
    Run lone = EchoAll(*net, echo.port(), 1, loneBytes);
    Run all = EchoAll(*net, echo.port(), kClients, kBytesEach);
    // Still answering: a lookup and a fresh socket.
    hostent* host = net->gethostbyname("localhost");
    int s = net->socket(AF_INET, SOCK_STREAM, 0);
    bool answering = host != nullptr && s > 0 && net->close(s) == 0;
    DirectSockets direct;
    Run directLone = EchoAll(direct, echo.port(), 1, loneBytes);
    Run directAll = EchoAll(direct, echo.port(), kClients, kBytesEach);

    const double loneRate = MiBs(loneBytes, lone.seconds);
    const double allRate = MiBs(kClients * kBytesEach, all.seconds);
    const double directLoneRate = MiBs(loneBytes, directLone.seconds);
    const double directAllRate = MiBs(kClients * kBytesEach, directAll.seconds);
    std::printf("%d clients x %zu KiB echoed through one relay server in %.2f s\n", kClients,
                kBytesEach >> 10, all.seconds);
    std::printf("                        through the relay   direct loopback  (MiB/s each way)\n");
    std::printf("  one client             %10.1f        %10.1f\n", loneRate, directLoneRate);
    std::printf("  %d clients together    %10.1f        %10.1f\n", kClients, allRate, directAllRate);
    std::printf("  aggregate / one        %10.3f        %10.3f\n", loneRate > 0 ? allRate / loneRate : 0.0,
                directLoneRate > 0 ? directAllRate / directLoneRate : 0.0);
    std::printf("  each of %d / one       %10.4f        %10.4f\n", kClients,
                loneRate > 0 ? allRate / kClients / loneRate : 0.0,
                directLoneRate > 0 ? directAllRate / kClients / directLoneRate : 0.0);
    std::printf("  clients with loss      %10d        %10d\n", lone.failed + all.failed,
                directLone.failed + directAll.failed);
    std::printf("  server answering       %10s\n", answering ? "yes" : "NO");
    status = lone.failed + all.failed == 0 && answering ? 0 : 1;
  } catch (const ferry::TransportError& error) {
    std::fprintf(stderr, "relay: %s\n", error.what());
    status = 1;
  }
  return status;
}
