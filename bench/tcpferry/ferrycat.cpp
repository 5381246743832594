// ferrycat's bulk rates against the relay's own, measured in the same run:
// what ferrycat's loop (standard input and output, its two threads) costs
// over the client library's recv and send of the same bytes through the
// same kind of server.
//
//   receive: a host source writes kBytes and closes; the library reads with
//            recv in 4096-byte blocks (the relay's most per call), and
//            ferrycat pipes the same to its standard output, read here
//   send:    the library sends kBytes from memory in 32767-byte blocks
//            (the stack's int), and ferrycat sends what it reads from its
//            standard input, a pipe that this process writes the same bytes
//            into in 64 KiB writes as a producer would; a host sink counts.
//            Two more: the library sending one 32767-byte block again and
//            again, always in the cache (the relayed send's floor), and the
//            library sending what the same producer writes into a pipe, in
//            the plainest read-and-send loop: what ferrycat costs over that
//            is its own loop's, the rest is the pipe's
//
// Every run, on either side, starts a server of its own, as a user's
// ferrycat does: a client and server pair that has run for a while is
// placed by the scheduler otherwise than a fresh one (on a busy machine up
// to three times faster), so one long-lived server for the library's runs
// would measure the placement, not the code. The clocks run from the
// library's connect or the host peer's accept to the last byte, so the
// start-ups are left out. The six take turns for kRounds rounds, and each
// shows its median and its best run and its median CPU time per MiB: the
// server's and the calling thread's during the transfer, or ferrycat's and
// its server's whole runs less those of a run that moves nothing (the
// producer's writes are its own, not counted). The cost over the relay is
// ferrycat's time, and CPU time, beyond the relay's for the same bytes, in
// per cent. `bench_ferrycat send` or `receive` runs one way only;
// `bench_ferrycat both 15` fifteen rounds.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/tcpferry/bench_support.h"
#include "client/ferry_sockets.h"

