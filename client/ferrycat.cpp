// ferrycat: standard input and output through a connection that a TCPFERRY
// server makes, with netcat's flags where WinSock 1.1 can do what they ask.
//
//   ferrycat [-46Nnuvz] [-q SECS] [-s ADDR] [-w SECS] HOST PORT
//   ferrycat -l [-46kNnuv] [-q SECS] [-s ADDR] [-w SECS] [-p] PORT
//   ferrycat -h | --help | --version
//
// Short flags combine as netcat's do (-lv, -luv, -w5, -p PORT). HOST is a
// dotted address or a name the server looks up; PORT a number or a service
// name; -l with port 0 says on stderr which port it bound. With -u the
// connection is UDP: each read of standard input goes as one datagram (to
// the last peer heard from, when listening), and each datagram that comes
// is written out. At the end of standard input a TCP connection is shut
// down for sending (-N is the default) and ferrycat reads on until the peer
// closes, for at most -q seconds when given; a UDP one waits until nothing
// has come for -w seconds (default 1). -w also ends a TCP connection on
// which nothing has moved for that long, limits a connect, and limits the
// wait for the relay server's first answer (default 10 s, at least 3), so
// a dde/ link that leads to something else fails instead of hanging. -z
// connects and closes. -v tells on standard error what happens.
//
// The server: the one named by $TCPFERRY_SERVICE (which ends with us), else
// one of our own: $TCPFERRY_PROGRAM, else the tcpferry built beside this
// program, else tcpferry on PATH. Exit status 0, 1 with a message, 2 for a
// bad command line, 128 + N after signal N (ferrycat_host.h: the watch).
//
// Only the BSD-like calls of the client library are used here; standard
// input and output, time and signals are ferrycat_host.h's.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "client/ferry_sockets.h"
#include "client/ferrycat_host.h"

namespace {

using ferrycat_host::NowMs;

struct Options {
  bool listen = false;
  bool udp = false;
  bool verbose = false;
  bool scan = false;     // -z
  bool keep = false;     // -k
  bool numeric = false;  // -n
  int waitSeconds = 1;   // -w
  bool waitGiven = false;
  int quitSeconds = -1;  // -q; below 0: read on until the peer closes
  std::string source;    // -s
  std::string host;
  std::string port;
};

// What one relayed recv brings at most; a read of standard input takes up
// to four relayed sends' worth (the stack's int each), so that a fast
// producer is read in few calls.
constexpr size_t kReceiveChunk = call::kMaxReceive;
constexpr size_t kSendChunk = 4 * 0x7FFF;
constexpr int kHandshakeSeconds = 10;  // the relay's first answer, without -w
constexpr int kHandshakeFloor = 3;     // ... and at least, with a shorter -w
constexpr int kInputStepMs = 100;      // how often the sending side looks up
const char kNoIpv6[] = "WinSock 1.1 has no IPv6: use an IPv4 address";

const char kUsage[] =
    "usage: ferrycat [-46Nnuvz] [-q SECS] [-s ADDR] [-w SECS] HOST PORT\n"
    "       ferrycat -l [-46kNnuv] [-q SECS] [-s ADDR] [-w SECS] [-p] PORT\n"
    "       ferrycat -h | --help | --version\n";

const char kManual[] =
    "\n"
    "Standard input and output through a TCP or UDP connection that a TCPFERRY\n"
    "relay server makes (the server started for this run, or a running one).\n"
    "\n"
    "  -4           IPv4 (accepted: WinSock 1.1 has nothing else)\n"
    "  -6           refused: WinSock 1.1 has no IPv6\n"
    "  -k           with -l: after a connection ends, take the next one\n"
    "  -l           listen on PORT and take one peer; with port 0 the port bound\n"
    "               is said on stderr\n"
    "  -N           shut the connection down for sending at the end of standard\n"
    "               input. This is already the default: the peer learns that\n"
    "               the input is over (a server sees the whole request) and\n"
    "               ferrycat still reads its answer until it closes\n"
    "  -n           no name or service lookups: HOST, ADDR and PORT as numbers\n"
    "  -p PORT      the port to listen on (as -l PORT)\n"
    "  -q SECS      TCP: after the end of standard input, read on for at most\n"
    "               SECS seconds, then quit (default: until the peer closes)\n"
    "  -s ADDR      the local address: connect from it, or listen on it\n"
    "  -u           UDP: each read of standard input goes as one datagram\n"
    "  -v           tell on stderr what happens\n"
    "  -w SECS      quit when nothing has moved for SECS; a connect fails after\n"
    "               SECS; with -u, how long to wait for more datagrams after the\n"
    "               end of standard input (default 1); also the limit for the\n"
    "               relay server's first answer (default 10, at least 3)\n"
    "  -z           connect and close: status 0 when the port answers\n"
    "  -h, --help   this text;  --version  the version\n"
    "Short flags combine: -lv, -luv, -w5. HOST is an IPv4 address or a name.\n"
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
    "Exit status: 0 done, 1 a failure (said on stderr; with -z, the port did not\n"
    "answer), 2 bad command line, 130 or 143 after SIGINT or SIGTERM (the server\n"
    "started for the run is ended and its socket and links removed).\n";

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "ferrycat: %s\n%s", problem.c_str(), kUsage);
  std::exit(2);
}

