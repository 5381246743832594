// The socket calls through a real server, block by block: loopback peers
// on the host side, the relay's request and reply blocks on the other.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "client/ferry_window.h"
#include "tests/tcpferry/loopback.h"
#include "tests/tcpferry/relay_fixture.h"

namespace tcpferry_test {
namespace {

class SocketCallTest : public SocketTest {
 protected:
  // A blocking recv on `socket` by another client thread, on a connection
  // of its own; returns once the server reports it blocking.
  std::future<int32_t> BlockingReceive(uint32_t socket) {
    other_.emplace(relay_->OpenConnection());
    ferry::Connection* other = &*other_;
    uint16_t hwnd = server_->hwnd();
    std::future<int32_t> blocked = std::async(std::launch::async, [other, hwnd, socket] {
      return RelayTest::Call(*other, hwnd, call::kRecv, Fields({socket, 100, 0}));
    });
    for (int i = 0; i < 5000 && relay_->Call(call::kWSAIsBlocking) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return blocked;
  }
  std::optional<ferry::Connection> other_;
};

constexpr uint32_t kSolSocket = 0xFFFF;
constexpr uint32_t kSoRcvBuf = 0x1002;
constexpr uint32_t kSoLinger = 0x0080;
constexpr uint32_t kSoType = 0x1008;
constexpr uint32_t kSoKeepAlive = 0x0008;
constexpr uint32_t kFionbio = 0x8004667E;
constexpr uint32_t kFionread = 0x4004667F;

namespace address = call::socket_address;

// getsockopt's request for `option` at SOL_SOCKET with `room` for the value.
Block GetOption(uint32_t socket, uint32_t option, uint32_t room, uint8_t fill = 0) {
  namespace field = call::getsockopt;
  Block block(field::kSize, fill);
  block.U32(field::kSocket, socket)
      .U32(field::kLevel, kSolSocket)
      .U32(field::kOption, option)
      .U32(field::kLength, room);
  return block;
}

// setsockopt's request for `option` at SOL_SOCKET: one 32-bit value and the
// length.
Block SetOption(uint32_t socket, uint32_t option, uint32_t value, uint32_t length) {
  namespace field = call::setsockopt;
  Block block(field::kSize);
  block.U32(field::kSocket, socket)
      .U32(field::kLevel, kSolSocket)
      .U32(field::kOption, option)
      .U32(field::kValue, value)
      .U32(field::kLength, length);
  return block;
}

// A linger of two 32-bit values, on/off and seconds, for setsockopt.
Block SetLinger(uint32_t socket, uint32_t onOff, uint32_t seconds) {
  Block block = SetOption(socket, kSoLinger, onOff, call::linger_value::kSize);
  block.U32(call::setsockopt::kValue + call::linger_value::kSeconds, seconds);
  return block;
}

// select on one socket in set `set` (0 read, 1 write, 2 exception) with a
// time-out of `seconds`.
Block SelectOne(uint32_t set, uint32_t socket, uint32_t seconds) {
  namespace field = call::select;
  Block block(field::kSize);
  block.U8(field::kPresent + set, 1)
      .U8(field::kTimeOutPresent, 1)
      .U32(field::SetOffset(set), 1)
      .U32(field::SocketOffset(set, 0), socket)
      .U32(field::kSeconds, seconds);
  return block;
}

TEST_F(SocketCallTest, SocketNumbersAndFailures) {
  uint32_t first = NewSocket();
  uint32_t second = NewSocket(2);
  EXPECT_GT(first, 0u);
  EXPECT_LT(first, 0x10000u);  // zero-extended 16-bit numbers
  EXPECT_NE(first, second);
  // An unknown family: FFFFFFFFh, and the stack's error.
  EXPECT_EQ(Call(call::kSocket, Fields({99, 1, 0})), -1);
  EXPECT_EQ(LastError(), WSAEAFNOSUPPORT);
  // Family, type and protocol pass their low 16 bits.
  int32_t third = Call(call::kSocket, Fields({0xABCD0002, 0x12340001, 0xFFFF0000}));
  EXPECT_GT(third, 0);
  EXPECT_EQ(Call(call::kCloseSocket, Fields({static_cast<uint32_t>(third)})), 0);
  // A closed socket is no socket.
  EXPECT_EQ(Call(call::kCloseSocket, Fields({static_cast<uint32_t>(third)})), -1);
  EXPECT_EQ(LastError(), WSAENOTSOCK);
}

TEST_F(SocketCallTest, ShortInPlaceRequestsReadNothingPastTheBlock) {
  uint32_t s = NewSocket();
  struct Case {
    const char* what;
    uint16_t index;
    std::vector<uint8_t> block;
  };
  Block sendWithoutItsData(call::send::kData);
  sendWithoutItsData.U32(call::send::kSocket, s).U32(call::send::kLength, 100);  // brings none
  Block sendToPast(call::sendto::kData);
  sendToPast.U32(call::sendto::kSocket, s)
      .U32(call::sendto::kLength, 1)  // claims 1 byte
      .U32(call::sendto::kAddressLength, call::sendto::kAddressSize);
  // An address of 100 bytes where the request holds 20 from its start.
  Block connectLong = AddressRequest(s, std::vector<uint8_t>(address::kAddressSize, 0), 100);
  const Case cases[] = {
      {"send's data", call::kSend, sendWithoutItsData.bytes()},
      {"sendto's data", call::kSendTo, sendToPast.bytes()},
      {"bind's fields", call::kBind, Fields({s, 0, 0, 0, 0})},
      {"recv's flags", call::kRecv, Fields({s, 16})},
      {"socket's protocol", call::kSocket, Fields({2, 1})},
      {"setsockopt's length", call::kSetSockOpt, Fields({s, kSolSocket, kSoRcvBuf, 4})},
      {"WSAAsyncSelect's events", call::kWSAAsyncSelect, Fields({s, 1, 0x401})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Call(c.index, c.block), -1);
    EXPECT_EQ(LastError(), WSAEFAULT);
  }
  // A connect whose address reaches past the request: WSAEFAULT, then
  // the retry with 16 reads the 16 bytes that are there (zeros: family 0).
  EXPECT_EQ(Call(call::kConnect, connectLong), -1);
  EXPECT_EQ(LastError(), WSAEAFNOSUPPORT);
}

TEST_F(SocketCallTest, EveryInPlaceCallRefusesARequestShortOfItsFields) {
  // One byte short of the fields the call table says the call reads: the
  // failure of the call's kind, and WSAEFAULT.
  int checked = 0;
  for (const call::Entry& entry : call::kTable) {
    if (entry.request != call::Request::kInPlace) continue;
    SCOPED_TRACE(entry.name);
    std::vector<uint8_t> request(entry.size - 1, 0);
    EXPECT_EQ(Call(entry.index, request), entry.result == call::Result::kLookup ? 0 : -1);
    EXPECT_EQ(LastError(), WSAEFAULT);
    ++checked;
  }
  EXPECT_EQ(checked, 16);
  EXPECT_TRUE(server_->Running());
}

TEST_F(SocketCallTest, ConnectRetriesWithSixteenButBindDoesNot) {
  Listener listener;
  // The stack takes only 16: connect tries 20, gets WSAEFAULT, tries 16.
  uint32_t s = NewSocket();
  EXPECT_EQ(Call(call::kConnect, AddressRequest(s, WinsockAddress(listener.port()), 20)), 0);
  int peer = listener.Accept();
  EXPECT_GE(peer, 0);
  close(peer);
  // bind has no retry: 20 fails.
  uint32_t other = NewSocket();
  Block bind = AddressRequest(other, WinsockAddress(0), 20);
  EXPECT_EQ(Call(call::kBind, bind), -1);
  EXPECT_EQ(LastError(), WSAEFAULT);
  bind.U32(address::kAddressLength, 16);
  EXPECT_EQ(Call(call::kBind, bind), 0);
  // A refused connect keeps the stack's error, with no retry for 16.
  uint16_t closedPort = 0;
  close(LoopbackSocket(SOCK_STREAM, closedPort));
  EXPECT_EQ(Call(call::kConnect, AddressRequest(NewSocket(), WinsockAddress(closedPort))), -1);
  EXPECT_EQ(LastError(), WSAECONNREFUSED);
}

TEST_F(SocketCallTest, AcceptWithAndWithoutAnAddress) {
  uint32_t listening = NewSocket();
  ASSERT_EQ(Call(call::kBind, AddressRequest(listening, WinsockAddress(0))), 0);
  uint16_t port = PortOf(Reply(Call(call::kGetSockName, NameRequest(listening))), address::kAddress);
  ASSERT_EQ(Call(call::kListen, Fields({listening, 5})), 0);

  auto dial = [port] {
    uint16_t unused;
    int fd = LoopbackSocket(SOCK_STREAM, unused);
    sockaddr_in to = LoopbackAddress(port);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    return fd;
  };
  // With room for an address: the peer's sockaddr and its length.
  int first = dial();
  std::vector<uint8_t> reply = Reply(Call(call::kAccept, NameRequest(listening, 0xABCD0010, 0xEE)));
  ASSERT_EQ(reply.size(), address::kSize);
  EXPECT_GT(U32At(reply, address::kSocket), 0u);
  EXPECT_NE(U32At(reply, address::kSocket), listening);
  EXPECT_EQ(U16At(reply, address::kAddress), 2);  // AF_INET
  sockaddr_in local{};
  socklen_t size = sizeof local;
  getsockname(first, reinterpret_cast<sockaddr*>(&local), &size);
  EXPECT_EQ(PortOf(reply, address::kAddress), ntohs(local.sin_port));
  // The low 16 bits reported, the high 16 kept.
  EXPECT_EQ(U32At(reply, address::kAddressLength), 0xABCD0010u);
  // Length 0: no address asked; the field keeps what the request held.
  int second = dial();
  reply = Reply(Call(call::kAccept, NameRequest(listening, 0, 0xEE)));
  ASSERT_EQ(reply.size(), address::kSize);
  EXPECT_GT(U32At(reply, address::kSocket), 0u);
  EXPECT_EQ(BytesAt(reply, address::kAddress, address::kAddressSize),
            std::vector<uint8_t>(address::kAddressSize, 0xEE));
  EXPECT_EQ(U32At(reply, address::kAddressLength), 0u);
  close(first);
  close(second);
}

TEST_F(SocketCallTest, EchoOfOneMebibyteInPiecesOf4096) {
  EchoServer echo(SOCK_STREAM);
  uint32_t s = NewSocket();
  ASSERT_EQ(Call(call::kConnect, AddressRequest(s, WinsockAddress(echo.port()))), 0);
  std::string piece(call::kMaxReceive, '\0');
  for (int round = 0; round < 256; ++round) {
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(round * 31 + i * 7);
    ASSERT_EQ(SendText(s, piece), static_cast<int32_t>(piece.size()));
    std::string back;
    while (back.size() < piece.size()) {
      std::optional<std::string> got = Receive(s, static_cast<int32_t>(piece.size() - back.size()));
      ASSERT_TRUE(got.has_value() && !got->empty()) << "round " << round;
      back += *got;
    }
    ASSERT_EQ(back, piece) << "round " << round;
  }
  EXPECT_EQ(Call(call::kCloseSocket, Fields({s})), 0);
}

TEST_F(SocketCallTest, ReceiveLengthsAndTheEndOfAConnection) {
  Listener listener;
  int peer = -1;
  uint32_t s = Connected(listener, peer);
  std::string data(10000, 'x');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(send(peer, data.data(), data.size(), 0), 10000);
  // Wait until all of it is in (FIONREAD through the stack is not sent back,
  // so ask select with a read set).
  ASSERT_NE(Call(call::kSelect, SelectOne(0, s, 5)), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  // Asking for nothing gets nothing and takes nothing.
  EXPECT_EQ(Call(call::kRecv, Fields({s, 0, 0})), 0);
  // A negative length is refused before anything is taken.
  EXPECT_EQ(Call(call::kRecv, Fields({s, 0xFFFFFFFF, 0})), -1);
  EXPECT_EQ(LastError(), WSAEINVAL);
  EXPECT_EQ(Call(call::kRecvFrom, Fields({s, 0x80000000, 0, 16})), -1);
  EXPECT_EQ(LastError(), WSAEINVAL);
  // 10000 asked: at most 4096 per call, the reply block 4 + n.
  std::string back;
  while (back.size() < data.size()) {
    std::optional<std::string> got = Receive(s, 10000);
    ASSERT_TRUE(got.has_value() && !got->empty());
    EXPECT_LE(got->size(), call::kMaxReceive);
    if (back.empty()) {
      EXPECT_EQ(got->size(), call::kMaxReceive);
    }
    back += *got;
  }
  EXPECT_EQ(back, data);

  // The peer closes: recv and recvfrom give 0 and no handle.
  close(peer);
  EXPECT_EQ(Call(call::kRecv, Fields({s, 100, 0})), 0);
  EXPECT_EQ(Call(call::kRecvFrom, Fields({s, 100, 0, 16})), 0);
}

TEST_F(SocketCallTest, UdpEchoWithTheSourceAddress) {
  EchoServer echo(SOCK_DGRAM);
  uint32_t s = NewSocket(2);
  std::string text = "datagram through the relay";
  namespace to = call::sendto;
  Block sendto(to::kData + text.size());
  sendto.U32(to::kSocket, s)
      .U32(to::kLength, static_cast<uint32_t>(text.size()))
      .Bytes(to::kAddress, WinsockAddress(echo.port()))
      .U32(to::kAddressLength, to::kAddressSize)
      .Bytes(to::kData, text.data(), text.size());
  EXPECT_EQ(Call(call::kSendTo, sendto), static_cast<int32_t>(text.size()));
  // Room 16 in a field whose high bits are set: they stay.
  namespace from = call::recvfrom;
  std::vector<uint8_t> reply = Reply(Call(call::kRecvFrom, Fields({s, 4096, 0, 0x55AA0010})));
  ASSERT_EQ(reply.size(), from::kReplyData + text.size());
  EXPECT_EQ(U32At(reply, from::kReplyCount), text.size());
  EXPECT_EQ(U16At(reply, from::kReplyAddress), 2);
  EXPECT_EQ(PortOf(reply, from::kReplyAddress), echo.port());
  EXPECT_EQ(U32At(reply, from::kReplyAddress + 4), htonl(INADDR_LOOPBACK));
  EXPECT_EQ(U32At(reply, from::kReplyAddressLength), 0x55AA0010u);
  EXPECT_EQ(std::string(reply.begin() + from::kReplyData, reply.end()), text);

  // A datagram longer than the buffer: the stack's WSAEMSGSIZE.
  EXPECT_EQ(Call(call::kSendTo, sendto), static_cast<int32_t>(text.size()));
  ASSERT_NE(Call(call::kSelect, SelectOne(0, s, 5)), 0);
  EXPECT_EQ(Call(call::kRecvFrom, Fields({s, 4, 0, 16})), -1);
  EXPECT_EQ(LastError(), WSAEMSGSIZE);
}

TEST_F(SocketCallTest, NamesKeepOrSetTheLengthFieldsHighBits) {
  Listener listener;
  int peer = -1;
  uint32_t s = Connected(listener, peer);
  sockaddr_in relayEnd{};  // the relay socket's own address, as the peer sees it
  socklen_t size = sizeof relayEnd;
  getpeername(peer, reinterpret_cast<sockaddr*>(&relayEnd), &size);
  // getpeername updates the low 16 bits only.
  std::vector<uint8_t> reply = Reply(Call(call::kGetPeerName, NameRequest(s, 0xABCD0020)));
  EXPECT_EQ(PortOf(reply, address::kAddress), listener.port());
  EXPECT_EQ(U32At(reply, address::kAddressLength), 0xABCD0010u);
  // getsockname sets the whole field, sign-extended.
  reply = Reply(Call(call::kGetSockName, NameRequest(s, 0xABCD0020)));
  EXPECT_EQ(PortOf(reply, address::kAddress), ntohs(relayEnd.sin_port));
  EXPECT_EQ(U32At(reply, address::kAddressLength), 16u);
  // Room for less than a sockaddr: the stack's WSAEFAULT.
  EXPECT_EQ(Call(call::kGetPeerName, NameRequest(s, 8)), -1);
  EXPECT_EQ(LastError(), WSAEFAULT);
  close(peer);
}

TEST_F(SocketCallTest, IntegerAndLingerOptions) {
  uint32_t s = NewSocket();
  // SO_RCVBUF set with length 4 and read with length 4: the value in the
  // first two bytes, bytes 2 and 3 as the request had them.
  namespace got = call::getsockopt;
  EXPECT_EQ(Call(call::kSetSockOpt, SetOption(s, kSoRcvBuf, 8192, 4)), 0);
  std::vector<uint8_t> reply =
      Reply(Call(call::kGetSockOpt, GetOption(s, kSoRcvBuf, 4).U32(got::kValue, 0xCDAB0000)));
  ASSERT_EQ(reply.size(), got::kSize);
  EXPECT_EQ(U32At(reply, got::kLength), 4u);
  EXPECT_GE(U16At(reply, got::kValue), 8192);  // the host may keep more than asked
  EXPECT_LE(U16At(reply, got::kValue), 0x7FFF);
  EXPECT_EQ(U16At(reply, got::kValue + 2), 0xCDAB);

  // SO_LINGER set with (1, 30) in two 32-bit values, length 8.
  EXPECT_EQ(Call(call::kSetSockOpt, SetLinger(s, 1, 30)), 0);
  // Read back with length 8: two 32-bit values.
  Block getLinger = GetOption(s, kSoLinger, 8, 0x77);
  reply = Reply(Call(call::kGetSockOpt, getLinger));
  EXPECT_EQ(U32At(reply, got::kValue), 1u);
  EXPECT_EQ(U32At(reply, got::kValue + call::linger_value::kSeconds), 30u);
  EXPECT_EQ(U32At(reply, got::kLength), 8u);
  // Read with length 4: the stack answers its 16-bit pair in 4 bytes, and
  // that is widened all the same.
  getLinger.U32(got::kLength, 4).U32(got::kValue + call::linger_value::kSeconds, 0x77777777);
  reply = Reply(Call(call::kGetSockOpt, getLinger));
  EXPECT_EQ(U32At(reply, got::kLength), 8u);
  EXPECT_EQ(U32At(reply, got::kValue), 1u);
  EXPECT_EQ(U32At(reply, got::kValue + call::linger_value::kSeconds), 30u);
  // A linger of more than 32767 seconds comes back sign-extended from the
  // stack's 16 bits, as the 16-bit pair holds it.
  EXPECT_EQ(Call(call::kSetSockOpt, SetLinger(s, 1, 40000)), 0);
  getLinger.U32(got::kLength, 8);
  reply = Reply(Call(call::kGetSockOpt, getLinger));
  EXPECT_EQ(U32At(reply, got::kValue + call::linger_value::kSeconds), static_cast<uint32_t>(static_cast<int16_t>(40000)));
  // SO_TYPE answers with the socket type.
  reply = Reply(Call(call::kGetSockOpt, GetOption(s, kSoType, 4)));
  EXPECT_EQ(U16At(reply, got::kValue), 1);
  // A room above the 128-byte value field is cut to it, and still works.
  reply = Reply(Call(call::kGetSockOpt, GetOption(s, kSoType, 0x7000)));
  EXPECT_EQ(U32At(reply, got::kLength), 4u);
}

TEST_F(SocketCallTest, OptionFailuresAndWSAENOPROTOOPT) {
  struct Case {
    const char* what;
    uint32_t option;
    int32_t error;  // what call 40 reports
  };
  // On a socket number that is no socket the stack says WSAENOTSOCK; the
  // options of the table are reported as WSAENOPROTOOPT instead.
  const Case cases[] = {
      {"SO_TYPE", kSoType, WSAENOPROTOOPT},
      {"SO_ERROR", 0x1007, WSAENOPROTOOPT},
      {"SO_DEBUG / TCP_NODELAY", 0x0001, WSAENOPROTOOPT},
      {"SO_RCVTIMEO", 0x1006, WSAENOPROTOOPT},
      {"SO_TYPE, high bits set", 0xFFFF1008, WSAENOPROTOOPT},
      {"SO_KEEPALIVE", kSoKeepAlive, WSAENOTSOCK},
      {"SO_RCVBUF", kSoRcvBuf, WSAENOTSOCK},
      {"SO_LINGER", kSoLinger, WSAENOTSOCK},
  };
  const uint32_t noSocket = 0xFFFE;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Call(call::kGetSockOpt, GetOption(noSocket, c.option, 4)), -1);
    EXPECT_EQ(LastError(), c.error);
    EXPECT_EQ(Call(call::kSetSockOpt, SetOption(noSocket, c.option, 1, 4)), -1);
    EXPECT_EQ(LastError(), c.error);
  }
  // On a real socket: SO_TYPE cannot be set (the stack's own WSAENOPROTOOPT),
  // SO_KEEPALIVE can.
  uint32_t s = NewSocket();
  EXPECT_EQ(Call(call::kSetSockOpt, SetOption(s, kSoType, 2, 4)), -1);
  EXPECT_EQ(LastError(), WSAENOPROTOOPT);
  EXPECT_EQ(Call(call::kSetSockOpt, SetOption(s, kSoKeepAlive, 1, 4)), 0);
  std::vector<uint8_t> reply = Reply(Call(call::kGetSockOpt, GetOption(s, kSoKeepAlive, 4)));
  EXPECT_EQ(U16At(reply, call::getsockopt::kValue), 1);
  // A length below the stack's int: its WSAEFAULT.
  EXPECT_EQ(Call(call::kSetSockOpt, SetOption(s, kSoKeepAlive, 1, 1)), -1);
  EXPECT_EQ(LastError(), WSAEFAULT);
}

TEST_F(SocketCallTest, IoctlAndNonBlockingReceive) {
  Listener listener;
  int peer = -1;
  uint32_t s = Connected(listener, peer);
  // FIONREAD succeeds with 0; its count does not come back.
  EXPECT_EQ(Call(call::kIoctlSocket, Fields({s, kFionread, 0})), 0);
  EXPECT_EQ(Call(call::kIoctlSocket, Fields({s, 0x12345678, 0})), -1);
  EXPECT_EQ(LastError(), WSAEINVAL);
  // Non-blocking: a recv with nothing there fails at once.
  EXPECT_EQ(Call(call::kIoctlSocket, Fields({s, kFionbio, 1})), 0);
  EXPECT_EQ(Call(call::kRecv, Fields({s, 100, 0})), -1);
  EXPECT_EQ(LastError(), WSAEWOULDBLOCK);
  ASSERT_EQ(send(peer, "ok", 2, 0), 2);
  std::optional<std::string> got;
  for (int i = 0; i < 500 && !(got = Receive(s, 100)).has_value(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(got.value_or("?"), "ok");
  close(peer);
}

TEST_F(SocketCallTest, ShutdownAndListenErrors) {
  Listener listener;
  int peer = -1;
  uint32_t s = Connected(listener, peer);
  EXPECT_EQ(Call(call::kShutdown, Fields({s, 1})), 0);
  char byte;
  EXPECT_EQ(recv(peer, &byte, 1, 0), 0);  // the peer sees the end
  EXPECT_EQ(Call(call::kShutdown, Fields({s, 7})), -1);
  EXPECT_EQ(LastError(), WSAEINVAL);
  // listen on a socket that is not bound: the stack's WSAEINVAL.
  EXPECT_EQ(Call(call::kListen, Fields({NewSocket(), 5})), -1);
  EXPECT_EQ(LastError(), WSAEINVAL);
  close(peer);
}

TEST_F(SocketCallTest, CloseWithALingerTimeOutDoesNotHoldTheServer) {
  Listener listener;
  int peer = -1;
  uint32_t s = Connected(listener, peer);
  // Fill the connection while the peer does not read.
  ASSERT_EQ(Call(call::kIoctlSocket, Fields({s, kFionbio, 1})), 0);
  std::string piece(call::kMaxReceive, 'q');
  size_t sent = 0;
  for (int i = 0; i < 10000; ++i) {
    int32_t n = SendText(s, piece);
    if (n < 0) break;
    sent += static_cast<size_t>(n);
  }
  ASSERT_EQ(LastError(), WSAEWOULDBLOCK);
  ASSERT_EQ(Call(call::kSetSockOpt, SetLinger(s, 1, 60)), 0);
  // The close comes back at once (a host close would wait up to 60 s for
  // the peer) on a connection of its own, and the server goes on serving.
  ferry::Connection other = relay_->OpenConnection();
  uint16_t hwnd = server_->hwnd();
  std::future<int32_t> closed = std::async(std::launch::async, [&other, hwnd, s] {
    return RelayTest::Call(other, hwnd, call::kCloseSocket, Fields({s}));
  });
  ASSERT_EQ(closed.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(closed.get(), 0);
  EXPECT_EQ(relay_->Call(call::kWSAIsBlocking), 0);
  // Nothing is lost: the peer reads all of it, then the end.
  std::string all(sent, '\0');
  EXPECT_TRUE(ReadExactly(peer, all.data(), all.size()));
  EXPECT_EQ(all, std::string(sent, 'q'));
  char byte;
  EXPECT_EQ(recv(peer, &byte, 1, 0), 0);
  close(peer);
}

TEST_F(SocketCallTest, CloseCancelsABlockingReceiveOfAnotherThread) {
  Listener listener;
  int peer = -1;
  uint32_t s = Connected(listener, peer);
  std::future<int32_t> blocked = BlockingReceive(s);
  ASSERT_NE(relay_->Call(call::kWSAIsBlocking), 0);
  // A send on the same socket goes through while the recv waits.
  EXPECT_EQ(SendText(s, "while blocked"), 13);
  char text[13];
  ASSERT_TRUE(ReadExactly(peer, text, sizeof text));
  EXPECT_EQ(std::string(text, sizeof text), "while blocked");
  // A second blocking call is refused.
  EXPECT_EQ(Call(call::kRecv, Fields({s, 100, 0})), -1);
  EXPECT_EQ(LastError(), WSAEINPROGRESS);
  // closesocket cancels the recv first, then closes.
  EXPECT_EQ(Call(call::kCloseSocket, Fields({s})), 0);
  EXPECT_EQ(blocked.get(), -1);
  EXPECT_EQ(LastError(), WSAEINTR);
  EXPECT_EQ(relay_->Call(call::kWSAIsBlocking), 0);
  EXPECT_EQ(recv(peer, text, 1, 0), 0);  // and the connection is closed
  EXPECT_EQ(SendText(s, "gone"), -1);
  EXPECT_EQ(LastError(), WSAENOTSOCK);
  close(peer);
  EXPECT_TRUE(server_->Running());
}

TEST_F(SocketCallTest, ShutdownCancelsABlockingReceive) {
  Listener listener;
  int peer = -1;
  uint32_t s = Connected(listener, peer);
  std::future<int32_t> blocked = BlockingReceive(s);
  ASSERT_NE(relay_->Call(call::kWSAIsBlocking), 0);
  EXPECT_EQ(Call(call::kShutdown, Fields({s, 1})), 0);
  EXPECT_EQ(blocked.get(), -1);
  EXPECT_EQ(LastError(), WSAEINTR);
  // The socket is still open: data still comes.
  ASSERT_EQ(send(peer, "late", 4, 0), 4);
  EXPECT_EQ(Receive(s, 100).value_or("?"), "late");
  close(peer);
}

TEST_F(SocketCallTest, AsyncSelectPostsReadAndCloseToTheClientsWindow) {
  ferry::Window window = ferry::Window::Open();
  Listener listener;
  int peer = -1;
  uint32_t s = Connected(listener, peer);
  constexpr uint16_t kMessage = 0x0401;
  constexpr uint32_t kRead = 0x01;
  constexpr uint32_t kClose = 0x20;
  ASSERT_EQ(Call(call::kWSAAsyncSelect, Fields({s, window.hwnd(), kMessage, kRead | kClose})), 0);
  ferry::Window::Message message;
  // Nothing yet to read: no message.
  EXPECT_FALSE(window.Next(message, 100));

  ASSERT_EQ(send(peer, "one", 3, 0), 3);
  ASSERT_TRUE(window.Next(message, 5000));
  EXPECT_EQ(message.message, kMessage);
  EXPECT_EQ(message.wParam, s);
  EXPECT_EQ(message.lParam, kRead);  // event FD_READ, error 0
  // More data before the recv: FD_READ is not posted again until recv.
  ASSERT_EQ(send(peer, "two", 3, 0), 3);
  EXPECT_FALSE(window.Next(message, 150));
  // The socket is non-blocking now; recv takes part, FD_READ comes again.
  EXPECT_EQ(Receive(s, 2).value_or("?"), "on");
  ASSERT_TRUE(window.Next(message, 5000));
  EXPECT_EQ(message.lParam, kRead);
  EXPECT_EQ(Receive(s, 100).value_or("?"), "etwo");
  // The peer closes: FD_CLOSE, once, with no error.
  close(peer);
  ASSERT_TRUE(window.Next(message, 5000));
  EXPECT_EQ(message.wParam, s);
  EXPECT_EQ(message.lParam, kClose);
  EXPECT_EQ(Receive(s, 100).value_or("?"), "");
  EXPECT_FALSE(window.Next(message, 150));
  // The events go to a window that exists.
  EXPECT_EQ(Call(call::kWSAAsyncSelect, Fields({s, 0x7777, kMessage, kRead})), -1);
  EXPECT_EQ(LastError(), WSAEINVAL);
  // While registered the socket cannot be made blocking.
  EXPECT_EQ(Call(call::kIoctlSocket, Fields({s, kFionbio, 0})), -1);
  EXPECT_EQ(LastError(), WSAEINVAL);
  EXPECT_EQ(Call(call::kCloseSocket, Fields({s})), 0);
}

TEST_F(SocketCallTest, OutOfBandData) {
  ferry::Window window = ferry::Window::Open();
  Listener listener;
  int peer = -1;
  uint32_t s = Connected(listener, peer);
  constexpr uint16_t kMessage = 0x0403;
  constexpr uint32_t kOutOfBand = 0x04;
  ASSERT_EQ(Call(call::kWSAAsyncSelect, Fields({s, window.hwnd(), kMessage, kOutOfBand})), 0);
  ASSERT_EQ(send(peer, "!", 1, MSG_OOB), 1);
  ferry::Window::Message message;
  ASSERT_TRUE(window.Next(message, 5000));
  EXPECT_EQ(message.wParam, s);
  EXPECT_EQ(message.lParam, kOutOfBand);
  // select's exception set shows it, and recv with MSG_OOB takes it.
  constexpr uint32_t kExceptionSet = 2;
  std::vector<uint8_t> reply = Reply(Call(call::kSelect, SelectOne(kExceptionSet, s, 5)));
  EXPECT_EQ(U32At(reply, call::select::SetOffset(kExceptionSet)), 1u);
  EXPECT_EQ(Receive(s, 1, 1).value_or("?"), "!");
  close(peer);
}

TEST_F(SocketCallTest, AsyncSelectAcceptConnectAndWrite) {
  ferry::Window window = ferry::Window::Open();
  constexpr uint16_t kMessage = 0x0402;
  constexpr uint32_t kWrite = 0x02;
  constexpr uint32_t kAcceptEvent = 0x08;
  constexpr uint32_t kConnectEvent = 0x10;
  // A listening socket: FD_ACCEPT when a connection waits.
  uint32_t listening = NewSocket();
  ASSERT_EQ(Call(call::kBind, AddressRequest(listening, WinsockAddress(0))), 0);
  uint16_t port = PortOf(Reply(Call(call::kGetSockName, NameRequest(listening))), address::kAddress);
  ASSERT_EQ(Call(call::kListen, Fields({listening, 5})), 0);
  ASSERT_EQ(Call(call::kWSAAsyncSelect, Fields({listening, window.hwnd(), kMessage, kAcceptEvent | kWrite})), 0);
  // A relay socket connects to it, non-blocking: FD_CONNECT, then FD_WRITE.
  uint32_t client = NewSocket();
  ASSERT_EQ(Call(call::kWSAAsyncSelect, Fields({client, window.hwnd(), kMessage, kConnectEvent | kWrite})), 0);
  int32_t connected = Call(call::kConnect, AddressRequest(client, WinsockAddress(port)));
  if (connected != 0) {
    EXPECT_EQ(LastError(), WSAEWOULDBLOCK);
  }
  std::vector<std::pair<uint16_t, uint32_t>> seen;
  ferry::Window::Message message;
  while (seen.size() < 3 && window.Next(message, 5000)) seen.emplace_back(message.wParam, message.lParam);
  ASSERT_EQ(seen.size(), 3u);
  // FD_ACCEPT for the listener; FD_CONNECT before FD_WRITE for the client.
  std::vector<std::pair<uint16_t, uint32_t>> clientEvents;
  for (auto& event : seen) {
    if (event.first == listening) {
      EXPECT_EQ(event.second, kAcceptEvent);
    } else {
      EXPECT_EQ(event.first, client);
      clientEvents.push_back(event);
    }
  }
  ASSERT_EQ(clientEvents.size(), 2u);
  EXPECT_EQ(clientEvents[0].second, kConnectEvent);
  EXPECT_EQ(clientEvents[1].second, kWrite);
  // The accepted socket takes the listener's registration: FD_WRITE at once.
  std::vector<uint8_t> reply = Reply(Call(call::kAccept, NameRequest(listening)));
  uint32_t accepted = U32At(reply, address::kSocket);
  ASSERT_TRUE(window.Next(message, 5000));
  EXPECT_EQ(message.wParam, accepted);
  EXPECT_EQ(message.lParam, kWrite);

  // A connect that is refused: FD_CONNECT with the error in the high word.
  uint16_t closedPort = 0;
  close(LoopbackSocket(SOCK_STREAM, closedPort));
  uint32_t refused = NewSocket();
  ASSERT_EQ(Call(call::kWSAAsyncSelect, Fields({refused, window.hwnd(), kMessage, kConnectEvent})), 0);
  EXPECT_EQ(Call(call::kConnect, AddressRequest(refused, WinsockAddress(closedPort))), -1);
  int32_t error = LastError();
  if (error == WSAEWOULDBLOCK) {
    ASSERT_TRUE(window.Next(message, 5000));
    EXPECT_EQ(message.wParam, refused);
    EXPECT_EQ(message.lParam, (static_cast<uint32_t>(WSAECONNREFUSED) << 16) | kConnectEvent);
  } else {
    EXPECT_EQ(error, WSAECONNREFUSED);
  }
}

}  // namespace
}  // namespace tcpferry_test
