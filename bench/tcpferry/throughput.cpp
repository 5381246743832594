// Bulk TCP throughput through a real relay server against the protocol's
// floor and a direct loopback connection, measured in the same run and
// printed as ratios; and calls per second of a 64-byte send through the
// relay, next to the host's own 64-byte send() on a direct connection.
//
// The data comes from a host thread that writes a fixed amount as fast as
// it can and closes; the reader takes it with recv in 4096-byte blocks
// (the relay's most per call) until the end.
//
// The floor is what the relay's messages cost with nothing else: per
// block, a process that holds the TCP connection takes a request of the
// call's size from a Unix socket, makes the TCP recv and answers with 8
// bytes, then takes a request of the reply fetch's size and answers with
// the block and its headers; the reader makes one write and one read for
// each of the two. Nine system calls per block, the relay's minimum.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "bench/tcpferry/bench_support.h"
#include "client/ferry_sockets.h"

namespace {

using ferry_bench::Best;
using ferry_bench::HostPeer;
using ferry_bench::Loopback;
using ferry_bench::Median;
using ferry_bench::ProcessCpu;
using ferry_bench::Seconds;
using ferry_bench::ThreadCpu;

constexpr size_t kBulkBytes = 16u << 20;  // per run
constexpr size_t kBlock = 4096;
constexpr int kSends = 100000;
constexpr size_t kSendSize = 64;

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

// The floor's sizes: the recv call's frame (length, op, hwnd, msg, wParam,
// dwData, cbData and a 12-byte block), its reply (length, handle), the
// fetch's frame (length, op, conversation, a 7-byte item, format), and the
// reply's head before the data (length, status, n, the block's count).
constexpr size_t kCallFrame = 32;
constexpr size_t kCallReply = 8;
constexpr size_t kFetchFrame = 23;
constexpr size_t kDataHead = 16;

// A bulk run: its rate and the CPU time of both sides per 4096-byte block.
struct Bulk {
  double rate = 0;
  double cpuPerBlock = 0;
};

bool TakeExactly(int fd, char* buffer, size_t size) {
  while (size > 0) {
    ssize_t n = recv(fd, buffer, size, 0);
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The floor's server side, in a process of its own as the relay is.
[[noreturn]] void FloorServer(int unixFd, int tcpFd) {
  char request[64];
  char reply[kDataHead + kBlock] = {};
  char small[kCallReply] = {4, 0, 0, 0, 1, 0, 0, 0};
  for (;;) {
    if (!TakeExactly(unixFd, request, kCallFrame)) _exit(0);
    ssize_t n = recv(tcpFd, reply + kDataHead, kBlock, 0);
    if (n < 0) n = 0;
    if (send(unixFd, small, sizeof small, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof small)) _exit(1);
    if (!TakeExactly(unixFd, request, kFetchFrame)) _exit(1);
    uint32_t length = static_cast<uint32_t>(kDataHead - 4 + static_cast<size_t>(n));
    std::memcpy(reply, &length, 4);
    std::memcpy(reply + 12, &n, 4);
    size_t whole = kDataHead + static_cast<size_t>(n);
    if (send(unixFd, reply, whole, MSG_NOSIGNAL) != static_cast<ssize_t>(whole)) _exit(1);
  }
}

Bulk FloorBulk() {
  HostPeer source(true, kBulkBytes);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = Loopback(source.port());
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return {};
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return {};
  pid_t child = fork();
  if (child == 0) {
    // Only its two sockets: a copy of the source's end of the TCP
    // connection would keep the connection from ending.
    for (int other = 3; other < 1024; ++other) {
      if (other != pair[1] && other != fd) close(other);
    }
    FloorServer(pair[1], fd);
  }
  close(pair[1]);
  close(fd);
  char call[kCallFrame] = {28, 0, 0, 0, 1, 0};
  char fetch[kFetchFrame] = {19, 0, 0, 0, 4, 0};
  char reply[16384];
  char buffer[kBlock];
  size_t total = 0;
  size_t blocks = 0;
  const double cpu = ProcessCpu(child) + ThreadCpu();
  double start = Seconds();
  for (;;) {
    if (send(pair[0], call, sizeof call, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof call) ||
        !TakeExactly(pair[0], reply, kCallReply) ||
        send(pair[0], fetch, sizeof fetch, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof fetch))
      break;
    // One read takes the whole reply, as the client's reader does.
    size_t got = 0;
    while (got < 4 || got < 4 + static_cast<size_t>(reply[0] & 0xFF) + (static_cast<size_t>(reply[1] & 0xFF) << 8)) {
      ssize_t n = recv(pair[0], reply + got, sizeof reply - got, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    uint32_t n = 0;
    std::memcpy(&n, reply + 12, 4);
    if (n == 0 || n > kBlock) break;
    std::memcpy(buffer, reply + kDataHead, n);
    total += n;
    ++blocks;
  }
  double elapsed = Seconds() - start;
  const double used = ProcessCpu(child) + ThreadCpu() - cpu;
  close(pair[0]);
  waitpid(child, nullptr, 0);
  if (total != kBulkBytes) return {};
  return {static_cast<double>(total) / elapsed, used / static_cast<double>(blocks)};
}

Bulk RelayBulk(ferry::Sockets& net) {
  HostPeer source(true, kBulkBytes);
  int s = net.socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to = Loopback(source.port());
  if (net.connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return {};
  char buffer[kBlock];
  size_t total = 0;
  size_t blocks = 0;
  const pid_t server = net.server() != nullptr ? net.server()->pid() : 0;
  const double cpu = ProcessCpu(server) + ThreadCpu();
  double start = Seconds();
  for (ssize_t n; (n = net.recv(s, buffer, sizeof buffer, 0)) > 0; ++blocks)
    total += static_cast<size_t>(n);
  double elapsed = Seconds() - start;
  const double used = ProcessCpu(server) + ThreadCpu() - cpu;
  net.close(s);
  if (total != kBulkBytes) return {};
  return {static_cast<double>(total) / elapsed, used / static_cast<double>(blocks)};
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
  // The relay, its floor and direct TCP alternate, and each shows its
  // median and its best run, so that a busy machine weighs on all three
  // alike.
  constexpr int kRounds = 9;
  std::vector<double> relay, floor, direct, relayCpu, floorCpu;
  double relaySends = 0;
  try {
    ferry::ServerOptions options;
    options.program = TCPFERRY_PROGRAM_PATH;
    auto net = ferry::Sockets::Start(options);
    RelayBulk(*net);  // warm-up
    FloorBulk();
    DirectBulk();
    for (int round = 0; round < kRounds; ++round) {
      Bulk run = RelayBulk(*net);
      relay.push_back(run.rate);
      relayCpu.push_back(run.cpuPerBlock);
      run = FloorBulk();
      floor.push_back(run.rate);
      floorCpu.push_back(run.cpuPerBlock);
      direct.push_back(DirectBulk());
    }
    relaySends = RelaySends(*net);
  } catch (const ferry::TransportError& error) {
    std::fprintf(stderr, "relay: %s\n", error.what());
  }
  double directSends = DirectSends();
  const double relayRate = Median(relay);
  const double floorRate = Median(floor);
  const double directRate = Median(direct);
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };

  const double mib = 1024.0 * 1024.0;
  std::printf("bulk TCP, recv in 4096-byte blocks, %zu MiB per run, %d alternated runs:\n",
              kBulkBytes >> 20, kRounds);
  std::printf("                          median        best  (MiB/s)\n");
  std::printf("  through the relay     %10.1f  %10.1f\n", relayRate / mib, Best(relay) / mib);
  std::printf("  protocol floor        %10.1f  %10.1f\n", floorRate / mib, Best(floor) / mib);
  std::printf("  direct loopback       %10.1f  %10.1f\n", directRate / mib, Best(direct) / mib);
  std::printf("  floor / relay         %10.3f  %10.3f  (the relay's time against its floor's)\n",
              ratio(floorRate, relayRate), ratio(Best(floor), Best(relay)));
  std::printf("  ratio relay / direct  %10.3f  %10.3f\n", ratio(relayRate, directRate),
              ratio(Best(relay), Best(direct)));
  std::printf("  ratio floor / direct  %10.3f  %10.3f\n", ratio(floorRate, directRate),
              ratio(Best(floor), Best(direct)));
  // CPU time (both sides) per block, medians: what the relay's code costs
  // beside the floor's, however busy the machine is.
  const double relayUs = Median(relayCpu) * 1e6;
  const double floorUs = Median(floorCpu) * 1e6;
  std::printf("  CPU per block, relay  %10.1f us (server and client)\n", relayUs);
  std::printf("  CPU per block, floor  %10.1f us\n", floorUs);
  std::printf("  CPU relay / floor     %10.3f\n", ratio(relayUs, floorUs));
  std::printf("send of %zu bytes, %d calls:\n", kSendSize, kSends);
  std::printf("  through the relay     %10.0f calls/s\n", relaySends);
  std::printf("  direct send()         %10.0f calls/s\n", directSends);
  std::printf("  ratio relay / direct  %10.3f\n", directSends > 0 ? relaySends / directSends : 0.0);
  return relayRate > 0 && floorRate > 0 && directRate > 0 && relaySends > 0 ? 0 : 1;
}
