// ferrycat: standard input and output through a connection that a TCPFERRY
// server makes.
//
//   ferrycat [-u] [-v] [-w SECONDS] HOST PORT   connect, then pipe
//   ferrycat -l [-u] [-v] [-w SECONDS] PORT     listen on PORT (all addresses),
//                                               take one peer, then pipe
//
// HOST is a dotted address or a name the server looks up; PORT a number or
// a service name. With -u the connection is UDP: each read of standard
// input goes as one datagram (to the last peer heard from, when
// listening), and each datagram that comes is written out. At the end of
// standard input a TCP connection is shut down for sending and ferrycat
// reads on until the peer closes; a UDP one waits until nothing has come
// for -w seconds (default 1). -v tells on standard error what happens.
//
// The server: the one named by $TCPFERRY_SERVICE (which ends with us), else
// one of our own: $TCPFERRY_PROGRAM, else the tcpferry built beside this
// program, else tcpferry on PATH. Exit status 0, or 1 with a message.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "client/ferry_sockets.h"

namespace {

struct Options {
  bool listen = false;
  bool udp = false;
  bool verbose = false;
  int waitSeconds = 1;
  std::string host;
  std::string port;
};

constexpr size_t kChunk = 4096;

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: ferrycat [-u] [-v] [-w SECONDS] HOST PORT\n"
               "       ferrycat -l [-u] [-v] [-w SECONDS] PORT\n");
  std::exit(1);
}

// A failure that ends the run: main says so and ends the server cleanly.
struct Failure {
  std::string what;
};

[[noreturn]] void Fail(const std::string& what) { throw Failure{what}; }

std::string ErrorText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

Options ParseOptions(int argc, char** argv) {
  Options options;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    std::string word = argv[i];
    if (word == "--") {
      ++i;
      break;
    }
    if (word == "-l") {
      options.listen = true;
    } else if (word == "-u") {
      options.udp = true;
    } else if (word == "-v") {
      options.verbose = true;
    } else if (word == "-w" && i + 1 < argc) {
      char* end = nullptr;
      long seconds = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || seconds < 0 || seconds > 3600) Usage();
      options.waitSeconds = static_cast<int>(seconds);
    } else {
      Usage();
    }
  }
  int left = argc - i;
  if (options.listen && left == 1) {
    options.port = argv[i];
  } else if (!options.listen && left == 2) {
    options.host = argv[i];
    options.port = argv[i + 1];
  } else {
    Usage();
  }
  return options;
}

// The server program when none is configured: the tcpferry of this build.
std::string BuiltServer() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "";
  for (const char* relative : {"tcpferry", "../tcpferry/tcpferry"}) {
    std::filesystem::path candidate = self.parent_path() / relative;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

std::unique_ptr<ferry::Sockets> Connect() {
  const char* service = std::getenv("TCPFERRY_SERVICE");
  if (service != nullptr && service[0] != '\0') return ferry::Sockets::Attach(service);
  ferry::ServerOptions options;
  const char* program = std::getenv("TCPFERRY_PROGRAM");
  if (program == nullptr || program[0] == '\0') options.program = BuiltServer();
  return ferry::Sockets::Start(options);
}

uint16_t PortNumber(ferry::Sockets& net, const Options& options) {
  char* end = nullptr;
  long number = std::strtol(options.port.c_str(), &end, 10);
  if (!options.port.empty() && *end == '\0') {
    if (number < 0 || number > 0xFFFF) Fail("bad port " + options.port);
    return htons(static_cast<uint16_t>(number));
  }
  servent* entry = net.getservbyname(options.port.c_str(), options.udp ? "udp" : "tcp");
  if (entry == nullptr) Fail("unknown service " + options.port);
  return static_cast<uint16_t>(entry->s_port);
}

in_addr HostAddress(ferry::Sockets& net, const std::string& host) {
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) return address;
  hostent* entry = net.gethostbyname(host.c_str());
  if (entry == nullptr || entry->h_addr_list[0] == nullptr) Fail("unknown host " + host);
  std::memcpy(&address, entry->h_addr_list[0], sizeof address);
  return address;
}

