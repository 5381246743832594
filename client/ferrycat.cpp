// ferrycat: standard input and output through a connection that a TCPFERRY
// server makes.
//
//   ferrycat [-uv] [-w SECONDS] HOST PORT   connect, then pipe
//   ferrycat -l [-uv] [-w SECONDS] PORT     listen on PORT (all addresses),
//   ferrycat -l [-uv] -p PORT               take one peer, then pipe
//   ferrycat -h | --help | --version
//
// Short flags combine as netcat's do (-lv, -luv, -w5, -p PORT). HOST is a
// dotted address or a name the server looks up; PORT a number or a service
// name; -l with port 0 says on stderr which port it bound. With -u the
// connection is UDP: each read of standard input goes as one datagram (to
// the last peer heard from, when listening), and each datagram that comes
// is written out. At the end of standard input a TCP connection is shut
// down for sending and ferrycat reads on until the peer closes; a UDP one
// waits until nothing has come for -w seconds (default 1). -w also limits
// the wait for the relay server's first answer (default 10 s, at least 3),
// so a dde/ link that leads to something else fails instead of hanging. -v
// tells on standard error what happens.
//
// The server: the one named by $TCPFERRY_SERVICE (which ends with us), else
// one of our own: $TCPFERRY_PROGRAM, else the tcpferry built beside this
// program, else tcpferry on PATH. SIGINT, SIGTERM and SIGHUP end a server of
// our own and remove its socket and links from the runtime folder. Exit
// status 0, 1 with a message, 2 for a bad command line, 128 + N after
// signal N.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/ferry_sockets.h"
#include "tcpferry/platform/host/runtime.h"

namespace {

struct Options {
  bool listen = false;
  bool udp = false;
  bool verbose = false;
  int waitSeconds = 1;
  bool waitGiven = false;
  std::string host;
  std::string port;
};

// A buffer holds what one relayed recv brings at most.
constexpr size_t kChunk = call::kMaxReceive;
constexpr int kHandshakeSeconds = 10;   // the relay's first answer, without -w
constexpr int kHandshakeFloor = 3;      // ... and at least, with a shorter -w

const char kUsage[] =
    "usage: ferrycat [-uv] [-w SECONDS] HOST PORT\n"
    "       ferrycat -l [-uv] [-w SECONDS] [-p] PORT\n"
    "       ferrycat -h | --help | --version\n";

const char kManual[] =
    "\n"
    "Standard input and output through a TCP or UDP connection that a TCPFERRY\n"
    "relay server makes (the server started for this run, or a running one).\n"
    "\n"
    "  -l           listen on PORT on all addresses and take one peer; with port\n"
    "               0 the port bound is said on stderr\n"
    "  -p PORT      the port to listen on (as -l PORT)\n"
    "  -u           UDP: each read of standard input goes as one datagram\n"
    "  -v           tell on stderr what happens\n"
    "  -w SECONDS   with -u, how long to wait for more datagrams after the end of\n"
    "               standard input (default 1); also the limit for the relay\n"
    "               server's first answer (default 10, at least 3)\n"
    "  -h, --help   this text;  --version  the version\n"
    "Short flags combine: -lv, -luv, -w5.\n"
    "\n"
    "Environment:\n"
    "  TCPFERRY_SERVICE  the DDE service of a running server to use\n"
    "                    (TCPFERRY.DLL-XXXX, as that server printed it); it ends\n"
    "                    with this conversation\n"
    "  TCPFERRY_PROGRAM  the server program to start (default: the tcpferry built\n"
    "                    beside ferrycat, else tcpferry on PATH)\n"
    "  TCPFERRY_RUNTIME  the runtime folder (default $XDG_RUNTIME_DIR/win16, else\n"
    "                    /tmp/win16-<uid>)\n"
    "\n"
    "Exit status: 0 done, 1 a failure (said on stderr), 2 bad command line,\n"
    "130 or 143 after SIGINT or SIGTERM (the server started for the run is ended\n"
    "and its socket and links removed).\n";

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "ferrycat: %s\n%s", problem.c_str(), kUsage);
  std::exit(2);
}

// A failure that ends the run: main says so and ends the server cleanly.
struct Failure {
  std::string what;
};

[[noreturn]] void Fail(const std::string& what) { throw Failure{what}; }

std::string ErrorText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

int Seconds(const char* text) {
  char* end = nullptr;
  long seconds = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || seconds < 0 || seconds > 3600)
    Usage(std::string("-w takes 0 to 3600 seconds, not ") + text);
  return static_cast<int>(seconds);
}