[[noreturn]] void NoIpv6() {
  std::fprintf(stderr, "ferrycat: %s\n", kNoIpv6);
  std::exit(2);
}

// A failure that ends the run: main says so and ends the server cleanly.
struct Failure {
  std::string what;
};

[[noreturn]] void Fail(const std::string& what) { throw Failure{what}; }

std::string ErrorText(const std::string& what) { return what + ": " + std::strerror(errno); }

int Seconds(char flag, const char* text) {
  char* end = nullptr;
  long seconds = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || seconds < 0 || seconds > 3600)
    Usage(std::string("-") + flag + " takes 0 to 3600 seconds, not " + text);
  return static_cast<int>(seconds);
}

// An IPv6 address, bracketed or not: neither IPv4 addresses nor names hold
// a colon.
bool IsIpv6(const std::string& text) { return text.find(':') != std::string::npos; }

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
      const char flag = word[k];
      switch (flag) {
        case 'l':
          options.listen = true;
          continue;
        case 'u':
          options.udp = true;
          continue;
        case 'v':
          options.verbose = true;
          continue;
        case 'z':
          options.scan = true;
          continue;
        case 'k':
          options.keep = true;
          continue;
        case 'n':
          options.numeric = true;
          continue;
        case 'N':
          continue;  // the default
        case '4':
          continue;  // the only family there is
        case '6':
          NoIpv6();
        case 'h':
          std::printf("%s%s", kUsage, kManual);
          std::exit(0);
        case 'w':
        case 'p':
        case 'q':
        case 's':
          break;
        default:
          Usage(std::string("unknown flag -") + flag);
      }
      const char* value = nullptr;
      if (k + 1 < word.size())
        value = argv[i] + k + 1;
      else if (i + 1 < argc)
        value = argv[++i];
      else
        Usage(std::string("-") + flag + " needs a value");
      if (flag == 'w') {
        options.waitSeconds = Seconds(flag, value);
        options.waitGiven = true;
      } else if (flag == 'q') {
        options.quitSeconds = Seconds(flag, value);
      } else if (flag == 's') {
        options.source = value;
      } else {
        listenPort = value;
      }
      break;  // the value took the rest of the word
    }
  }
  int left = argc - i;
  if (!listenPort.empty() && !options.listen) Usage("-p PORT is for listening (-l)");
  if (options.keep && !options.listen) Usage("-k is for listening (-l)");
  if (options.scan && options.listen) Usage("-z is for connecting, not with -l");
  if (options.scan && options.udp) Usage("-z scans TCP ports only");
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
  if (IsIpv6(options.host) || IsIpv6(options.source)) NoIpv6();
  return options;
}

std::unique_ptr<ferry::Sockets> Connect() {
  const char* service = std::getenv("TCPFERRY_SERVICE");
  if (service != nullptr && service[0] != '\0') return ferry::Sockets::Attach(service);
  ferry::ServerOptions options;
  const char* program = std::getenv("TCPFERRY_PROGRAM");
  if (program == nullptr || program[0] == '\0') options.program = ferrycat_host::BuiltServer();
  return ferry::Sockets::Start(options);
}

