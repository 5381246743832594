// Soak: 64 client threads on one relay server for a while (300 s unless the
// first argument says otherwise), each mixing valid calls with malformed
// frames, connections that vanish (some with sockets open, some in the
// middle of a frame, some while their blocking call waits) and connections
// that say nothing (one client in sixteen holds such connections until the
// server closes them: "timed"). The server runs without a command line, so that no
// conversation ties it to one client. Every few seconds it prints the calls
// answered and refused so far, the server's resident memory and its open
// descriptors; at the end a new client must still be served.
//
//   bench_tcpferry_soak [SECONDS [CLIENTS]]
//
// Exits 1 when the server dies or the last client is not served.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/tcpferry/bench_support.h"
#include "client/ferry_client.h"
#include "tcpferry/call_table.h"

namespace {

using ferry_bench::Seconds;

using call::kCloseSocket;
using call::kConnect;
using call::kRecv;
using call::kSend;
using call::kSocket;
constexpr uint16_t kGetLastError = call::kWSAGetLastError;
constexpr uint16_t kSetLastError = call::kWSASetLastError;
constexpr uint16_t kStartup = call::kWSAStartup;
constexpr uint32_t kInvalidSocket = 0xFFFF;
// The values the clients set as the last error, which is one for all the
// server's clients: a refused call that reads one back lost its own error
// to another client's set.
constexpr uint32_t kMarker = 30000;

struct Counts {
  std::atomic<long> answered{0};
  std::atomic<long> refused{0};
  std::atomic<long> malformed{0};
  std::atomic<long> vanished{0};
  std::atomic<long> silent{0};
  std::atomic<long> silentClosed{0};  // closed by the server for bringing no frame
  std::mutex lock;
  std::map<int32_t, long> errors;  // why calls were refused (-1: the connection was closed)
  std::map<int, long> calls;       // which calls were refused (-1: a connection turned away)

