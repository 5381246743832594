// Messages whose lParam or wParam would be a pointer, arriving from a client:
// whatever number the frame carries, the server must not read or write at
// it. A SEND of one is answered 0, a POST of one is dropped, and a
// WSAAsyncSelect notice a client steered at the server's own window with
// such a message number is not delivered. The window's title shows that
// nothing was taken as text; the server goes on serving and ends cleanly
// (under ASan a bad access aborts it instead).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "tcpferry/platform/host/frames.h"
#include "tests/tcpferry/loopback.h"
#include "tests/tcpferry/relay_fixture.h"

namespace tcpferry_test {
namespace {

constexpr uint16_t kWmSetText = 0x000C;
constexpr uint16_t kWmGetText = 0x000D;
constexpr uint16_t kWmGetTextLength = 0x000E;
constexpr uint32_t kTitleLength = 16;  // "\r\nVersion 2.01\r\n"

struct PointerMessage {
  const char* name;
  uint16_t message;
};

const PointerMessage kPointerMessages[] = {
    {"WM_CREATE", 0x0001},       {"WM_SETTEXT", kWmSetText},       {"WM_GETTEXT", kWmGetText},
    {"WM_WININICHANGE", 0x001A}, {"WM_DEVMODECHANGE", 0x001B},     {"WM_GETMINMAXINFO", 0x0024},
    {"WM_DRAWITEM", 0x002B},     {"WM_MEASUREITEM", 0x002C},       {"WM_DELETEITEM", 0x002D},
    {"WM_COMPAREITEM", 0x0039},  {"WM_WINDOWPOSCHANGING", 0x0046}, {"WM_WINDOWPOSCHANGED", 0x0047},
    {"WM_NCCREATE", 0x0081},     {"WM_NCCALCSIZE", 0x0083},        {"WM_GETDLGCODE", 0x0087},
    {"WM_MDICREATE", 0x0220},    {"WM_ASKCBFORMATNAME", 0x030C},
};

// Addresses a client might try: unmapped, null page, kernel half, and one
// byte below the top.
const uint32_t kAddresses[] = {0x12345678, 0x00000010, 0x80000000, 0xFFFFFFFF};

using PointerMessageTest = RelayTest;
using AsyncPointerMessageTest = SocketTest;

TEST_F(PointerMessageTest, SentAndPostedPointerMessagesAreRefused) {
  ferry::ServerProcess& server = Start({"DDE"});
  ferry::Relay relay = ferry::Relay::Attach(server.service());
  ferry::Connection connection = server.Connect();
  const uint16_t hwnd = server.hwnd();
  const uint8_t version[4] = {1, 1, 0, 0};
  ASSERT_EQ(relay.Call(call::kWSAStartup, version, sizeof version), 0);
  for (const PointerMessage& m : kPointerMessages) {
    SCOPED_TRACE(m.name);
    for (uint32_t address : kAddresses) {
      // wParam as a room size for the messages that take one (WM_GETTEXT).
      EXPECT_EQ(connection.Send(hwnd, m.message, 0xFFFF, address), 0u);
      connection.Post(hwnd, m.message, 0xFFFF, address);
    }
  }
  // WM_COPYDATA cannot be posted: its data travels only in a SEND frame.
  // (A posted WSACleanup would end the server.)
  connection.Write(host::CopyDataFrame(host::kFramePost, hwnd, call::kWSAStartup, 0, version, 4));
  connection.Write(host::CopyDataFrame(host::kFramePost, hwnd, call::kWSACleanup, 0, nullptr, 0));
  // The posts have been taken off the queue by now: a SEND after them on
  // the same connection is read only once they are dispatched.
  EXPECT_EQ(connection.Send(hwnd, kWmGetTextLength, 0, 0), kTitleLength);
  ExpectServing(server);
  EXPECT_EQ(connection.Send(hwnd, kWmGetTextLength, 0, 0), kTitleLength);
  relay.Close();
  ExpectEnds(server);
}

TEST_F(PointerMessageTest, PointerMessagesOfBadLengthsCloseOnlyTheirConnection) {
  // The same messages in frames whose lengths do not add up: the
  // connection is closed unanswered, nothing is delivered.
  ferry::ServerProcess& server = Start({"DDE"});
  ferry::Relay relay = ferry::Relay::Attach(server.service());
  const uint8_t lo = static_cast<uint8_t>(server.hwnd());
  const uint8_t hi = static_cast<uint8_t>(server.hwnd() >> 8);
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
  };
  const Case cases[] = {
      {"WM_SETTEXT with a 2-byte lParam", {8, 0, 0, 0, 1, 0, lo, hi, 0x0C, 0, 0, 0}},
      {"WM_GETTEXT with a trailing byte",
       {13, 0, 0, 0, 1, 0, lo, hi, 0x0D, 0, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12, 0}},
      {"posted WM_SETTEXT cut short", {9, 0, 0, 0, 2, 0, lo, hi, 0x0C, 0, 0, 0, 0x78}},
      {"WM_COPYDATA whose cbData runs past the frame",
       {20, 0, 0, 0, 1, 0, lo, hi, 0x4A, 0, 44, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 0, 0}},
      {"posted WM_COPYDATA without its data",
       {12, 0, 0, 0, 2, 0, lo, hi, 0x4A, 0, 45, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ferry::Connection bad = server.Connect();
    bad.Write(c.frame);
    std::vector<uint8_t> reply;
    EXPECT_FALSE(bad.ReadReply(reply));
    ExpectServing(server);
  }
  ferry::Connection connection = server.Connect();
  EXPECT_EQ(connection.Send(server.hwnd(), kWmGetTextLength, 0, 0), kTitleLength);
  relay.Close();
  ExpectEnds(server);
}

TEST_F(PointerMessageTest, MessagesWithoutPointersStillReachTheWindow) {
  // The refusal is by message: WM_GETTEXTLENGTH answers, WM_USER messages go
  // to the window procedure (which passes them on: 0), and WM_CLOSE, posted,
  // still ends the server.
  ferry::ServerProcess& server = Start({});
  ferry::Connection connection = server.Connect();
  EXPECT_EQ(connection.Send(server.hwnd(), kWmGetTextLength, 0, 0x12345678), kTitleLength);
  EXPECT_EQ(connection.Send(server.hwnd(), kWmUser + 5, 0xFFFF, 0x12345678), 0u);
  connection.Post(server.hwnd(), kWmClose, 0, 0x12345678);
  ExpectEnds(server);
}

TEST_F(AsyncPointerMessageTest, NoticesWithPointerMessageNumbersAreNotDelivered) {
  // A client asks for FD_READ notices to the server's own window as
  // WM_SETTEXT and WM_GETTEXT: the lParam would be the event word (1).
  Listener listener;
  int peerSet = -1;
  int peerGet = -1;
  uint32_t forSet = Connected(listener, peerSet);
  uint32_t forGet = Connected(listener, peerGet);
  const uint16_t hwnd = server_->hwnd();
  ASSERT_EQ(Call(call::kWSAAsyncSelect, Fields({forSet, hwnd, kWmSetText, 0x01})), 0);
  ASSERT_EQ(Call(call::kWSAAsyncSelect, Fields({forGet, hwnd, kWmGetText, 0x01})), 0);
  ASSERT_EQ(send(peerSet, "x", 1, 0), 1);
  ASSERT_EQ(send(peerGet, "y", 1, 0), 1);
  // The readiness is there: the notices would have been posted by now.
  EXPECT_EQ(Receive(forSet, 10).value_or("?"), "x");
  EXPECT_EQ(Receive(forGet, 10).value_or("?"), "y");
  usleep(200 * 1000);
  ferry::Connection connection = server_->Connect();
  EXPECT_EQ(connection.Send(hwnd, kWmGetTextLength, 0, 0), kTitleLength);
  ExpectServing(*server_);
  close(peerSet);
  close(peerGet);
}

}  // namespace
}  // namespace tcpferry_test