std::string Text(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

bool WriteOut(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(STDOUT_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The two directions of one connection: a thread receives and writes
// standard output while the main thread reads standard input and sends.
class Pipe {
 public:
  Pipe(ferry::Sockets& net, int socket, const Options& options)
      : net_(net), socket_(socket), options_(options) {}

  // UDP listening: replies go to whoever sent last. True when that is a
  // new peer.
  bool SetPeer(const sockaddr_in& peer) {
    std::lock_guard<std::mutex> hold(lock_);
    bool changed = !hasPeer_ || peer.sin_port != peer_.sin_port ||
                   peer.sin_addr.s_addr != peer_.sin_addr.s_addr;
    peer_ = peer;
    hasPeer_ = true;
    peerKnown_.notify_all();
    return changed;
  }

  int Run() {
    std::thread reader([this] { Receive(); });
    int status = Send();
    if (options_.udp) {
      WaitForQuiet();
    } else if (status == 0 && !done_) {
      // Sending is over; the peer may still answer.
      if (net_.shutdown(socket_, SHUT_WR) != 0 && errno != ENOTCONN) status = Report("shutdown");
    }
    if (options_.udp || status != 0) {
      closing_ = true;
      net_.close(socket_);  // cancels the reader's recv
      closed_ = true;
    }
    reader.join();
    if (!closed_) net_.close(socket_);
    return status != 0 ? status : readStatus_.load();
  }

 private:
  int Report(const char* what) {
    std::fprintf(stderr, "ferrycat: %s\n", ErrorText(what).c_str());
    return 1;
  }

  void Receive() {
    char buffer[kChunk];
    for (;;) {
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      ssize_t n = options_.udp && options_.listen
                      ? net_.recvfrom(socket_, buffer, sizeof buffer, 0,
                                      reinterpret_cast<sockaddr*>(&from), &fromLength)
                      : net_.recv(socket_, buffer, sizeof buffer, 0);
      if (n < 0) {
        if (closing_) break;
        if (errno == EINTR) continue;  // our own shutdown cancelled the wait
        if (options_.udp && errno == ECONNREFUSED) continue;  // a "port unreachable" answer
        readStatus_ = Report("recv");
        break;
      }
      if (n == 0 && !options_.udp) break;  // the peer has closed
      lastHeard_ = Now();
      if (options_.udp && options_.listen && SetPeer(from) && options_.verbose)
        std::fprintf(stderr, "ferrycat: datagram from %s\n", Text(from).c_str());
      if (!WriteOut(buffer, static_cast<size_t>(n))) break;
    }
    done_ = true;
  }

  int Send() {
    if (options_.udp && options_.listen) {
      // Nothing can be sent before a peer is known.
      std::unique_lock<std::mutex> hold(lock_);
      peerKnown_.wait(hold, [this] { return hasPeer_ || done_; });
    }
    char buffer[kChunk];
    for (;;) {
      pollfd input{STDIN_FILENO, POLLIN, 0};
      int ready = poll(&input, 1, 100);
      if (done_) return 0;  // the peer has closed: nothing more to send
      if (ready <= 0) continue;
      ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 0;  // end of input
      ssize_t sent;
      if (options_.udp && options_.listen) {
        sockaddr_in peer;
        {
          std::lock_guard<std::mutex> hold(lock_);
          peer = peer_;
        }
        sent = net_.sendto(socket_, buffer, static_cast<size_t>(n), 0,
                           reinterpret_cast<sockaddr*>(&peer), sizeof peer);
      } else {
        sent = net_.send(socket_, buffer, static_cast<size_t>(n), 0);
      }
      if (sent != n) return Report("send");
    }
  }

  void WaitForQuiet() {
    lastHeard_ = std::max(lastHeard_.load(), Now());
    const int64_t quiet = static_cast<int64_t>(options_.waitSeconds) * 1000;
    while (!done_ && Now() - lastHeard_ < quiet) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  ferry::Sockets& net_;
  int socket_;
  const Options& options_;
  std::mutex lock_;
  std::condition_variable peerKnown_;
  sockaddr_in peer_{};
  bool hasPeer_ = false;
  std::atomic<bool> done_{false};
  std::atomic<bool> closing_{false};
  bool closed_ = false;
  std::atomic<int> readStatus_{0};
  std::atomic<int64_t> lastHeard_{0};
};

int Listen(ferry::Sockets& net, const Options& options) {
  uint16_t port = PortNumber(net, options);
  int s = net.socket(AF_INET, options.udp ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (s < 0) Fail(ErrorText("socket"));
  int on = 1;
  net.setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = port;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (net.bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) Fail(ErrorText("bind"));
  if (options.verbose) std::fprintf(stderr, "ferrycat: listening on port %u\n", ntohs(port));
  if (options.udp) return Pipe(net, s, options).Run();
  if (net.listen(s, 1) != 0) Fail(ErrorText("listen"));
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  int connection = net.accept(s, reinterpret_cast<sockaddr*>(&peer), &length);
  if (connection < 0) Fail(ErrorText("accept"));
  net.close(s);
  if (options.verbose) std::fprintf(stderr, "ferrycat: connection from %s\n", Text(peer).c_str());
  return Pipe(net, connection, options).Run();
}

int Dial(ferry::Sockets& net, const Options& options) {
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = PortNumber(net, options);
  remote.sin_addr = HostAddress(net, options.host);
  int s = net.socket(AF_INET, options.udp ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (s < 0) Fail(ErrorText("socket"));
  if (net.connect(s, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0)
    Fail(ErrorText(("connect to " + Text(remote)).c_str()));
  if (options.verbose) std::fprintf(stderr, "ferrycat: connected to %s\n", Text(remote).c_str());
  return Pipe(net, s, options).Run();
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Options options = ParseOptions(argc, argv);
  std::unique_ptr<ferry::Sockets> net;
  int status = 1;
  try {
    net = Connect();
    if (options.verbose) std::fprintf(stderr, "ferrycat: relay %s\n", net->service().c_str());
    status = options.listen ? Listen(*net, options) : Dial(*net, options);
  } catch (const ferry::TransportError& error) {
    std::fprintf(stderr, "ferrycat: relay server: %s\n", error.what());
  } catch (const Failure& failure) {
    std::fprintf(stderr, "ferrycat: %s\n", failure.what.c_str());
  }
  net.reset();  // ends WinSock, and with it the server
  return status;
}
