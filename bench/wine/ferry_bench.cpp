// The relay's benchmark client under Wine: one client of a server started
// for the run (TCPFERRY.EXE, or the floor program through TCPFERRY_PROGRAM)
// with one TCP connection to 127.0.0.1:PORT, where the benchmark's Linux
// peer sends without end.
//
//   ferry_bench.exe calls PORT COUNT [START]   COUNT relayed recv of 0 bytes
//   ferry_bench.exe bulk PORT BYTES [START]    recv in 4 KiB blocks
//   ferry_bench.exe errors PORT COUNT [START]  COUNT relayed WSAGetLastError,
//                                              a call that makes no socket call
//
// START, milliseconds since 1970, holds the measured part back until then,
// so that several clients started one after another measure together. The
// one output line: "calls COUNT SECONDS", "bulk BYTES SECONDS" or
// "errors COUNT SECONDS".
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/ferry_sockets.h"
#include "tcpferry/call_table.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void WaitUntil(long long startMs) {
  using namespace std::chrono;
  while (duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() < startMs)
    std::this_thread::sleep_for(milliseconds(1));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: ferry_bench.exe calls|bulk|errors PORT COUNT|BYTES [START]\n");
    return 2;
  }
  const std::string mode = argv[1];
  const uint16_t port = static_cast<uint16_t>(std::atoi(argv[2]));
  const long long amount = std::atoll(argv[3]);
  const long long startMs = argc > 4 ? std::atoll(argv[4]) : 0;
  try {
    auto net = ferry::Sockets::Start();
    int s = net->socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || net->connect(s, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
      std::fprintf(stderr, "ferry_bench: cannot connect to port %u\n", port);
      return 1;
    }
    char buffer[call::kMaxReceive];
    if (mode == "calls") {
      // The socket is ready once the peer's first bytes are in.
      if (net->recv(s, buffer, 1, 0) != 1) return 1;
      uint8_t block[call::recv::kSize] = {};
      std::memcpy(block + call::recv::kSocket, &s, 4);
      WaitUntil(startMs);
      auto start = std::chrono::steady_clock::now();
      for (long long i = 0; i < amount; ++i) {
        if (net->Call(call::kRecv, block, sizeof block) != 0) {
          std::fprintf(stderr, "ferry_bench: a recv of 0 bytes did not answer 0\n");
          return 1;
        }
      }
      std::printf("calls %lld %.6f\n", amount, Seconds(start));
    } else if (mode == "errors") {
      WaitUntil(startMs);
      auto start = std::chrono::steady_clock::now();
      for (long long i = 0; i < amount; ++i) {
        if (net->Call(call::kWSAGetLastError, nullptr, 0) < 0) {
          std::fprintf(stderr, "ferry_bench: WSAGetLastError failed\n");
          return 1;
        }
      }
      std::printf("errors %lld %.6f\n", amount, Seconds(start));
    } else if (mode == "bulk") {
      WaitUntil(startMs);
      auto start = std::chrono::steady_clock::now();
      long long got = 0;
      while (got < amount) {
        ssize_t n = net->recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) {
          std::fprintf(stderr, "ferry_bench: recv ended after %lld bytes: %ld, %s\n", got,
                       static_cast<long>(n), n < 0 ? std::strerror(errno) : "closed");
          return 1;
        }
        got += n;
      }
      std::printf("bulk %lld %.6f\n", got, Seconds(start));
    } else {
      std::fprintf(stderr, "ferry_bench: unknown mode %s\n", mode.c_str());
      return 2;
    }
    net->close(s);
  } catch (const ferry::TransportError& error) {
    std::fprintf(stderr, "ferry_bench: %s\n", error.what());
    return 1;
  }
  return 0;
}
