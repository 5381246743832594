// ferrycat's bulk rates against the relay's own, measured in the same run:
// what ferrycat's loop (standard input and output, its two threads) costs
// over the client library's recv and send of the same bytes through the
// same kind of server.
//
//   receive: a host source writes kBytes and closes; the library reads with
//            recv in 4096-byte blocks (the relay's most per call), and
//            ferrycat pipes the same to its standard output, read here
//   send:    the library sends 32767-byte blocks (the stack's int), and
//            ferrycat sends what it reads from its standard input, written
//            here; a host sink counts the bytes
//
// Each ferrycat run starts its own server, as a user's does; its clock runs
// from the host peer's accept to the last byte, so the start-up is left out.
// The four alternate for kRounds rounds, and each shows its median and its
// best run; the cost over the relay is the median's time beyond the
// relay's, in per cent.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/tcpferry/bench_support.h"
#include "client/ferry_sockets.h"

namespace {

using ferry_bench::Loopback;
using ferry_bench::Seconds;

constexpr size_t kBytes = 32u << 20;  // per run
constexpr size_t kReceiveBlock = 4096;
constexpr size_t kSendBlock = 0x7FFF;
constexpr int kRounds = 7;

// A host peer on loopback that takes one connection and writes kBytes (a
// source) or counts what comes until the end (a sink). `started` is the
// accept's time, `ended` the sink's last byte.
class HostPeer {
 public:
  explicit HostPeer(bool source) {
    fd_ = ferry_bench::LoopbackListener(1, port_);
    thread_ = std::thread([this, source] {
      int connection = accept(fd_, nullptr, nullptr);
      started_ = Seconds();
      if (connection < 0) return;
      std::vector<char> buffer(1 << 16, 'z');
      if (source) {
        for (size_t sent = 0; sent < kBytes;) {
          ssize_t n = send(connection, buffer.data(), std::min(buffer.size(), kBytes - sent),
                           MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<size_t>(n);
        }
      } else {
        for (ssize_t n; (n = recv(connection, buffer.data(), buffer.size(), 0)) > 0;) {
          received_ += static_cast<size_t>(n);
          if (received_ == kBytes) ended_ = Seconds();
        }
      }
      close(connection);
    });
  }
  ~HostPeer() {
    Join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  double started() const { return started_; }
  double ended() const { return ended_; }
  size_t received() const { return received_; }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<double> started_{0};
  std::atomic<double> ended_{0};
  std::atomic<size_t> received_{0};
  std::thread thread_;
};

double RelayReceive(ferry::Sockets& net) {
  HostPeer source(true);
  int s = net.socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to = Loopback(source.port());
  if (net.connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 0;
  char buffer[kReceiveBlock];
  size_t total = 0;
  double start = Seconds();
  for (ssize_t n; (n = net.recv(s, buffer, sizeof buffer, 0)) > 0;) total += static_cast<size_t>(n);
  double elapsed = Seconds() - start;
  net.close(s);
  return total == kBytes ? static_cast<double>(total) / elapsed : 0;
}

double RelaySend(ferry::Sockets& net) {
  HostPeer sink(false);
  int s = net.socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to = Loopback(sink.port());
  if (net.connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return 0;
  std::vector<char> data(kSendBlock, 'y');
  double start = Seconds();
  for (size_t sent = 0; sent < kBytes;) {
    ssize_t n = net.send(s, data.data(), std::min(data.size(), kBytes - sent), 0);
    if (n <= 0) return 0;
    sent += static_cast<size_t>(n);
  }
  net.close(s);
  sink.Join();
  return sink.received() == kBytes ? static_cast<double>(kBytes) / (sink.ended() - start) : 0;
}

// ferrycat 127.0.0.1 PORT with its standard input and output on pipes.
struct Ferrycat {
  pid_t pid = -1;
  int input = -1;   // what it reads
  int output = -1;  // what it writes
};

Ferrycat StartFerrycat(uint16_t port) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
  Ferrycat run;
  run.pid = fork();
  if (run.pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    setenv("TCPFERRY_PROGRAM", TCPFERRY_PROGRAM_PATH, 1);
    std::string text = std::to_string(port);
    execl(FERRYCAT_PATH, FERRYCAT_PATH, "127.0.0.1", text.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  run.input = in[1];
  run.output = out[0];
  return run;
}

int EndFerrycat(Ferrycat& run) {
  if (run.input >= 0) close(run.input);
  if (run.output >= 0) close(run.output);
  int status = 0;
  waitpid(run.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double FerrycatReceive() {
  HostPeer source(true);
  Ferrycat run = StartFerrycat(source.port());
  close(run.input);  // nothing to send: it shuts its side down and reads on
  run.input = -1;
  std::vector<char> buffer(1 << 16);
  size_t total = 0;
  double ended = 0;
  for (ssize_t n; (n = read(run.output, buffer.data(), buffer.size())) > 0;) {
    total += static_cast<size_t>(n);
    if (total == kBytes) ended = Seconds();
  }
  source.Join();
  if (EndFerrycat(run) != 0 || total != kBytes) return 0;
  return static_cast<double>(kBytes) / (ended - source.started());
}

double FerrycatSend() {
  HostPeer sink(false);
  Ferrycat run = StartFerrycat(sink.port());
  std::vector<char> data(1 << 16, 'x');
  for (size_t written = 0; written < kBytes;) {
    ssize_t n = write(run.input, data.data(), std::min(data.size(), kBytes - written));
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  close(run.input);
  run.input = -1;
  sink.Join();
  if (EndFerrycat(run) != 0 || sink.received() != kBytes) return 0;
  return static_cast<double>(kBytes) / (sink.ended() - sink.started());
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double Best(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  ferry_bench::RuntimeFolder runtime("/tmp/tcpferry-bench-XXXXXX");
  if (!runtime.made()) return 1;
  std::vector<double> relayIn, relayOut, catIn, catOut;
  try {
    ferry::ServerOptions options;
    options.program = TCPFERRY_PROGRAM_PATH;
    auto net = ferry::Sockets::Start(options);
    RelayReceive(*net);  // warm-up
    FerrycatReceive();
    for (int round = 0; round < kRounds; ++round) {
      relayIn.push_back(RelayReceive(*net));
      catIn.push_back(FerrycatReceive());
      relayOut.push_back(RelaySend(*net));
      catOut.push_back(FerrycatSend());
    }
  } catch (const ferry::TransportError& error) {
    std::fprintf(stderr, "relay: %s\n", error.what());
    return 1;
  }
  const double mib = 1024.0 * 1024.0;
  // The share of ferrycat's time beyond the relay's for the same bytes.
  auto cost = [](double relay, double cat) { return cat > 0 ? (relay / cat - 1) * 100 : 0.0; };
  std::printf("bulk TCP, %zu MiB per run, %d alternated runs:\n", kBytes >> 20, kRounds);
  std::printf("                                   median        best  (MiB/s)\n");
  std::printf("  receive, relay recv (4096)     %10.1f  %10.1f\n", Median(relayIn) / mib,
              Best(relayIn) / mib);
  std::printf("  receive, ferrycat to stdout    %10.1f  %10.1f\n", Median(catIn) / mib,
              Best(catIn) / mib);
  std::printf("  ferrycat's cost over the relay %9.1f%%  %9.1f%%\n",
              cost(Median(relayIn), Median(catIn)), cost(Best(relayIn), Best(catIn)));
  std::printf("  send, relay send (32767)       %10.1f  %10.1f\n", Median(relayOut) / mib,
              Best(relayOut) / mib);
  std::printf("  send, ferrycat from stdin      %10.1f  %10.1f\n", Median(catOut) / mib,
              Best(catOut) / mib);
  std::printf("  ferrycat's cost over the relay %9.1f%%  %9.1f%%\n",
              cost(Median(relayOut), Median(catOut)), cost(Best(relayOut), Best(catOut)));
  return Median(relayIn) > 0 && Median(catIn) > 0 && Median(relayOut) > 0 && Median(catOut) > 0
             ? 0
             : 1;
}
