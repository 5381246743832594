// The client library's BSD-like calls over a real server and real loopback
// peers (ferrycat's own tests are in ferrycat_test.cpp).
#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "client/ferry_sockets.h"
#include "tests/tcpferry/loopback.h"
#include "tests/tcpferry/relay_fixture.h"

namespace tcpferry_test {
namespace {

const sockaddr* Name(const sockaddr_in& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

// Gives each test a library instance and server of its own. The peers are ordinary host sockets,
// so what a test sends passes through the library and the server before it reaches loopback.
class ClientSocketsTest : public RelayTest {
 protected:
  void SetUp() override {
    RelayTest::SetUp();
    ferry::ServerOptions options;
    options.program = kServer;
    net_ = ferry::Sockets::Start(options);
  }
  void TearDown() override {
    // Lets go of the library before the base fixture's teardown, the reverse of the order in
    // SetUp.
    net_.reset();
    RelayTest::TearDown();
  }

  // A relay TCP socket connected to 127.0.0.1:port.
  int Dial(uint16_t port) {
    // Failures here are recorded with EXPECT because gtest's ASSERT macros need a function that
    // returns void; the socket is returned even if connecting failed.
    int s = net_->socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GT(s, 0);
    sockaddr_in to = LoopbackAddress(port);
    EXPECT_EQ(net_->connect(s, Name(to), sizeof to), 0) << std::strerror(errno);
    return s;
  }

  // Sends all of `data` and reads as much back.
  bool Echo(int s, const std::string& data) {
    // A short send counts as a failure, so the library has to take the whole buffer in one call,
    // however many pieces it makes of it.
    if (net_->send(s, data.data(), data.size(), 0) != static_cast<ssize_t>(data.size())) return false;
    std::string back;
    char buffer[4096];
    // TCP keeps no message boundaries, so the reply may arrive in parts: 100000 bytes take at
    // least 25 reads into this buffer. An error or an early end of the stream stops the loop.
    while (back.size() < data.size()) {
      ssize_t n = net_->recv(s, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      back.append(buffer, static_cast<size_t>(n));
    }
    return back == data;
  }

  // Calls through net_ use the relay's socket numbers, while unqualified calls such as close(peer)
  // or send(peer, ...) use the host's descriptors. The two kinds can't be exchanged.
  std::unique_ptr<ferry::Sockets> net_;
};

// Makes repeatable data that depends on position and seed: seed 0 starts 0, 16, 32, 49. The bytes
// repeat every 2048, which doesn't divide the 32767-byte piece size, so pieces put back in the
// wrong order don't compare equal.
std::string Pattern(size_t size, int seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + seed * 17) >> 3);
  return data;
}

TEST_F(ClientSocketsTest, EchoOfOneMebibyte) {
  EchoServer echo(SOCK_STREAM);
  int s = Dial(echo.port());
  // 256 rounds of 4096 bytes make the mebibyte; each round is read back before the next is sent,
  // and its number as seed tells its data from the last round's.
  for (int round = 0; round < 256; ++round) ASSERT_TRUE(Echo(s, Pattern(4096, round))) << round;
  // A send above the stack's 32767 bytes goes in pieces.
  EXPECT_TRUE(Echo(s, Pattern(100000, 7)));
  EXPECT_EQ(net_->close(s), 0);
  // The first close gave the number up, so using it again must be refused.
  EXPECT_EQ(net_->close(s), -1);
  EXPECT_EQ(errno, ENOTSOCK);
}

// A send's data goes on the wire from the caller's memory, after the
// request's fields: every size around the stack's 32767-byte pieces comes
// back whole and in order, and so does a datagram's.
TEST_F(ClientSocketsTest, SendsAroundThePieceSizesArriveWhole) {
  EchoServer echo(SOCK_STREAM);
  int s = Dial(echo.port());
  // 32767 fills one piece and 32768 needs a second; 65534 is exactly two pieces, and 3 * 32767 + 1
  // leaves a single byte for a fourth.
  const size_t sizes[] = {1, 2, 32766, 32767, 32768, 65534, 65535, 65536, 3 * 32767 + 1};
  for (size_t size : sizes) EXPECT_TRUE(Echo(s, Pattern(size, static_cast<int>(size)))) << size;
  EXPECT_EQ(net_->send(s, "", 0, 0), 0);
  EXPECT_TRUE(Echo(s, Pattern(5, 1)));  // nothing of the empty send came between
  EXPECT_EQ(net_->close(s), 0);

  EchoServer datagrams(SOCK_DGRAM);
  // This socket isn't bound; its first sendto gives it the local port to which the echo comes
  // back.
  int u = net_->socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to = LoopbackAddress(datagrams.port());
  for (size_t size : {size_t{1}, size_t{4096}}) {
    const std::string data = Pattern(size, 3);
    ASSERT_EQ(net_->sendto(u, data.data(), size, 0, Name(to), sizeof to),
              static_cast<ssize_t>(size));
    char buffer[4096];
    // One recvfrom must return everything, unlike the loop in Echo, because a datagram arrives as
    // a unit. The null pointers mean that the sender's address isn't wanted.
    ASSERT_EQ(net_->recvfrom(u, buffer, sizeof buffer, 0, nullptr, nullptr),
              static_cast<ssize_t>(size));
    EXPECT_EQ(std::string(buffer, size), data) << size;
  }
  EXPECT_EQ(net_->close(u), 0);
}

TEST_F(ClientSocketsTest, ErrorsComeBackAsErrno) {
  uint16_t closedPort = 0;
  // Takes a port and gives it up at once, so that nothing is expected to listen there when connect
  // tries it.
  close(LoopbackSocket(SOCK_STREAM, closedPort));
  int s = net_->socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to = LoopbackAddress(closedPort);
  EXPECT_EQ(net_->connect(s, Name(to), sizeof to), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_EQ(net_->socket(AF_INET6, SOCK_STREAM, 0), -1);
  EXPECT_EQ(errno, EAFNOSUPPORT);
  char byte;
  EXPECT_EQ(net_->recv(0xFFF0, &byte, 1, 0), -1);
  EXPECT_EQ(errno, ENOTSOCK);
  // A non-blocking socket with nothing to read.
  Listener listener;
  // Dial can finish before Accept is called because the host completes connections in the
  // listener's backlog; that's why one thread can do both in turn.
  int connected = Dial(listener.port());
  int peer = listener.Accept();
  int on = 1;
  // The peer sends nothing, so without this switch the recv below would wait instead of failing.
  EXPECT_EQ(net_->ioctl(connected, FIONBIO, &on), 0);
  EXPECT_EQ(net_->recv(connected, &byte, 1, 0), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  close(peer);
}

TEST_F(ClientSocketsTest, OptionsInTheHostsNames) {
  int s = net_->socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  EXPECT_EQ(net_->setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on), 0);
  int value = -1;
  socklen_t length = sizeof value;
  EXPECT_EQ(net_->getsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &value, &length), 0);
  EXPECT_EQ(value, 1);
  // The length is that of the host's int, not of the stack's 16-bit one.
  EXPECT_EQ(length, sizeof value);
  EXPECT_EQ(net_->getsockopt(s, SOL_SOCKET, SO_TYPE, &value, &length), 0);
  EXPECT_EQ(value, SOCK_STREAM);
  EXPECT_EQ(net_->setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on), 0);
  EXPECT_EQ(net_->getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
  EXPECT_EQ(value, 1);
  // Buffer sizes above what a 16-bit int holds are cut to 32767, not wrapped.
  int big = 1 << 20;
  // The low 16 bits of 1 << 20 are all zero, so a wrapped value would ask for a buffer of 0 bytes.
  // The checks below accept a range, since the stack may choose a size of its own.
  EXPECT_EQ(net_->setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof big), 0);
  EXPECT_EQ(net_->getsockopt(s, SOL_SOCKET, SO_RCVBUF, &value, &length), 0);
  EXPECT_GE(value, 4096);
  EXPECT_LE(value, 0x7FFF);
  linger asked{1, 30};
  EXPECT_EQ(net_->setsockopt(s, SOL_SOCKET, SO_LINGER, &asked, sizeof asked), 0);
  linger answer{};
  socklen_t lingerLength = sizeof answer;
  EXPECT_EQ(net_->getsockopt(s, SOL_SOCKET, SO_LINGER, &answer, &lingerLength), 0);
  EXPECT_EQ(answer.l_onoff, 1);
  EXPECT_EQ(answer.l_linger, 30);
  EXPECT_EQ(net_->getsockopt(s, SOL_SOCKET, SO_ERROR, &value, &length), 0);
  EXPECT_EQ(value, 0);
  // An option known only to the host must be refused by the library; SO_TYPE, readable above, must
  // be refused when set.
  EXPECT_EQ(net_->getsockopt(s, SOL_SOCKET, SO_PEERCRED, &value, &length), -1);
  EXPECT_EQ(errno, ENOPROTOOPT);
  EXPECT_EQ(net_->setsockopt(s, SOL_SOCKET, SO_TYPE, &on, sizeof on), -1);
  EXPECT_EQ(errno, ENOPROTOOPT);
}

TEST_F(ClientSocketsTest, LookupsAndTheirErrors) {
  hostent* host = net_->gethostbyname("localhost");
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->h_addrtype, AF_INET);
  EXPECT_EQ(host->h_length, 4);
  in_addr first;
  // Copied out bytewise because h_addr_list holds char pointers, which promise no alignment for an
  // in_addr.
  std::memcpy(&first, host->h_addr_list[0], 4);
  EXPECT_EQ(first.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(host->h_addr_list[1], nullptr);
  uint8_t loopback[4] = {127, 0, 0, 1};
  host = net_->gethostbyaddr(loopback, 4, AF_INET);
  ASSERT_NE(host, nullptr);
  EXPECT_STREQ(host->h_name, "localhost");
  // Cleared first, so that the value checked afterwards must come from this lookup.
  h_errno = 0;
  EXPECT_EQ(net_->gethostbyname(kNoSuchHost.c_str()), nullptr);
  EXPECT_EQ(h_errno, HOST_NOT_FOUND);

  servent* service = net_->getservbyname("http", nullptr);  // any protocol
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->s_port, htons(80));
  EXPECT_STREQ(service->s_proto, "tcp");
  // Ports go in and come out in network order, as in the BSD calls, hence htons on both sides.
  service = net_->getservbyport(htons(443), "tcp");
  ASSERT_NE(service, nullptr);
  EXPECT_STREQ(service->s_name, "https");
  EXPECT_EQ(service->s_port, htons(443));
  EXPECT_EQ(net_->getservbyname("nosuchservice", "tcp"), nullptr);
  protoent* protocol = net_->getprotobyname("tcp");
  ASSERT_NE(protocol, nullptr);
  EXPECT_EQ(protocol->p_proto, 6);
  protocol = net_->getprotobynumber(17);
  ASSERT_NE(protocol, nullptr);
  EXPECT_STREQ(protocol->p_name, "udp");
  char name[256];
  char expected[256] = {};
  // The host's own call supplies the expected name.
  gethostname(expected, sizeof expected);
  EXPECT_EQ(net_->gethostname(name, sizeof name), 0);
  EXPECT_STREQ(name, expected);
  // One byte has room for the NUL alone, so the name can't fit.
  EXPECT_EQ(net_->gethostname(name, 1), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(ClientSocketsTest, SelectAndReadableCounts) {
  Listener listener;
  int a = Dial(listener.port());
  int peerA = listener.Accept();
  int b = Dial(listener.port());
  int peerB = listener.Accept();
  ferry::SocketSet read;
  read.Set(a);
  read.Set(b);
  // A zero time-out makes select poll and return at once.
  timeval zero{0, 0};
  EXPECT_EQ(net_->select(&read, nullptr, nullptr, &zero), 0);
  EXPECT_EQ(read.count, 0);  // a time-out leaves the sets empty
  ASSERT_EQ(send(peerB, "12345", 5, 0), 5);
  // select rewrites the sets it is given, and the time-out emptied this one, so both sockets have
  // to be put in again.
  read.Set(a);
  read.Set(b);
  // Five seconds is only the upper limit: the call returns as soon as b is readable.
  timeval wait{5, 0};
  EXPECT_EQ(net_->select(&read, nullptr, nullptr, &wait), 1);
  EXPECT_FALSE(read.IsSet(a));
  EXPECT_TRUE(read.IsSet(b));
  int available = -1;
  EXPECT_EQ(net_->ioctl(b, FIONREAD, &available), 0);
  EXPECT_EQ(available, 5);
  EXPECT_EQ(net_->ioctl(a, FIONREAD, &available), 0);
  EXPECT_EQ(available, 0);
  int atMark = -1;
  EXPECT_EQ(net_->ioctl(b, SIOCATMARK, &atMark), 0);
  EXPECT_EQ(atMark, 1);  // no out-of-band data waits
  char text[8];
  EXPECT_EQ(net_->recv(b, text, sizeof text, 0), 5);  // FIONREAD only peeked
  close(peerA);
  close(peerB);
}

TEST_F(ClientSocketsTest, UdpWithTheSourceAddress) {
  EchoServer echo(SOCK_DGRAM);
  int s = net_->socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to = LoopbackAddress(echo.port());
  EXPECT_EQ(net_->sendto(s, "ping", 4, 0, Name(to), sizeof to), 4);
  char buffer[64];
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  ASSERT_EQ(net_->recvfrom(s, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength), 4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  EXPECT_EQ(from.sin_family, AF_INET);
  // The reply's source must be the echo server's port, in network order like the rest of a host
  // sockaddr_in.
  EXPECT_EQ(from.sin_port, htons(echo.port()));
  EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(fromLength, sizeof from);
}

TEST_F(ClientSocketsTest, ThreadsEchoAtOnceThroughOneServer) {
  // Each thread's recv may wait while another's waits: the server refuses
  // the second wait and the library tries again; no byte is lost.
  EchoServer echo(SOCK_STREAM);
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value since the loop goes on changing it; the captures by reference stay
    // valid because all threads are joined before the test returns.
    threads.emplace_back([&, t] {
      int s = Dial(echo.port());
      bool ok = true;
      // Seeds don't overlap between threads (thread 1 uses 100 to 115, thread 2 uses 200 to 215),
      // so bytes delivered to another thread's socket would fail the comparison.
      for (int round = 0; round < 16 && ok; ++round) ok = Echo(s, Pattern(4096, t * 100 + round));
      if (ok && net_->close(s) == 0) ++good;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good, kThreads);
}

TEST_F(ClientSocketsTest, OnlyAnExplicitCancelInterruptsABlockingRecv) {
  Listener listener;
  int waiting = Dial(listener.port());
  int peer = listener.Accept();
  // Runs a one-byte recv in a thread of its own and returns the byte, or "error" and the number.
  // errno belongs to the thread that made the call, so it has to be turned into text there.
  auto blockedRecv = [this, waiting] {
    return std::async(std::launch::async, [this, waiting] {
      char byte = 0;
      ssize_t n = net_->recv(waiting, &byte, 1, 0);
      return n == 1 ? std::string(1, byte) : "error " + std::to_string(errno);
    });
  };
  // Asks about once a millisecond, up to 5000 times, and returns false if no call was seen
  // blocking by then.
  auto untilBlocking = [this] {
    for (int i = 0; i < 5000 && !net_->WSAIsBlocking(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return net_->WSAIsBlocking();
  };
  // Another socket closed meanwhile: the server cancels the recv, and the
  // library takes it up again; the byte that comes later ends it.
  std::future<std::string> first = blockedRecv();
  // The recv must be waiting before the other socket is closed; otherwise there would be nothing
  // to cancel and the retry would go untested.
  ASSERT_TRUE(untilBlocking());
  int other = net_->socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(net_->close(other), 0);
  // Still unfinished after 100 ms, so the cancel caused by the close hasn't reached the caller.
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  ASSERT_EQ(send(peer, "!", 1, 0), 1);
  EXPECT_EQ(first.get(), "!");
  // WSACancelBlockingCall asked for: the recv ends with EINTR.
  std::future<std::string> second = blockedRecv();
  ASSERT_TRUE(untilBlocking());
  EXPECT_EQ(net_->WSACancelBlockingCall(), 0);
  // The cancel must come out as the recv's own error, in the form blockedRecv gives it; a retry
  // here would leave get() waiting, as the peer sends nothing more.
  EXPECT_EQ(second.get(), "error " + std::to_string(EINTR));
  close(peer);
}

}  // namespace
}  // namespace tcpferry_test
