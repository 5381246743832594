// Round trips per second of a call without a reply block (index 40,
// WSAGetLastError) through a real server, next to a plain Unix-socket
// ping-pong of the same sizes (a 20-byte request, an 8-byte reply) between
// two processes, measured in the same run. Prints both and their ratio.
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/tcpferry/bench_support.h"
#include "client/ferry_client.h"
#include "tcpferry/call_table.h"

namespace {

using ferry_bench::Seconds;

constexpr int kWarmUp = 2000;
constexpr int kRounds = 50000;
constexpr size_t kRequestSize = 20;  // length, op, hwnd, msg, wParam, dwData, cbData
constexpr size_t kReplySize = 8;     // length, result

bool ReadExact(int fd, char* buffer, size_t size) {
  while (size > 0) {
    ssize_t n = read(fd, buffer, size);
    if (n <= 0) return false;
    buffer += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

double RelayRate() {
  ferry::ServerOptions options;
  options.program = TCPFERRY_PROGRAM_PATH;
  ferry::ServerProcess server = ferry::ServerProcess::Start({}, options);
  ferry::Connection connection = server.Connect();
  const uint16_t index = call::kWSAGetLastError;
  for (int i = 0; i < kWarmUp; ++i) connection.CopyData(server.hwnd(), index, nullptr, 0);
  double start = Seconds();
  for (int i = 0; i < kRounds; ++i) connection.CopyData(server.hwnd(), index, nullptr, 0);
  return kRounds / (Seconds() - start);
}

double PingPongRate() {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  pid_t child = fork();
  if (child == 0) {
    close(pair[0]);
    char request[kRequestSize];
    char reply[kReplySize] = {4, 0, 0, 0, 0, 0, 0, 0};
    while (ReadExact(pair[1], request, sizeof request)) {
      if (write(pair[1], reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) break;
    }
    _exit(0);
  }
  close(pair[1]);
  char request[kRequestSize] = {16, 0, 0, 0, 1, 0};
  char reply[kReplySize];
  auto round = [&] {
    if (write(pair[0], request, sizeof request) != static_cast<ssize_t>(sizeof request) ||
        !ReadExact(pair[0], reply, sizeof reply))
      std::exit(1);
  };
  for (int i = 0; i < kWarmUp; ++i) round();
  double start = Seconds();
  for (int i = 0; i < kRounds; ++i) round();
  double rate = kRounds / (Seconds() - start);
  close(pair[0]);
  waitpid(child, nullptr, 0);
  return rate;
}

}  // namespace

int main() {
  ferry_bench::RuntimeFolder runtime("/tmp/tcpferry-bench-XXXXXX");
  if (!runtime.made()) return 1;
  double relay = 0;
  try {
    relay = RelayRate();
  } catch (const ferry::TransportError& error) {
    std::fprintf(stderr, "relay: %s\n", error.what());
  }
  double pingPong = PingPongRate();

  std::printf("relay, call 40 (no reply block): %10.0f round trips/s\n", relay);
  std::printf("unix-socket ping-pong, same sizes: %10.0f round trips/s\n", pingPong);
  std::printf("ratio relay / ping-pong:           %10.2f (target at least 0.50)\n",
              pingPong > 0 ? relay / pingPong : 0.0);
  return relay > 0 ? 0 : 1;
}
