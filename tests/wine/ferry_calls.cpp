// The call sequences that the relay must answer alike on every build: the
// host layer with the Linux client, and TCPFERRY.EXE under Wine with the
// Win32 client. The same source is built for both; each run prints one
// line per step with every value the caller sees (results, errno names,
// WinSock error codes, lookup entries, select sets, data checks), and a
// line starting "FAIL" where a value is not the one the relay must give.
//
//   ferry_calls ECHO_PORT UDP_PORT LISTEN_PORT CLOSED_PORT
//
// The Linux peers on 127.0.0.1 are the test's: a TCP echo server that
// closes after the client's end of data (ECHO_PORT), a UDP echo
// (UDP_PORT), a client that connects to LISTEN_PORT and sends "hello from
// linux\n" and closes, and CLOSED_PORT, where nothing listens.
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/ferry_sockets.h"
#include "tcpferry/call_table.h"

namespace {

const std::string kNoSuchHost = std::string(64, 'x') + ".invalid";

uint16_t echoPort, udpPort, listenPort, closedPort;
int failures = 0;

void Line(const char* format, ...) {
  va_list list;
  va_start(list, format);
  std::vprintf(format, list);
  va_end(list);
  std::printf("\n");
  std::fflush(stdout);
}

void Expect(bool ok, const char* what) {
  if (!ok) {
    ++failures;
    Line("FAIL %s", what);
  }
}

const char* ErrnoName(int error) {
  switch (error) {
    case 0:
      return "0";
    case EINTR:
      return "EINTR";
    case EBADF:
      return "EBADF";
    case EINVAL:
      return "EINVAL";
    case EAGAIN:
      return "EAGAIN";
    case ENOENT:
      return "ENOENT";
    case ENOTSOCK:
      return "ENOTSOCK";
    case EADDRINUSE:
      return "EADDRINUSE";
    case ECONNREFUSED:
      return "ECONNREFUSED";
    case ENOTCONN:
      return "ENOTCONN";
    case EINPROGRESS:
      return "EINPROGRESS";
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
      return "EAGAIN";  // one error, by either name
#endif
    case ENETDOWN:
      return "ENETDOWN";
    case EIO:
      return "EIO";
    default:
      return "other";
  }
}

const char* HostErrorName(int error) {
  switch (error) {
    case HOST_NOT_FOUND:
      return "HOST_NOT_FOUND";
    case TRY_AGAIN:
      return "TRY_AGAIN";
    case NO_RECOVERY:
      return "NO_RECOVERY";
    case NO_DATA:
      return "NO_DATA";
    default:
      return "other";
  }
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

sockaddr* Name(sockaddr_in& address) { return reinterpret_cast<sockaddr*>(&address); }

std::string Text(const sockaddr_in& address) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&address.sin_addr);
  char text[40];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

// A failure's line: the result, errno's name and the server's own code.
void Outcome(ferry::Sockets& net, const char* step, long result) {
  if (result >= 0) {
    Line("%s = %ld", step, result);
    return;
  }
  int error = errno;
  Line("%s = %ld %s wsa %d", step, result, ErrnoName(error),
       net.Call(call::kWSAGetLastError, nullptr, 0));
}

int Connected(ferry::Sockets& net, uint16_t port) {
  int s = net.socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in peer = Loopback(port);
  Expect(s >= 0 && net.connect(s, Name(peer), sizeof peer) == 0, "connect to the echo server");
  return s;
}

// `size` bytes sent in sends of at most `piece` bytes, and received back
// in the pieces the relay brings.
void Echo(ferry::Sockets& net, int s, size_t size, size_t piece) {
  std::vector<uint8_t> data(size), back(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 31 + size);
  size_t sent = 0, got = 0;
  while (sent < size) {
    ssize_t n = net.send(s, data.data() + sent, std::min(piece, size - sent), 0);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
    // Read what has come back so far, so that neither side's buffers fill.
    while (got < sent) {
      ssize_t m = net.recv(s, back.data() + got, size - got, 0);
      if (m <= 0) break;
      got += static_cast<size_t>(m);
    }
  }
  bool same = got == size && back == data;
  Line("echo %zu in sends of %zu: sent %zu, received %zu, %s", size, piece, sent, got,
       same ? "same" : "different");
  Expect(sent == size && same, "echo");
}

void Tcp(ferry::Sockets& net) {
  int s = Connected(net, echoPort);
  Line("tcp: socket and connect done");
  Echo(net, s, 1, 1);
  Echo(net, s, 4096, 4096);
  Echo(net, s, 65536, 4096);
  // The largest piece a send takes at once (the 16-bit int), which the
  // server copies whole into its DGROUP.
  Echo(net, s, 65536, 32767);
  sockaddr_in address{};
  socklen_t length = sizeof address;
  int result = net.getpeername(s, Name(address), &length);
  Line("getpeername = %d %s:%u length %u", result, Text(address).c_str(), ntohs(address.sin_port),
       static_cast<unsigned>(length));
  Expect(result == 0 && ntohs(address.sin_port) == echoPort, "getpeername");
  length = sizeof address;
  result = net.getsockname(s, Name(address), &length);
  Line("getsockname = %d %s", result, Text(address).c_str());
  Outcome(net, "shutdown send", net.shutdown(s, SHUT_WR));
  char byte;
  long end = net.recv(s, &byte, 1, 0);
  Outcome(net, "recv after the peer closed", end);
  Expect(end == 0, "recv after the peer closed is 0");
  Outcome(net, "closesocket", net.close(s));
  Outcome(net, "closesocket again", net.close(s));
}

void Refused(ferry::Sockets& net) {
  int s = net.socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in peer = Loopback(closedPort);
  long result = net.connect(s, Name(peer), sizeof peer);
  Outcome(net, "connect to a closed port", result);
  Expect(result == -1 && errno == ECONNREFUSED, "connect refused");
  net.close(s);
  s = net.socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in taken = Loopback(echoPort);
  result = net.bind(s, Name(taken), sizeof taken);
  Outcome(net, "bind to a port in use", result);
  Expect(result == -1, "bind in use fails");
  net.close(s);
  // Nothing can ever arrive on a socket that was never connected: the call
  // must come back at once, not wait for a readiness that never comes.
  s = net.socket(AF_INET, SOCK_STREAM, 0);
  char byte;
  result = net.recv(s, &byte, 1, 0);
  Outcome(net, "recv on a socket never connected", result);
  Expect(result == -1, "recv on a socket never connected fails");
  net.close(s);
}

void ListenAccept(ferry::Sockets& net) {
  int s = net.socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  Outcome(net, "setsockopt SO_REUSEADDR",
          net.setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on));
  sockaddr_in local = Loopback(listenPort);
  Outcome(net, "bind", net.bind(s, Name(local), sizeof local));
  Outcome(net, "listen", net.listen(s, 1));
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  int a = net.accept(s, Name(peer), &length);
  Line("accept %s, peer %s", a >= 0 ? "valid" : "failed", Text(peer).c_str());
  Expect(a >= 0, "accept");
  std::string text;
  char buffer[64];
  for (;;) {
    ssize_t n = net.recv(a, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  Line("accepted connection brought %zu bytes", text.size());
  Expect(text == "hello from linux\n", "the peer's text");
  Outcome(net, "closesocket accepted", net.close(a));
  Outcome(net, "closesocket listener", net.close(s));
}

void Udp(ferry::Sockets& net) {
  int u = net.socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in peer = Loopback(udpPort);
  Outcome(net, "sendto", net.sendto(u, "ping", 4, 0, Name(peer), sizeof peer));
  char buffer[16] = {};
  sockaddr_in from{};
  socklen_t length = sizeof from;
  long n = net.recvfrom(u, buffer, sizeof buffer, 0, Name(from), &length);
  Line("recvfrom = %ld \"%.*s\" from %s:%u", n, n > 0 ? static_cast<int>(n) : 0, buffer,
       Text(from).c_str(), ntohs(from.sin_port));
  Expect(n == 4 && std::memcmp(buffer, "ping", 4) == 0 && ntohs(from.sin_port) == udpPort,
         "the datagram came back");
  net.close(u);
}

void Select(ferry::Sockets& net) {
  int s = Connected(net, echoPort);
  ferry::SocketSet read;
  read.Set(s);
  timeval now{0, 0};
  Outcome(net, "select, nothing to read, time-out 0", net.select(&read, nullptr, nullptr, &now));
  Line("read set count %d", read.count);
  net.send(s, "x", 1, 0);
  read.Zero();
  read.Set(s);
  timeval wait{2, 0};
  long ready = net.select(&read, nullptr, nullptr, &wait);
  Line("select, a byte to read = %ld, read set count %d, socket in it %d", ready, read.count,
       read.IsSet(s) ? 1 : 0);
  Expect(ready == 1 && read.IsSet(s), "select finds the byte");
  char byte;
  net.recv(s, &byte, 1, 0);
  ferry::SocketSet write;
  write.Set(s);
  ready = net.select(nullptr, &write, nullptr, &now);
  Line("select, write = %ld, write set count %d", ready, write.count);
  Outcome(net, "select, no set", net.select(nullptr, nullptr, nullptr, &now));
  net.close(s);
}

void Database(ferry::Sockets& net) {
  hostent* host = net.gethostbyname("localhost");
  if (host != nullptr) {
    const uint8_t* a = reinterpret_cast<const uint8_t*>(host->h_addr_list[0]);
    Line("gethostbyname localhost: type %d length %d address %u.%u.%u.%u", host->h_addrtype,
         host->h_length, a[0], a[1], a[2], a[3]);
  } else {
    Line("gethostbyname localhost: none, %s", HostErrorName(h_errno));
  }
  Expect(host != nullptr && host->h_addrtype == AF_INET && host->h_length == 4,
         "localhost has an address");
  host = net.gethostbyname(kNoSuchHost.c_str());
  Line("gethostbyname missing: %s, wsa %d", host == nullptr ? HostErrorName(h_errno) : "found",
       net.Call(call::kWSAGetLastError, nullptr, 0));
  Expect(host == nullptr, "a missing name is not found");
  uint8_t loopback[4] = {127, 0, 0, 1};
  host = net.gethostbyaddr(loopback, 4, AF_INET);
  Line("gethostbyaddr 127.0.0.1: %s", host != nullptr ? "found" : HostErrorName(h_errno));
  servent* service = net.getservbyname("echo", "tcp");
  if (service != nullptr)
    Line("getservbyname echo tcp: %s port %u %s", service->s_name,
         ntohs(static_cast<uint16_t>(service->s_port)), service->s_proto);
  Expect(service != nullptr && ntohs(static_cast<uint16_t>(service->s_port)) == 7, "echo is 7");
  service = net.getservbyport(htons(7), "udp");
  Line("getservbyport 7 udp: %s", service != nullptr ? service->s_name : "none");
  service = net.getservbyname("no-such-service", "tcp");
  Line("getservbyname missing: %s, wsa %d", service != nullptr ? "found" : "none",
       net.Call(call::kWSAGetLastError, nullptr, 0));
  protoent* protocol = net.getprotobyname("udp");
  Line("getprotobyname udp: %s %d", protocol ? protocol->p_name : "none",
       protocol ? protocol->p_proto : -1);
  protocol = net.getprotobynumber(6);
  Line("getprotobynumber 6: %s %d", protocol ? protocol->p_name : "none",
       protocol ? protocol->p_proto : -1);
  char name[128] = "";
  Outcome(net, "gethostname", net.gethostname(name, sizeof name));
  Expect(name[0] != '\0', "a host name");
}

// A recv that blocks (the echo server has nothing to send) on a thread of
// its own until `end` ends it.
template <typename End>
void Blocked(ferry::Sockets& net, const char* what, End end) {
  int s = Connected(net, echoPort);
  long result = 0;
  int error = 0;
  std::thread reader([&] {
    char byte;
    result = net.recv(s, &byte, 1, 0);
    error = errno;
  });
  bool blocking = false;
  for (int i = 0; i < 500 && !blocking; ++i) {
    blocking = net.WSAIsBlocking();
    if (!blocking) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Line("%s: WSAIsBlocking while the recv waits = %d", what, blocking ? 1 : 0);
  end(s);
  reader.join();
  Line("%s: the recv = %ld %s", what, result, result < 0 ? ErrnoName(error) : "");
  Expect(result == -1, "the blocked recv ended with a failure");
  net.close(s);
}

void Cancel(ferry::Sockets& net) {
  Blocked(net, "cancel",
          [&](int) { Outcome(net, "WSACancelBlockingCall", net.WSACancelBlockingCall()); });
  Blocked(net, "nested", [&](int s) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    Outcome(net, "nested getsockname", net.getsockname(s, Name(address), &length));
    Outcome(net, "nested closesocket", net.close(s));
  });
}

// Two connected relay sockets: `sender` connected to `receiver`, which a
// listener of the relay accepted.
struct Pair {
  int listener = -1, sender = -1, receiver = -1;
};

Pair Connect(ferry::Sockets& net) {
  Pair pair;
  pair.listener = net.socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local = Loopback(0);
  socklen_t length = sizeof local;
  Expect(net.bind(pair.listener, Name(local), sizeof local) == 0 &&
             net.listen(pair.listener, 1) == 0 &&
             net.getsockname(pair.listener, Name(local), &length) == 0,
         "a listener of the relay");
  pair.sender = net.socket(AF_INET, SOCK_STREAM, 0);
  Expect(net.connect(pair.sender, Name(local), sizeof local) == 0, "connect to the listener");
  pair.receiver = net.accept(pair.listener, nullptr, nullptr);
  Expect(pair.receiver >= 0, "accept of the relay's own connection");
  return pair;
}

bool WaitForBlocking(ferry::Sockets& net) {
  for (int i = 0; i < 500; ++i) {
    if (net.WSAIsBlocking()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A blocking recv with nothing there waits, and takes the byte that a
// nested send brings meanwhile.
void WaitingRecv(ferry::Sockets& net, const Pair& pair, const char* what) {
  long result = 0;
  char byte = 0;
  std::thread reader([&] { result = net.recv(pair.receiver, &byte, 1, 0); });
  bool blocking = WaitForBlocking(net);
  long sent = net.send(pair.sender, "w", 1, 0);
  reader.join();
  Line("%s: recv waits %d, nested send = %ld, the recv = %ld '%c'", what, blocking ? 1 : 0, sent,
       result, result == 1 ? byte : '-');
  Expect(blocking && result == 1 && byte == 'w', "the waiting recv takes the byte");
}

// A blocking send into full buffers hands over all of it, waiting for
// room. The buffers are filled first through the socket made non-blocking
// (until WSAEWOULDBLOCK); then blocking sends of 32767 bytes on a thread
// wait while the reader takes everything. A recv nested in the waiting
// send finds data or is refused (WSAEINPROGRESS) and asked again.
void FullBuffers(ferry::Sockets& net, const Pair& pair) {
  constexpr size_t kPiece = 32767, kPieces = 4;
  std::vector<uint8_t> data(kPiece * 2048);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  int on = 1, off = 0;
  net.ioctl(pair.sender, FIONBIO, &on);
  size_t filled = 0;
  long n = 0;
  while (filled + kPiece * (kPieces + 1) <= data.size() &&
         (n = net.send(pair.sender, data.data() + filled, kPiece, 0)) > 0)
    filled += static_cast<size_t>(n);
  int error = errno;
  Expect(n == -1 && (error == EAGAIN || error == EWOULDBLOCK), "the buffers fill");
  net.ioctl(pair.sender, FIONBIO, &off);
  const size_t total = filled + kPiece * kPieces;
  size_t sent = filled;
  bool whole = true;
  std::thread writer([&] {
    for (size_t i = 0; i < kPieces; ++i) {
      long m = net.send(pair.sender, data.data() + sent, kPiece, 0);
      whole = whole && m == static_cast<long>(kPiece);
      if (m <= 0) break;
      sent += static_cast<size_t>(m);
    }
  });
  bool waited = WaitForBlocking(net);
  std::vector<uint8_t> back;
  uint8_t buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (back.size() < total && std::chrono::steady_clock::now() < deadline) {
    long m = net.recv(pair.receiver, buffer, sizeof buffer, 0);
    if (m < 0 && errno == EINPROGRESS) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (m <= 0) break;
    back.insert(back.end(), buffer, buffer + m);
  }
  // A reader that gave up ends the waiting send (a nested close cancels it).
  if (back.size() < total) net.close(pair.sender);
  writer.join();
  data.resize(total);
  Line("full buffers: the send waited %d, each send whole %d, all sent %d, all received %d, %s",
       waited ? 1 : 0, whole ? 1 : 0, sent == total ? 1 : 0, back.size() == total ? 1 : 0,
       back == data ? "same" : "different");
  Expect(waited && whole && sent == total && back == data, "blocking sends into full buffers");
}

// The client's own non-blocking mode, by FIONBIO and by WSAAsyncSelect,
// is the client's to see; set back, the socket blocks again.
void NonBlocking(ferry::Sockets& net) {
  Pair pair = Connect(net);
  WaitingRecv(net, pair, "blocking socket");
  FullBuffers(net, pair);
  char byte;
  int on = 1, off = 0;
  Outcome(net, "FIONBIO on", net.ioctl(pair.receiver, FIONBIO, &on));
  long result = net.recv(pair.receiver, &byte, 1, 0);
  int error = errno;
  Outcome(net, "non-blocking recv, nothing there", result);
  Expect(result == -1 && (error == EAGAIN || error == EWOULDBLOCK),
         "a non-blocking recv does not wait");
  net.send(pair.sender, "n", 1, 0);
  ferry::SocketSet read;
  read.Set(pair.receiver);
  timeval wait{5, 0};
  net.select(&read, nullptr, nullptr, &wait);
  Outcome(net, "non-blocking recv, a byte there", net.recv(pair.receiver, &byte, 1, 0));
  Outcome(net, "FIONBIO off", net.ioctl(pair.receiver, FIONBIO, &off));
  WaitingRecv(net, pair, "blocking again");
  // WinSock's FD_READ, to the server's own window, which ignores it.
  constexpr long kFdRead = 0x01;
  constexpr uint16_t kMessage = 0x0400 + 7;
  Outcome(net, "WSAAsyncSelect FD_READ",
          net.WSAAsyncSelect(pair.receiver, net.hwnd(), kMessage, kFdRead));
  Outcome(net, "recv after WSAAsyncSelect, nothing there", net.recv(pair.receiver, &byte, 1, 0));
  Outcome(net, "FIONBIO off with events", net.ioctl(pair.receiver, FIONBIO, &off));
  Outcome(net, "WSAAsyncSelect no events", net.WSAAsyncSelect(pair.receiver, net.hwnd(), 0, 0));
  Outcome(net, "recv with no events, nothing there", net.recv(pair.receiver, &byte, 1, 0));
  Outcome(net, "FIONBIO off without events", net.ioctl(pair.receiver, FIONBIO, &off));
  WaitingRecv(net, pair, "blocking after WSAAsyncSelect");
  net.close(pair.sender);
  net.close(pair.receiver);
  net.close(pair.listener);
}

// How servers end: by WSACleanup, by the end of the conversation; and a
// server started without a command line, which takes calls but no
// conversation.
void Ends() {
  {
    auto other = ferry::Sockets::Start();
    Line("cleanup: WSACleanup = %d", other->Call(call::kWSACleanup, nullptr, 0));
    int status = other->server()->Wait(10000);
    Line("cleanup: the server %s", status >= 0 ? "ended" : "still runs");
    Expect(status >= 0, "WSACleanup ends the server");
  }
  {
    ferry::ServerProcess server = ferry::ServerProcess::Start({"DDE"});
    ferry::Connection connection = server.Connect();
    uint32_t conversation = connection.DdeConnect(server.service(), "WinSock");
    Line("conversation: connected %d", conversation != 0 ? 1 : 0);
    connection.DdeDisconnect(conversation);
    int status = server.Wait(10000);
    Line("conversation: after its end the server %s", status >= 0 ? "ended" : "still runs");
    Expect(status >= 0, "the end of the conversation ends the server");
  }
  {
    ferry::ServerProcess server = ferry::ServerProcess::Start({});
    Line("no command line: window %s, service \"%s\"", server.hwnd() != 0 ? "found" : "none",
         server.service().c_str());
    ferry::Connection connection = server.Connect();
    char service[24];
    std::snprintf(service, sizeof service, "TCPFERRY.DLL-%X", server.hwnd());
    uint32_t conversation = connection.DdeConnect(service, "WinSock");
    Line("no command line: conversation %s", conversation != 0 ? "accepted" : "refused");
    Expect(conversation == 0, "no conversation without a command line");
    uint8_t version[4] = {1, 1, 0, 0};
    Line("no command line: WSAStartup = %d",
         connection.CopyData(server.hwnd(), call::kWSAStartup, version, sizeof version));
    Line("no command line: WSACleanup = %d",
         connection.CopyData(server.hwnd(), call::kWSACleanup, nullptr, 0));
    int status = server.Wait(10000);
    Line("no command line: the server %s", status >= 0 ? "ended" : "still runs");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: ferry_calls ECHO_PORT UDP_PORT LISTEN_PORT CLOSED_PORT\n");
    return 2;
  }
  echoPort = static_cast<uint16_t>(std::atoi(argv[1]));
  udpPort = static_cast<uint16_t>(std::atoi(argv[2]));
  listenPort = static_cast<uint16_t>(std::atoi(argv[3]));
  closedPort = static_cast<uint16_t>(std::atoi(argv[4]));
  try {
    {
      auto net = ferry::Sockets::Start();
      Line("started: WinSock 1.1");
      Tcp(*net);
      Refused(*net);
      ListenAccept(*net);
      Udp(*net);
      Select(*net);
      Database(*net);
      Cancel(*net);
      NonBlocking(*net);
    }
    Ends();
  } catch (const ferry::TransportError& error) {
    Line("FAIL transport: %s", error.what());
    return 1;
  }
  Line("done, %d failures", failures);
  return failures == 0 ? 0 : 1;
}