  void Refused(int32_t error, int index = -1) {
    ++refused;
    {
      std::lock_guard<std::mutex> hold(lock);
      ++calls[index];
    }
    if (error >= static_cast<int32_t>(kMarker) && error < static_cast<int32_t>(kMarker) + 100)
      error = 0;
    std::lock_guard<std::mutex> hold(lock);
    ++errors[error];
  }
};

std::vector<uint8_t> Fields(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> block;
  for (uint32_t value : values) {
    for (int shift = 0; shift < 32; shift += 8) block.push_back(static_cast<uint8_t>(value >> shift));
  }
  return block;
}

// A host listener that takes connections, reads and drops what they send
// and never answers; a connection is closed once the relay's side is.
class Silent {
 public:
  Silent() {
    fd_ = ferry_bench::LoopbackListener(128, port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Silent() {
    stop_ = true;
    thread_.join();
    for (int fd : peers_) close(fd);
    close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  void Serve() {
    std::vector<pollfd> fds;
    while (!stop_) {
      fds.assign(1, pollfd{fd_, POLLIN, 0});
      for (int fd : peers_) fds.push_back(pollfd{fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      peers_.clear();
      for (size_t i = 1; i < fds.size(); ++i) {
        char buffer[4096];
        if (fds[i].revents != 0 && recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
          close(fds[i].fd);
        } else {
          peers_.push_back(fds[i].fd);
        }
      }
      if (fds[0].revents != 0) {
        int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (peer >= 0) peers_.push_back(peer);
      }
    }
  }
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<int> peers_;
  std::thread thread_;
};

class Client {
 public:
  Client(ferry::ServerProcess& server, Counts& counts, uint16_t port, unsigned seed)
      : server_(server), counts_(counts), port_(port), random_(seed) {}

  // A connection that says nothing until the server closes it, over and over.
  void Idle(double until) {
    while (Seconds() < until) {
      try {
        ferry::Connection quiet = server_.Connect();
        ++counts_.silent;
        pollfd one{quiet.fd(), POLLIN, 0};
        if (poll(&one, 1, 10000) == 1) ++counts_.silentClosed;
      } catch (const ferry::TransportError&) {
        counts_.Refused(-1);
      }
    }
  }

  void Run(double until) {
    while (Seconds() < until) {
      try {
        if (!connection_) connection_ = std::make_unique<ferry::Connection>(server_.Connect());
        Step();
      } catch (const ferry::TransportError&) {
        // The server closed a connection that had sent nothing wrong.
        counts_.Refused(-1);
        connection_.reset();
      }
    }
  }

 private:
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(random_() % n); }

  int32_t Call(uint16_t index, const std::vector<uint8_t>& block) {
    return connection_->CopyData(server_.hwnd(), index, block.data(),
                                 static_cast<uint32_t>(block.size()));
  }

  // A call whose failure result is `failure`: answered, or refused with
  // the error the server gives.
  int32_t Counted(uint16_t index, const std::vector<uint8_t>& block, int32_t failure = -1) {
    int32_t result = Call(index, block);
    if (result == failure) {
      counts_.Refused(Call(kGetLastError, {}), index);
    } else {
      ++counts_.answered;
    }
    return result;
  }

  int32_t NewSocket() {
    int32_t s = Counted(kSocket, Fields({2, 1, 0}), static_cast<int32_t>(kInvalidSocket));
    return static_cast<uint32_t>(s) == kInvalidSocket ? -1 : s;
  }

  std::vector<uint8_t> ConnectBlock(int32_t s) {
    std::vector<uint8_t> block = Fields({static_cast<uint32_t>(s), 0, 0, 0, 0, 16});
    block[4] = 2;  // AF_INET
    block[6] = static_cast<uint8_t>(port_ >> 8);
    block[7] = static_cast<uint8_t>(port_);
    block[8] = 127;
    block[11] = 1;
    return block;
  }

  void Step() {
    const uint32_t pick = Below(1000);
    if (pick < 450) {  // the last error, set and read back
      uint32_t value = kMarker + Below(100);
      Counted(kSetLastError, Fields({value}));
      ++counts_.answered;
      Call(kGetLastError, {});
    } else if (pick < 700) {  // a socket, closed or left to its connection
      int32_t s = NewSocket();
      if (s > 0 && Below(2) == 0) Counted(kCloseSocket, Fields({static_cast<uint32_t>(s)}));
    } else if (pick < 820) {  // a TCP connection and a send on it
      int32_t s = NewSocket();
      if (s <= 0) return;
      if (Counted(kConnect, ConnectBlock(s)) != 0) return;
      std::vector<uint8_t> send = Fields({static_cast<uint32_t>(s), 16, 0, 0, 0, 0, 0});
      Counted(kSend, send);
      if (Below(2) == 0) Counted(kCloseSocket, Fields({static_cast<uint32_t>(s)}));
    } else if (pick < 900) {  // a malformed frame: the server closes the connection
      Malformed();
      ++counts_.malformed;
      std::vector<uint8_t> body;
      connection_->ReadReply(body);  // the end, or at most an answer to an earlier frame
      connection_.reset();
    } else if (pick < 960) {  // the client vanishes, perhaps in the middle of a frame
      if (Below(3) == 0) {
        auto frame = host::CopyDataFrame(host::kFrameSend, server_.hwnd(), kSetLastError, 0,
                                         Fields({1}).data(), 4);
        send(connection_->fd(), frame.data(), frame.size() / 2, MSG_NOSIGNAL);
      }
      ++counts_.vanished;
      connection_.reset();
    } else if (pick < 985) {  // vanishes while its blocking recv waits
      int32_t s = NewSocket();
      if (s <= 0 || Counted(kConnect, ConnectBlock(s)) != 0) return;
      auto frame = host::CopyDataFrame(host::kFrameSend, server_.hwnd(), kRecv, 0,
                                       Fields({static_cast<uint32_t>(s), 4096, 0}).data(), 12);
      connection_->Write(frame);
      std::this_thread::sleep_for(std::chrono::milliseconds(Below(5)));
      ++counts_.vanished;
      connection_.reset();
    } else {  // a connection that says nothing for a while, then goes
      connection_.reset();
      ferry::Connection quiet = server_.Connect();
      ++counts_.silent;
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + Below(100)));
    }
  }

  void Malformed() {
    std::vector<uint8_t> frame;
    switch (Below(4)) {
      case 0:  // a length below 2
        frame = {1, 0, 0, 0, 9};
        break;
      case 1:  // a length above the largest frame
        frame = {0xFF, 0xFF, 0xFF, 0x7F, 1, 0};
        break;
      case 2:  // an unknown operation
        frame = {4, 0, 0, 0, 0x63, 0, 0, 0};
        break;
      default: {  // a copy that claims more bytes than the frame holds
        frame = host::CopyDataFrame(host::kFrameSend, server_.hwnd(), kSetLastError, 0,
                                    Fields({1, 2}).data(), 8);
        frame[16] = 200;  // cbData
        break;
      }
    }
    send(connection_->fd(), frame.data(), frame.size(), MSG_NOSIGNAL);
  }

  ferry::ServerProcess& server_;
  Counts& counts_;
  uint16_t port_;
  std::mt19937 random_;
  std::unique_ptr<ferry::Connection> connection_;
};

long StatusKiB(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.compare(0, key.size(), key) == 0) return std::atol(line.c_str() + key.size());
  }
  return -1;
}

long OpenDescriptors(pid_t pid) {
  std::error_code error;
  long n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++n;
  return error ? -1 : n;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 300;
  const int clients = argc > 2 ? std::atoi(argv[2]) : 64;
  ferry_bench::RuntimeFolder runtime("/tmp/tcpferry-soak-XXXXXX");
  if (!runtime.made()) return 1;
  int status = 0;
  try {
    Silent peer;
    ferry::ServerOptions options;
    options.program = TCPFERRY_PROGRAM_PATH;
    ferry::ServerProcess server = ferry::ServerProcess::Start({}, options);
    {
      ferry::Connection first = server.Connect();
      std::vector<uint8_t> version = Fields({0x0101});
      if (first.CopyData(server.hwnd(), kStartup, version.data(), 4) != 0) return 1;
    }
    Counts counts;
    const double start = Seconds();
    const double until = start + seconds;
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        Client client(server, counts, peer.port(), static_cast<unsigned>(c * 7919 + 1));
        // One in sixteen holds connections that bring no frame.
        if (c % 16 == 15) {
          client.Idle(until);
        } else {
          client.Run(until);
        }
      });
    }
    std::printf("%8s %10s %9s %9s %8s %7s %7s %9s %5s\n", "time s", "answered", "refused",
                "malformed", "vanished", "silent", "timed", "RSS KiB", "fds");
    const double step = seconds >= 60 ? 10 : 2;
    for (double next = start + step;; next += step) {
      while (Seconds() < next && Seconds() < until && server.Running())
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!server.Running()) break;
      std::printf("%8.0f %10ld %9ld %9ld %8ld %7ld %7ld %9ld %5ld\n", Seconds() - start,
                  counts.answered.load(), counts.refused.load(), counts.malformed.load(),
                  counts.vanished.load(), counts.silent.load(), counts.silentClosed.load(),
                  StatusKiB(server.pid(), "VmRSS"),
                  OpenDescriptors(server.pid()));
      std::fflush(stdout);
      if (Seconds() >= until) break;
    }
    for (auto& thread : threads) thread.join();
    bool alive = server.Running();
    // After the last client has gone, a new one is served.
    bool served = false;
    if (alive) {
      ferry::Connection last = server.Connect();
      std::vector<uint8_t> block = Fields({2, 1, 0});
      int32_t s = last.CopyData(server.hwnd(), kSocket, block.data(), 12);
      served = static_cast<uint32_t>(s) != kInvalidSocket && s > 0;
    }
    if (!alive) std::printf("the server ended with status %d\n", server.Wait(0));
    std::printf("server running %s, new client served %s\n", alive ? "yes" : "NO",
                served ? "yes" : "NO");
    std::printf("refused calls by call index (-1: a connection closed or turned away):");
    for (const auto& [index, n] : counts.calls) std::printf(" %d:%ld", index, n);
    std::printf("\n");
    std::printf("refused calls by error (-1: connection closed by the server, 0: the shared last\n"
                "error was overwritten by another client before it was read):");
    for (const auto& [error, n] : counts.errors) std::printf(" %d:%ld", error, n);
    std::printf("\n");
    status = alive && served ? 0 : 1;
  } catch (const ferry::TransportError& error) {
    std::fprintf(stderr, "soak: %s\n", error.what());
    status = 1;
  }
  return status;
}