uint16_t PortNumber(ferry::Sockets& net, const Options& options) {
  char* end = nullptr;
  long number = std::strtol(options.port.c_str(), &end, 10);
  if (!options.port.empty() && *end == '\0') {
    if (number < 0 || number > 0xFFFF) Fail("bad port " + options.port);
    return htons(static_cast<uint16_t>(number));
  }
  if (options.numeric) Fail("-n: no service lookups: give PORT as a number, not " + options.port);
  servent* entry = net.getservbyname(options.port.c_str(), options.udp ? "udp" : "tcp");
  if (entry == nullptr) Fail("unknown service " + options.port);
  return static_cast<uint16_t>(entry->s_port);
}

in_addr HostAddress(ferry::Sockets& net, const std::string& host, const Options& options) {
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) == 1) return address;
  if (options.numeric) Fail("-n: no name lookups: give an IPv4 address, not " + host);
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

sockaddr* Generic(sockaddr_in& address) { return reinterpret_cast<sockaddr*>(&address); }

// Standard output, gathered: a block that filled the relay's most per recv
// says more is coming, so it waits for the next (at most kGatherMs, or
// until kGathered bytes are held) and a burst goes out in a few large
// writes; anything shorter is written at once with what is held. A thread
// of its own writes what has waited long enough.
class Output {
 public:
  Output() : writer_([this] { Run(); }) {}
  ~Output() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    writer_.join();
    Flush();
  }

  // False once standard output is closed.
  bool Add(const char* data, size_t size, bool moreComing) {
    std::unique_lock<std::mutex> hold(lock_);
    held_.append(data, size);
    if (moreComing && held_.size() < kGathered) {
      if (held_.size() == size) {
        since_ = NowMs();
        wake_.notify_all();
      }
      return !failed_;
    }
    return WriteHeld(hold);
  }

  bool Flush() {
    std::unique_lock<std::mutex> hold(lock_);
    return WriteHeld(hold);
  }

 private:
  static constexpr size_t kGathered = 60 * 1024;
  static constexpr int kGatherMs = 2;

  bool WriteHeld(std::unique_lock<std::mutex>&) {
    if (!held_.empty() && !failed_)
      failed_ = !ferrycat_host::WriteOutput(held_.data(), held_.size());
    held_.clear();
    return !failed_;
  }

  void Run() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!stopping_) {
      if (held_.empty()) {
        wake_.wait(hold);
        continue;
      }
      const int64_t due = since_ + kGatherMs;
      const int64_t now = NowMs();
      if (now >= due) {
        WriteHeld(hold);
      } else {
        wake_.wait_for(hold, std::chrono::milliseconds(due - now));
      }
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::string held_;
  int64_t since_ = 0;
  bool stopping_ = false;
  bool failed_ = false;
  std::thread writer_;
};

