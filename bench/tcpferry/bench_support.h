// What the relay's benchmarks share: a monotonic clock and CPU clocks, the
// host's loopback address, a host listener on a free loopback port, a host
// peer that sends or takes bulk data, the median and best of runs, and a
// runtime folder of their own for the servers they start.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

// CPU seconds (user and system) of a process, and of the calling thread:
// with the time, the cost that a busy machine disturbs least.
inline double ProcessCpu(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return 0;
  char text[1024] = {};
  size_t n = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[n] = '\0';
  const char* p = std::strrchr(text, ')');  // the name may hold blanks
  unsigned long user = 0;
  unsigned long system = 0;
  if (p == nullptr || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu",
                                  &user, &system) != 2)
    return 0;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The same to the nanosecond, from the scheduler's count of every thread
// of the process (the tick-counted figures above are 10 ms coarse, a large
// share of a run of a few tens of milliseconds). 0 when not to be read.
inline double TaskCpu(pid_t pid) {
  std::error_code error;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  uint64_t total = 0;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    FILE* file = std::fopen((task.path() / "schedstat").c_str(), "r");
    if (file == nullptr) continue;
    unsigned long long ns = 0;
    if (std::fscanf(file, "%llu", &ns) == 1) total += ns;
    std::fclose(file);
  }
  return static_cast<double>(total) / 1e9;
}

inline double ThreadCpu() {
  rusage usage;
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The best run: on a busy machine the least disturbed one, nearest to what
// the code itself costs.
inline double Best(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// A host server on loopback that takes one connection and then either
// writes `bytes` bytes and closes (a source) or reads until the end (a
// sink). started(): the accept's time; ended(): the time the sink had
// `bytes` bytes.
class HostPeer {
 public:
  HostPeer(bool source, size_t bytes) {
    fd_ = LoopbackListener(1, port_);
    thread_ = std::thread([this, source, bytes] {
      int connection = accept(fd_, nullptr, nullptr);
      started_ = Seconds();
      if (connection < 0) return;
      std::vector<char> buffer(1 << 16, 'z');
      if (source) {
        for (size_t sent = 0; sent < bytes;) {
          ssize_t n =
              send(connection, buffer.data(), std::min(buffer.size(), bytes - sent), MSG_NOSIGNAL);
          if (n <= 0) break;
          sent += static_cast<size_t>(n);
        }
      } else {
        for (ssize_t n; (n = recv(connection, buffer.data(), buffer.size(), 0)) > 0;) {
          received_ += static_cast<size_t>(n);
          if (received_ == bytes) ended_ = Seconds();
        }
      }
      close(connection);
    });
  }
  ~HostPeer() {
    Join();
    close(fd_);
  }
  HostPeer(const HostPeer&) = delete;
  HostPeer& operator=(const HostPeer&) = delete;
  uint16_t port() const { return port_; }
  double started() const { return started_; }
  double ended() const { return ended_; }
  size_t received() const { return received_; }
  // Until the peer is done with its connection.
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
