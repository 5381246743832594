// What one client can hold of a server and what it gives back: the sockets
// made through a connection close with it, a blocking call whose client has
// gone ends, and connections that send nothing, or fall silent, are closed
// after their time limits so that the 64 places come free.
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "tests/tcpferry/loopback.h"
#include "tests/tcpferry/relay_fixture.h"
#include "tests/tcpferry/testserver/test_calls.h"

namespace tcpferry_test {
namespace {

constexpr uint32_t kInvalidSocket = 0xFFFF;
constexpr int kPlaces = 64;

// The server closes its end of `fd` within `ms`: the client reads the end.
bool ClosedByServer(int fd, int ms) {
  pollfd one{fd, POLLIN, 0};
  if (poll(&one, 1, ms) <= 0) return false;
  char byte;
  return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// The host end of a TCP connection sees the relay's socket closed.
bool PeerSeesEnd(int fd) {
  pollfd one{fd, POLLIN, 0};
  if (poll(&one, 1, 5000) <= 0) return false;
  char byte;
  return recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

bool Refused(ferry::ServerProcess& server) {
  try {
    ferry::Connection late = server.Connect();
    late.Send(server.hwnd(), kWmUser, 0, 0);
    return false;
  } catch (const ferry::TransportError&) {
    return true;
  }
}

int32_t NewSocket(ferry::Connection& connection, uint16_t hwnd) {
  std::vector<uint8_t> block = Fields({AF_INET, SOCK_STREAM, 0});
  return connection.CopyData(hwnd, call::kSocket, block.data(), static_cast<uint32_t>(block.size()));
}

int32_t ConnectTo(ferry::Connection& connection, uint16_t hwnd, int32_t socket, uint16_t port) {
  Block block = AddressRequest(static_cast<uint32_t>(socket), WinsockAddress(port));
  return connection.CopyData(hwnd, call::kConnect, block.bytes().data(),
                             static_cast<uint32_t>(block.bytes().size()));
}

using ConnectionLimitsTest = RelayTest;

TEST_F(ConnectionLimitsTest, SocketsCloseWithTheConnectionThatMadeThem) {
  // No command line: no conversation, so connections may come and go.
  ferry::ServerProcess& server = Start({});
  const uint16_t hwnd = server.hwnd();
  ferry::Connection stays = server.Connect();
  ASSERT_EQ(Call(stays, hwnd, call::kWSAStartup, Fields({0x0101})), 0);
  Listener listener;
  int32_t kept = NewSocket(stays, hwnd);
  ASSERT_EQ(ConnectTo(stays, hwnd, kept, listener.port()), 0);
  int keptPeer = listener.Accept();
  ASSERT_GE(keptPeer, 0);

  // 300 sockets, more than the 256 a task may hold, each made through a
  // connection that then goes; every tenth is connected to a host peer.
  std::vector<int> peers;
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    ferry::Connection passing = server.Connect();
    int32_t s = NewSocket(passing, hwnd);
    ASSERT_NE(static_cast<uint32_t>(s), kInvalidSocket) << Call(passing, hwnd, call::kWSAGetLastError);
    if (i % 10 == 0) {
      ASSERT_EQ(ConnectTo(passing, hwnd, s, listener.port()), 0);
      peers.push_back(listener.Accept());
      ASSERT_GE(peers.back(), 0);
    }
  }
  // A new client still gets one, and the host ends of the others were closed.
  ferry::Connection fresh = server.Connect();
  EXPECT_NE(static_cast<uint32_t>(NewSocket(fresh, hwnd)), kInvalidSocket);
  for (int peer : peers) {
    EXPECT_TRUE(PeerSeesEnd(peer));
    close(peer);
  }
  // The socket of the connection that stayed is open and carries data.
  pollfd one{keptPeer, POLLIN, 0};
  EXPECT_EQ(poll(&one, 1, 50), 0);
  Block send(call::send::kData + 5);
  send.U32(call::send::kSocket, static_cast<uint32_t>(kept))
      .U32(call::send::kLength, 5)
      .Bytes(call::send::kData, "hello", 5);
  EXPECT_EQ(Call(stays, hwnd, call::kSend, send.bytes()), 5);
  char text[5];
  ASSERT_TRUE(ReadExactly(keptPeer, text, sizeof text));
  EXPECT_EQ(std::string(text, 5), "hello");
  close(keptPeer);
}

TEST_F(ConnectionLimitsTest, ABlockingCallEndsWhenItsClientGoes) {
  ferry::ServerProcess& server = Start({}, {}, kTestServer);
  const uint16_t hwnd = server.hwnd();
  ferry::Connection other = server.Connect();
  ASSERT_EQ(Call(other, hwnd, call::kWSAStartup, Fields({0x0101})), 0);
  uint16_t port = 0;
  close(LoopbackSocket(SOCK_DGRAM, port));
  {
    // A call that waits for a datagram that never comes, and its client
    // goes without reading the answer.
    ferry::Connection leaving = server.Connect();
    leaving.Write(host::CopyDataFrame(host::kFrameSend, hwnd, test_call::kWaitForDatagram, 0,
                                      Fields({port, 0xFFFFFFFF}).data(), 8));
    bool blocking = false;
    for (int i = 0; i < 2000 && !blocking; ++i) {
      blocking = Call(other, hwnd, call::kWSAIsBlocking) != 0;
      if (!blocking) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(blocking);
  }
  bool ended = false;
  for (int i = 0; i < 2000 && !ended; ++i) {
    ended = Call(other, hwnd, call::kWSAIsBlocking) == 0;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(ended);
  // The one blocking place is free for another client's call.
  EXPECT_EQ(Call(other, hwnd, test_call::kWaitForDatagram, Fields({port, 10})), 0);  // timed out
}

TEST_F(ConnectionLimitsTest, ABlockingCallOnASocketThatIsClosedWithItsMakerEnds) {
  ferry::ServerProcess& server = Start({});
  const uint16_t hwnd = server.hwnd();
  ferry::Connection waiting = server.Connect();
  ASSERT_EQ(Call(waiting, hwnd, call::kWSAStartup, Fields({0x0101})), 0);
  ferry::Connection watcher = server.Connect();
  Listener listener;
  int peer = -1;
  int32_t s = 0;
  {
    ferry::Connection maker = server.Connect();
    s = NewSocket(maker, hwnd);
    ASSERT_EQ(ConnectTo(maker, hwnd, s, listener.port()), 0);
    peer = listener.Accept();
    ASSERT_GE(peer, 0);
    // Another connection's recv waits on the socket for data that never comes.
    waiting.Write(host::CopyDataFrame(host::kFrameSend, hwnd, call::kRecv, 0,
                                      Fields({static_cast<uint32_t>(s), 4096, 0}).data(), 12));
    bool blocking = false;
    for (int i = 0; i < 2000 && !blocking; ++i) {
      blocking = Call(watcher, hwnd, call::kWSAIsBlocking) != 0;
      if (!blocking) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(blocking);
  }  // the maker goes, and its socket with it
  std::vector<uint8_t> reply;
  ASSERT_TRUE(waiting.ReadReply(reply));
  EXPECT_EQ(static_cast<int32_t>(host::LoadU32(reply.data())), -1);
  EXPECT_EQ(Call(waiting, hwnd, call::kWSAGetLastError),
            WSAEINTR);  // cancelled, not a closed fd's error
  EXPECT_TRUE(PeerSeesEnd(peer));
  close(peer);
}

TEST_F(ConnectionLimitsTest, ConnectionsThatSendNoFrameAreClosed) {
  // One process takes every place here: its share is all of them.
  ferry::ServerProcess& server =
      Start({}, {"WIN16_FIRST_FRAME_MS=300", "WIN16_IDLE_MS=60000", "WIN16_CLIENT_SHARE=64"});
  // Every place taken by a connection that sends nothing, or only part of
  // a frame's length.
  std::vector<std::unique_ptr<ferry::Connection>> silent;
  for (int i = 0; i < kPlaces; ++i) {
    silent.push_back(std::make_unique<ferry::Connection>(server.Connect()));
    if (i % 2 == 1) {
      ASSERT_EQ(send(silent.back()->fd(), "\x08\x00\x00", 3, MSG_NOSIGNAL), 3);
    }
  }
  // With every place held, one more client is turned away at once.
  EXPECT_TRUE(Refused(server));
  for (auto& connection : silent) EXPECT_TRUE(ClosedByServer(connection->fd(), 5000));
  ExpectServing(server);
}

TEST_F(ConnectionLimitsTest, ConnectionsThatFallSilentAreClosed) {
  ferry::ServerProcess& server =
      Start({}, {"WIN16_FIRST_FRAME_MS=60000", "WIN16_IDLE_MS=1500", "WIN16_CLIENT_SHARE=64"});
  std::vector<std::unique_ptr<ferry::Connection>> idle;
  for (int i = 0; i < kPlaces; ++i) {
    idle.push_back(std::make_unique<ferry::Connection>(server.Connect()));
    EXPECT_EQ(idle.back()->Send(server.hwnd(), kWmUser, 0, 0), 0u);
  }
  EXPECT_TRUE(Refused(server));
  for (auto& connection : idle) EXPECT_TRUE(ClosedByServer(connection->fd(), 10000));
  ExpectServing(server);
}

// Another client process: connects, makes one call and reports through its
// exit status whether it was answered (0), refused (1) or failed (2).
int OtherClientCall(ferry::ServerProcess& server) {
  pid_t child = fork();
  if (child == 0) {
    int status = 2;
    try {
      ferry::Connection mine = server.Connect();
      status = mine.Send(server.hwnd(), kWmUser, 0, 0) == 0 ? 0 : 2;
    } catch (const ferry::ConnectionRefused&) {
      status = 1;
    } catch (const ferry::TransportError&) {
    }
    _exit(status);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(ConnectionLimitsTest, OneProcessHoldsOnlyItsShare) {
  ferry::ServerProcess& server = Start({});
  // 64 connections of this process, each making a call: 16 are served, the
  // rest refused with the reason.
  std::vector<std::unique_ptr<ferry::Connection>> held;
  int served = 0;
  for (int i = 0; i < kPlaces; ++i) {
    SCOPED_TRACE(i);
    auto connection = std::make_unique<ferry::Connection>(server.Connect());
    try {
      EXPECT_EQ(connection->Send(server.hwnd(), kWmUser, 0, 0), 0u);
      ++served;
      held.push_back(std::move(connection));
    } catch (const ferry::ConnectionRefused& refused) {
      EXPECT_NE(std::string(refused.what()).find("holds its 16 of the server's 64"),
                std::string::npos)
          << refused.what();
    }
  }
  EXPECT_EQ(served, 16);
  // Another process is served at once, while this one holds its 16.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(OtherClientCall(server), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // A place given back is this process's again.
  held.pop_back();
  ferry::Connection again = server.Connect();
  EXPECT_EQ(again.Send(server.hwnd(), kWmUser, 0, 0), 0u);
}

TEST_F(ConnectionLimitsTest, TheShareIsSettable) {
  ferry::ServerProcess& server = Start({}, {"WIN16_CLIENT_SHARE=2"});
  ferry::Connection first = server.Connect();
  ferry::Connection second = server.Connect();
  EXPECT_EQ(first.Send(server.hwnd(), kWmUser, 0, 0), 0u);
  EXPECT_EQ(second.Send(server.hwnd(), kWmUser, 0, 0), 0u);
  ferry::Connection third = server.Connect();
  EXPECT_THROW(third.Send(server.hwnd(), kWmUser, 0, 0), ferry::ConnectionRefused);
  EXPECT_EQ(OtherClientCall(server), 0);
}

TEST_F(ConnectionLimitsTest, AClientWithABlockingCallKeepsItsConnections) {
  ferry::ServerProcess& server =
      Start({}, {"WIN16_FIRST_FRAME_MS=300", "WIN16_IDLE_MS=300"}, kTestServer);
  const uint16_t hwnd = server.hwnd();
  ferry::Connection quiet = server.Connect();
  ASSERT_EQ(Call(quiet, hwnd, call::kWSAStartup, Fields({0x0101})), 0);
  uint16_t port = 0;
  close(LoopbackSocket(SOCK_DGRAM, port));
  // A blocking call of 1.5 s, five times the idle limit, on a second
  // connection of this client, while the first says nothing.
  ferry::Connection waiting = server.Connect();
  waiting.Write(host::CopyDataFrame(host::kFrameSend, hwnd, test_call::kWaitForDatagram, 0,
                                    Fields({port, 1500}).data(), 8));
  std::vector<uint8_t> reply;
  ASSERT_TRUE(waiting.ReadReply(reply));
  EXPECT_EQ(host::LoadU32(reply.data()), 0u);  // timed out, answered
  EXPECT_EQ(Call(quiet, hwnd, call::kWSAIsBlocking), 0);  // the quiet one was kept too
  // With the call over, both fall silent and go.
  EXPECT_TRUE(ClosedByServer(quiet.fd(), 5000));
  EXPECT_TRUE(ClosedByServer(waiting.fd(), 5000));
}

}  // namespace
}  // namespace tcpferry_test