// The two directions of one connection: a thread receives and writes
// standard output while the calling thread reads standard input and sends.
class Pipe {
 public:
  // `inputEnded` outlives one connection: with -k, the next peer finds
  // standard input over too.
  Pipe(ferry::Sockets& net, int socket, const Options& options, bool& inputEnded)
      : net_(net), socket_(socket), options_(options), inputEnded_(inputEnded) {}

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
    lastMoved_ = NowMs();
    std::thread reader([this] { Receive(); });
    int status = inputEnded_ ? 0 : Send();
    if (options_.udp) {
      WaitForQuiet();
    } else if (status == 0 && !done_ && !idle_) {
      // Sending is over (-N); the peer may still answer.
      if (net_.shutdown(socket_, SHUT_WR) != 0 && errno != ENOTCONN) status = Report("shutdown");
      if (status == 0) WaitForPeer();
    }
    if (!done_) {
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

  // -w on a TCP connection: nothing has moved either way for that long.
  bool IdleTooLong() {
    if (!options_.waitGiven || options_.udp) return false;
    if (NowMs() - lastMoved_ < static_cast<int64_t>(options_.waitSeconds) * 1000) return false;
    if (options_.verbose) std::fprintf(stderr, "ferrycat: idle for %d s\n", options_.waitSeconds);
    idle_ = true;
    return true;
  }

  void Receive() {
    char buffer[kReceiveChunk];
    for (;;) {
      sockaddr_in from{};
      socklen_t fromLength = sizeof from;
      ssize_t n = options_.udp && options_.listen
                      ? net_.recvfrom(socket_, buffer, sizeof buffer, 0, Generic(from), &fromLength)
                      : net_.recv(socket_, buffer, sizeof buffer, 0);
      if (n < 0) {
        if (closing_) break;
        if (errno == EINTR) continue;  // our own shutdown cancelled the wait
        if (options_.udp && errno == ECONNREFUSED) continue;  // a "port unreachable" answer
        readStatus_ = Report("recv");
        break;
      }
      if (n == 0 && !options_.udp) break;  // the peer has closed
      lastMoved_ = NowMs();
      if (options_.udp && options_.listen && SetPeer(from) && options_.verbose)
        std::fprintf(stderr, "ferrycat: datagram from %s\n", Text(from).c_str());
      const bool full = static_cast<size_t>(n) == sizeof buffer && !options_.udp;
      if (!output_.Add(buffer, static_cast<size_t>(n), full)) break;
    }
    output_.Flush();
    done_ = true;
  }

  int Send() {
    if (options_.udp && options_.listen) {
      // Nothing can be sent before a peer is known.
      std::unique_lock<std::mutex> hold(lock_);
      peerKnown_.wait(hold, [this] { return hasPeer_ || done_; });
    }
    // A datagram is one read, as netcat sends them; a stream takes what
    // there is, up to four relayed sends.
    static char buffer[kSendChunk];
    const size_t room = options_.udp ? kReceiveChunk : sizeof buffer;
    for (;;) {
      long n = ferrycat_host::ReadInput(buffer, room, kInputStepMs);
      if (done_) return 0;  // the peer has closed: nothing more to send
      if (n == ferrycat_host::kNothingYet) {
        if (IdleTooLong()) return 0;
        continue;
      }
      if (n <= 0) {  // end of input
        inputEnded_ = true;
        return 0;
      }
      lastMoved_ = NowMs();
      if (options_.udp && options_.listen) {
        sockaddr_in peer;
        {
          std::lock_guard<std::mutex> hold(lock_);
          peer = peer_;
        }
        ssize_t sent =
            net_.sendto(socket_, buffer, static_cast<size_t>(n), 0, Generic(peer), sizeof peer);
        if (sent != n) return Report("sendto");
      } else if (!SendAll(buffer, static_cast<size_t>(n))) {
        return Report("send");
      }
    }
  }

  // A send takes part of the data when the server could not wait for room
  // (another call of ours held its one blocking slot): the rest goes next.
  bool SendAll(const char* data, size_t size) {
    while (size > 0) {
      ssize_t sent = net_.send(socket_, data, size, 0);
      if (sent <= 0) return false;
      data += sent;
      size -= static_cast<size_t>(sent);
    }
    return true;
  }

  // After the end of input: until the peer closes, -q seconds pass, or -w
  // finds the connection idle.
  void WaitForPeer() {
    const int64_t start = NowMs();
    const int64_t quit = static_cast<int64_t>(options_.quitSeconds) * 1000;
    while (!done_) {
      if (options_.quitSeconds >= 0 && NowMs() - start >= quit) return;
      if (IdleTooLong()) return;
      ferrycat_host::SleepMs(10);
    }
  }

  void WaitForQuiet() {
    lastMoved_ = std::max(lastMoved_.load(), NowMs());
    const int64_t quiet = static_cast<int64_t>(options_.waitSeconds) * 1000;
    while (!done_ && NowMs() - lastMoved_ < quiet) ferrycat_host::SleepMs(20);
  }

  ferry::Sockets& net_;
  int socket_;
  const Options& options_;
  bool& inputEnded_;
  std::mutex lock_;
  std::condition_variable peerKnown_;
  sockaddr_in peer_{};
  bool hasPeer_ = false;
  std::atomic<bool> done_{false};
  std::atomic<bool> closing_{false};
  bool closed_ = false;
  bool idle_ = false;
  std::atomic<int> readStatus_{0};
  std::atomic<int64_t> lastMoved_{0};
  Output output_;
};

// The local address: -s ADDR, else any; port in network order.
sockaddr_in LocalAddress(ferry::Sockets& net, const Options& options, uint16_t port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = port;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!options.source.empty()) local.sin_addr = HostAddress(net, options.source, options);
  return local;
}