namespace {

using ferry_bench::Best;
using ferry_bench::HostPeer;
using ferry_bench::Loopback;
using ferry_bench::Median;
using ferry_bench::Seconds;
using ferry_bench::TaskCpu;
using ferry_bench::ThreadCpu;

constexpr size_t kBytes = 32u << 20;  // per run
constexpr size_t kReceiveBlock = 4096;
constexpr size_t kSendBlock = 0x7FFF;
constexpr size_t kFeedBlock = 64 * 1024;  // the producer's writes
constexpr int kRounds = 7;                // unless the command line says how many

// A run: its rate, and the CPU time (user and system) of the relay's side
// per MiB: the server and the calling thread, or ferrycat and its server.
// The CPU time is what a busy machine disturbs least.
struct Bulk {
  double rate = 0;
  double cpuPerMib = 0;
};

constexpr double kMib = 1024.0 * 1024.0;

// What either side sends: the same kBytes, every byte its own, made (and
// so in memory) before any clock runs. The library sends from here as a
// program that holds its data; the producer writes it into ferrycat's
// standard input.
const std::vector<char>& Payload() {
  static const std::vector<char> bytes = [] {
    std::vector<char> pattern(kBytes);
    for (size_t i = 0; i < kBytes; ++i) pattern[i] = static_cast<char>((i * 131) >> 7);
    return pattern;
  }();
  return bytes;
}

double ServerCpu(ferry::Sockets& net) {
  return TaskCpu(net.server() != nullptr ? net.server()->pid() : 0) + ThreadCpu();
}

// The library's side of a run: a server of its own, as each ferrycat run
// starts one, so that both sides meet a fresh server and client pair.
std::unique_ptr<ferry::Sockets> StartRelay() {
  ferry::ServerOptions options;
  options.program = TCPFERRY_PROGRAM_PATH;
  return ferry::Sockets::Start(options);
}

// A relay TCP socket on `net` connected to the host peer on `port`; -1 when
// the connect failed.
int Dial(ferry::Sockets& net, uint16_t port) {
  int s = net.socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to = Loopback(port);
  return net.connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 ? s : -1;
}

// A send's figures once its last send returned (the server has made every
// send by then): the sink must have had every byte.
Bulk SendFigures(ferry::Sockets& net, int s, HostPeer& sink, double start, double cpu) {
  const double used = ServerCpu(net) - cpu;
  net.close(s);
  sink.Join();
  if (sink.received() != kBytes) return {};
  return {static_cast<double>(kBytes) / (sink.ended() - start), used / (kBytes / kMib)};
}

Bulk RelayReceive() {
  auto relay = StartRelay();
  ferry::Sockets& net = *relay;
  HostPeer source(true, kBytes);
  int s = Dial(net, source.port());
  if (s < 0) return {};
  char buffer[kReceiveBlock];
  size_t total = 0;
  const double cpu = ServerCpu(net);
  double start = Seconds();
  for (ssize_t n; (n = net.recv(s, buffer, sizeof buffer, 0)) > 0;) total += static_cast<size_t>(n);
  double elapsed = Seconds() - start;
  const double used = ServerCpu(net) - cpu;
  net.close(s);
  if (total != kBytes) return {};
  return {static_cast<double>(total) / elapsed, used / (kBytes / kMib)};
}

// `oneBlock`: the first 32767 bytes again and again, always in the cache:
// the floor of a relayed send, which no program with data of its own sees.
Bulk RelaySend(bool oneBlock) {
  auto relay = StartRelay();
  ferry::Sockets& net = *relay;
  HostPeer sink(false, kBytes);
  int s = Dial(net, sink.port());
  if (s < 0) return {};
  const std::vector<char>& data = Payload();
  const double cpu = ServerCpu(net);
  double start = Seconds();
  for (size_t sent = 0; sent < kBytes;) {
    const char* block = data.data() + (oneBlock ? 0 : sent);
    ssize_t n = net.send(s, block, std::min(kSendBlock, kBytes - sent), 0);
    if (n <= 0) return {};
    sent += static_cast<size_t>(n);
  }
  return SendFigures(net, s, sink, start, cpu);
}

// The producer of a send through a pipe: writes the payload into `fd` in
// kFeedBlock writes, as a program at the other end of a user's pipe would,
// and closes it.
void Produce(int fd) {
  const std::vector<char>& data = Payload();
  for (size_t written = 0; written < kBytes;) {
    ssize_t n = write(fd, data.data() + written, std::min(kFeedBlock, kBytes - written));
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  close(fd);
}

// The library's send of what the same producer writes into a pipe, in the
// plainest loop: a read of up to four relayed sends' worth, then the send.
// What it costs over RelaySend is the pipe's; what ferrycat costs over it
// is ferrycat's own loop. The producer's CPU time is not counted.
Bulk RelaySendFromPipe() {
  auto relay = StartRelay();
  ferry::Sockets& net = *relay;
  HostPeer sink(false, kBytes);
  int s = Dial(net, sink.port());
  if (s < 0) return {};
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return {};
  fcntl(ends[0], F_SETPIPE_SZ, 1 << 20);  // as ferrycat asks for its standard input
  std::thread producer(Produce, ends[1]);
  std::vector<char> buffer(4 * kSendBlock);
  const double cpu = ServerCpu(net);
  double start = Seconds();
  for (ssize_t n; (n = read(ends[0], buffer.data(), buffer.size())) > 0;)
    if (net.send(s, buffer.data(), static_cast<size_t>(n), 0) != n) break;
  Bulk figures = SendFigures(net, s, sink, start, cpu);
  close(ends[0]);  // a producer still writing after a failed send stops
  producer.join();
  return figures;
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

// Its exit status; `cpu` the CPU seconds of ferrycat and of the server it
// started and waited for.
int EndFerrycat(Ferrycat& run, double& cpu) {
  if (run.input >= 0) close(run.input);
  if (run.output >= 0) close(run.output);
  int status = 0;
  rusage usage{};
  wait4(run.pid, &status, 0, &usage);
  cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ferrycat's CPU time for a connection that brings nothing: its start-up and
// end, taken off each run's.
double FerrycatBaseCpu() {
  std::vector<double> runs;
  for (int i = 0; i < 3; ++i) {
    HostPeer source(true, 0);
    Ferrycat run = StartFerrycat(source.port());
    close(run.input);
    run.input = -1;
    char byte;
    while (read(run.output, &byte, 1) > 0) {
    }
    double cpu = 0;
    if (EndFerrycat(run, cpu) == 0) runs.push_back(cpu);
  }
  return Median(runs);
}

Bulk FerrycatReceive(double baseCpu) {
  HostPeer source(true, kBytes);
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
  double cpu = 0;
  if (EndFerrycat(run, cpu) != 0 || total != kBytes) return {};
  return {static_cast<double>(kBytes) / (ended - source.started()),
          (cpu - baseCpu) / (kBytes / kMib)};
}

Bulk FerrycatSend(double baseCpu) {
  HostPeer sink(false, kBytes);
  Ferrycat run = StartFerrycat(sink.port());
  Produce(run.input);
  run.input = -1;
  sink.Join();
  double cpu = 0;
  if (EndFerrycat(run, cpu) != 0 || sink.received() != kBytes) return {};
  return {static_cast<double>(kBytes) / (sink.ended() - sink.started()),
          (cpu - baseCpu) / (kBytes / kMib)};
}

// The machine's load (the last minute's), which the figures depend on.
double LoadAverage() {
  double load = 0;
  return getloadavg(&load, 1) == 1 ? load : 0;
}

}  // namespace

// The rates and the CPU times of one way, each kept per run.
struct Series {
  std::vector<double> rate;
  std::vector<double> cpu;
  void Add(const Bulk& run) {
    rate.push_back(run.rate);
    cpu.push_back(run.cpuPerMib);
  }
};

void PrintRow(const char* name, const Series& series) {
  std::printf("  %-32s %8.1f  %8.1f MiB/s   %6.2f ms CPU per MiB\n", name,
              Median(series.rate) / kMib, Best(series.rate) / kMib, Median(series.cpu) * 1e3);
}

// The share of ferrycat's time (or CPU time) beyond the relay's for the
// same bytes.
void PrintCost(const char* name, const Series& relay, const Series& cat) {
  auto over = [](double relay, double cat) { return cat > 0 ? (relay / cat - 1) * 100 : 0.0; };
  auto more = [](double relay, double cat) { return relay > 0 ? (cat / relay - 1) * 100 : 0.0; };
  std::printf("  %-32s %7.1f%%  %7.1f%% (time)  %6.1f%% (CPU)\n", name,
              over(Median(relay.rate), Median(cat.rate)), over(Best(relay.rate), Best(cat.rate)),
              more(Median(relay.cpu), Median(cat.cpu)));
}

int main(int argc, char** argv) {
  // bench_ferrycat [send|receive|both [ROUNDS]]: one way only (to profile
  // it), and more rounds for steadier medians on a busy machine.
  const std::string only = argc > 1 ? argv[1] : "both";
  const bool receive = only != "send";
  const bool send = only != "receive";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : kRounds;
  signal(SIGPIPE, SIG_IGN);
  ferry_bench::RuntimeFolder runtime("/tmp/tcpferry-bench-XXXXXX");
  if (!runtime.made()) return 1;
  Series relayIn, relayOut, relayOneBlock, relayPipe, catIn, catOut;
  Payload();
  const double loadBefore = LoadAverage();
  try {
    const double baseCpu = FerrycatBaseCpu();
    if (receive) {
      RelayReceive();  // warm-up
      FerrycatReceive(baseCpu);
    }
    // The ways take turns, and each round starts one way further on, so
    // that none is always the one that follows a ferrycat run (or the
    // library's) on a machine still busy with its end.
    std::vector<std::function<void()>> ways;
    if (receive) {
      ways.push_back([&] { relayIn.Add(RelayReceive()); });
      ways.push_back([&] { catIn.Add(FerrycatReceive(baseCpu)); });
    }
    if (send) {
      ways.push_back([&] { relayOut.Add(RelaySend(false)); });
      ways.push_back([&] { catOut.Add(FerrycatSend(baseCpu)); });
      ways.push_back([&] { relayOneBlock.Add(RelaySend(true)); });
      ways.push_back([&] { relayPipe.Add(RelaySendFromPipe()); });
    }
    for (int round = 0; round < rounds; ++round)
      for (size_t i = 0; i < ways.size(); ++i) ways[(round + i) % ways.size()]();
  } catch (const ferry::TransportError& error) {
    std::fprintf(stderr, "relay: %s\n", error.what());
    return 1;
  }
  std::printf("bulk TCP, %zu MiB per run, %d alternated runs (median, best); load %.1f to %.1f\n",
              kBytes >> 20, rounds, loadBefore, LoadAverage());
  if (receive) {
    std::printf("receive:\n");
    PrintRow("relay recv (4096 bytes)", relayIn);
    PrintRow("ferrycat to stdout", catIn);
    PrintCost("ferrycat's cost over the relay", relayIn, catIn);
  }
  if (send) {
    std::printf("send:\n");
    PrintRow("relay send (32767 bytes)", relayOut);
    PrintRow("ferrycat from stdin", catOut);
    PrintCost("ferrycat's cost over the relay", relayOut, catOut);
    PrintRow("relay send, one block repeated", relayOneBlock);
    PrintCost("ferrycat's cost over that", relayOneBlock, catOut);
    PrintRow("relay send from the same pipe", relayPipe);
    PrintCost("ferrycat's own loop over that", relayPipe, catOut);
  }
  const bool measured = (!receive || (Median(relayIn.rate) > 0 && Median(catIn.rate) > 0)) &&
                        (!send || (Median(relayOut.rate) > 0 && Median(catOut.rate) > 0 &&
                                   Median(relayOneBlock.rate) > 0 && Median(relayPipe.rate) > 0));
  return measured ? 0 : 1;
}