// Netcat's conventions: flags combine (-luv), a flag's value follows it in
// the same word or the next (-w5, -w 5), and -- ends the flags.
Options ParseOptions(int argc, char** argv) {
  Options options;
  std::string listenPort;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    std::string word = argv[i];
    if (word == "--") {
      ++i;
      break;
    }
    if (word == "--help") {
      std::printf("%s%s", kUsage, kManual);
      std::exit(0);
    }
    if (word == "--version") {
      std::printf("ferrycat %s\n", PROJECT_VERSION_TEXT);
      std::exit(0);
    }
    if (word.compare(0, 2, "--") == 0) Usage("unknown option " + word);
    for (size_t k = 1; k < word.size(); ++k) {
      char flag = word[k];
      if (flag == 'l') {
        options.listen = true;
      } else if (flag == 'u') {
        options.udp = true;
      } else if (flag == 'v') {
        options.verbose = true;
      } else if (flag == 'h') {
        std::printf("%s%s", kUsage, kManual);
        std::exit(0);
      } else if (flag == 'w' || flag == 'p') {
        const char* value = nullptr;
        if (k + 1 < word.size()) value = argv[i] + k + 1;
        else if (i + 1 < argc) value = argv[++i];
        else Usage(std::string("-") + flag + " needs a value");
        if (flag == 'w') {
          options.waitSeconds = Seconds(value);
          options.waitGiven = true;
        } else {
          listenPort = value;
        }
        break;   // the value took the rest of the word
      } else {
        Usage(std::string("unknown flag -") + flag);
      }
    }
  }
  int left = argc - i;
  if (!listenPort.empty() && !options.listen) Usage("-p PORT is for listening (-l)");
  if (options.listen && !listenPort.empty() && left == 0) {
    options.port = listenPort;
  } else if (options.listen && listenPort.empty() && left == 1) {
    options.port = argv[i];
  } else if (!options.listen && left == 2) {
    options.host = argv[i];
    options.port = argv[i + 1];
  } else {
    Usage(options.listen ? "-l takes one PORT" : "give HOST and PORT");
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
  if (port == 0) {
    // The port the system chose: the peer needs to know it.
    socklen_t length = sizeof local;
    if (net.getsockname(s, reinterpret_cast<sockaddr*>(&local), &length) != 0)
      Fail(ErrorText("getsockname"));
  }
  if (options.verbose || port == 0)
    std::fprintf(stderr, "ferrycat: listening on port %u\n", ntohs(local.sin_port));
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

// Signals and the hand-shake time-out, watched by a thread of their own
// (the others have the signals blocked). A server that this run started is
// ended, and its socket and links leave the runtime folder with it.
class Watch {
 public:
  explicit Watch(int handshakeSeconds) : handshakeSeconds_(handshakeSeconds) {
    sigemptyset(&signals_);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals_, signal);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    std::thread([this] { Run(); }).detach();
  }

  void HandshakeDone() { handshakeDone_ = true; }
  // Once the watch ends the run, it alone ends the process: the other
  // threads' calls fail as the server goes, and they must not exit first.
  void WaitIfStopping() {
    while (stopping_) pause();
  }
  void SetService(const std::string& service) {
    std::lock_guard<std::mutex> hold(lock_);
    service_ = service;
  }

 private:
  void Run() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(handshakeSeconds_);
    for (;;) {
      timespec step{0, 100 * 1000 * 1000};
      int signal = sigtimedwait(&signals_, nullptr, &step);
      if (signal > 0) {
        stopping_ = true;
        std::fprintf(stderr, "ferrycat: %s: stopped\n", strsignal(signal));
        Silence();   // the other threads' calls fail as the server ends: no more lines
        EndServers();
        _exit(128 + signal);
      }
      if (!handshakeDone_ && handshakeSeconds_ > 0 && std::chrono::steady_clock::now() > deadline) {
        std::string service;
        {
          std::lock_guard<std::mutex> hold(lock_);
          service = service_;
        }
        stopping_ = true;
        std::fprintf(stderr,
                     "ferrycat: the relay server %s did not answer within %d s; the link "
                     "dde/%s may lead to a program that is not a TCPFERRY server\n",
                     service.empty() ? "" : service.c_str(), handshakeSeconds_,
                     service.empty() ? "..." : service.c_str());
        Silence();
        EndServers();
        _exit(1);
      }
    }
  }

  static void Silence() {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
  }

  // The servers this process started: the tasks in the runtime folder whose
  // parent we are. Each is ended, then its socket and the links that lead
  // to it are removed (a link of another task is never touched).
  static void EndServers() {
    std::string folder = host::RuntimeFolderPath();
    std::error_code error;
    std::vector<pid_t> ours;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      unsigned long pid = 0;
      char tail[8] = "";
      std::string name = entry.path().filename().string();
      if (std::sscanf(name.c_str(), "task-%lu%7s", &pid, tail) == 2 &&
          std::strcmp(tail, ".sock") == 0 && pid > 0 && ParentOf(static_cast<pid_t>(pid)) == getpid())
        ours.push_back(static_cast<pid_t>(pid));
    }
    for (pid_t pid : ours) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      std::string socketName = host::TaskSocketName(pid);
      for (const std::string& dir : {folder, folder + "/dde"})
        for (const auto& entry : std::filesystem::directory_iterator(dir, error))
          host::ReleaseLink(entry.path().string(), socketName);
      unlink((folder + "/" + socketName).c_str());
    }
  }

  static pid_t ParentOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');   // after the command name, which may hold blanks
    if (close == std::string::npos) return 0;
    char state = 0;
    long parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) != 2) return 0;
    return static_cast<pid_t>(parent);
  }

  int handshakeSeconds_;
  sigset_t signals_;
  std::atomic<bool> handshakeDone_{false};
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::string service_;
};

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  Options options = ParseOptions(argc, argv);
  Watch watch(options.waitGiven ? std::max(options.waitSeconds, kHandshakeFloor)
                                : kHandshakeSeconds);
  const char* named = std::getenv("TCPFERRY_SERVICE");
  if (named != nullptr) watch.SetService(named);
  std::unique_ptr<ferry::Sockets> net;
  int status = 1;
  try {
    net = Connect();
    watch.HandshakeDone();
    watch.SetService(net->service());
    if (options.verbose) std::fprintf(stderr, "ferrycat: relay %s\n", net->service().c_str());
    status = options.listen ? Listen(*net, options) : Dial(*net, options);
  } catch (const ferry::TransportError& error) {
    std::fprintf(stderr, "ferrycat: relay server: %s\n", error.what());
  } catch (const Failure& failure) {
    std::fprintf(stderr, "ferrycat: %s\n", failure.what.c_str());
  }
  watch.WaitIfStopping();
  net.reset();  // ends WinSock, and with it the server
  return status;
}