int Listen(ferry::Sockets& net, const Options& options) {
  uint16_t port = PortNumber(net, options);
  int s = net.socket(AF_INET, options.udp ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (s < 0) Fail(ErrorText("socket"));
  int on = 1;
  net.setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local = LocalAddress(net, options, port);
  if (net.bind(s, Generic(local), sizeof local) != 0) Fail(ErrorText("bind"));
  if (port == 0) {
    // The port the system chose: the peer needs to know it.
    socklen_t length = sizeof local;
    if (net.getsockname(s, Generic(local), &length) != 0) Fail(ErrorText("getsockname"));
  }
  if (options.verbose || port == 0)
    std::fprintf(stderr, "ferrycat: listening on port %u\n", ntohs(local.sin_port));
  bool inputEnded = false;
  if (options.udp) return Pipe(net, s, options, inputEnded).Run();
  if (net.listen(s, 1) != 0) Fail(ErrorText("listen"));
  int status = 0;
  do {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int connection = net.accept(s, Generic(peer), &length);
    if (connection < 0) Fail(ErrorText("accept"));
    if (!options.keep) net.close(s);
    if (options.verbose) std::fprintf(stderr, "ferrycat: connection from %s\n", Text(peer).c_str());
    status = Pipe(net, connection, options, inputEnded).Run();
  } while (options.keep);
  return status;
}

// connect, within -w seconds when given: the socket goes non-blocking for
// the wait and back to blocking after it.
bool ConnectWithin(ferry::Sockets& net, int s, sockaddr_in& remote, const Options& options) {
  if (!options.waitGiven || options.udp) return net.connect(s, Generic(remote), sizeof remote) == 0;
  int on = 1;
  if (net.ioctl(s, FIONBIO, &on) != 0) return false;
  if (net.connect(s, Generic(remote), sizeof remote) != 0) {
    if (errno != EINPROGRESS) return false;
    ferry::SocketSet writable, failed;
    writable.Set(s);
    failed.Set(s);
    timeval limit{options.waitSeconds, 0};
    int ready = net.select(nullptr, &writable, &failed, &limit);
    if (ready < 0) return false;
    if (ready == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (net.getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    if (error != 0) {
      errno = error;
      return false;
    }
  }
  int off = 0;
  return net.ioctl(s, FIONBIO, &off) == 0;
}

int Dial(ferry::Sockets& net, const Options& options) {
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = PortNumber(net, options);
  remote.sin_addr = HostAddress(net, options.host, options);
  int s = net.socket(AF_INET, options.udp ? SOCK_DGRAM : SOCK_STREAM, 0);
  if (s < 0) Fail(ErrorText("socket"));
  if (!options.source.empty()) {
    sockaddr_in local = LocalAddress(net, options, 0);
    if (net.bind(s, Generic(local), sizeof local) != 0)
      Fail(ErrorText("bind to " + options.source));
  }
  if (!ConnectWithin(net, s, remote, options)) {
    // A scan says why only when asked: a closed port is its plain answer.
    if (options.scan && !options.verbose) return 1;
    Fail(ErrorText("connect to " + Text(remote)));
  }
  if (options.verbose) std::fprintf(stderr, "ferrycat: connected to %s\n", Text(remote).c_str());
  if (options.scan) {
    net.close(s);
    return 0;
  }
  bool inputEnded = false;
  return Pipe(net, s, options, inputEnded).Run();
}

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv);
  ferrycat_host::StartWatch(options.waitGiven ? std::max(options.waitSeconds, kHandshakeFloor)
                                              : kHandshakeSeconds);
  const char* named = std::getenv("TCPFERRY_SERVICE");
  if (named != nullptr) ferrycat_host::SetService(named);
  std::unique_ptr<ferry::Sockets> net;
  int status = 1;
  try {
    net = Connect();
    ferrycat_host::HandshakeDone();
    ferrycat_host::SetService(net->service());
    if (options.verbose) std::fprintf(stderr, "ferrycat: relay %s\n", net->service().c_str());
    status = options.listen ? Listen(*net, options) : Dial(*net, options);
  } catch (const ferry::TransportError& error) {
    std::fprintf(stderr, "ferrycat: relay server: %s\n", error.what());
  } catch (const Failure& failure) {
    std::fprintf(stderr, "ferrycat: %s\n", failure.what.c_str());
  }
  ferrycat_host::WaitIfStopping();
  net.reset();  // ends WinSock, and with it the server
  return status;
}
