// The blocking machinery, through the test server's call 8, which waits for
// a datagram on a loopback UDP port as a blocking WinSock call: while it
// waits, other connections' calls and DDE requests are served nested, a
// second blocking call is refused, and a cancel or the server's stop ends it
// with WSAEINTR.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <thread>

#include "tests/tcpferry/loopback.h"
#include "tests/tcpferry/relay_fixture.h"
#include "tests/tcpferry/testserver/test_calls.h"

namespace tcpferry_test {
namespace {

// A UDP port on loopback that is free now.
uint16_t FreeUdpPort() {
  uint16_t port = 0;
  close(LoopbackSocket(SOCK_DGRAM, port));
  return port;
}

void SendDatagram(uint16_t port, const std::string& text) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address = LoopbackAddress(port);
  sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
  close(fd);
}

class BlockingTest : public RelayTest {
 protected:
  void SetUp() override {
    RelayTest::SetUp();
    server_ = &Start({"DDE"}, {}, kTestServer);
    relay_.emplace(ferry::Relay::Attach(server_->service()));
    ASSERT_EQ(relay_->Call(call::kWSAStartup, Fields({0x0101}).data(), call::WSAStartup::kSize), 0);
  }
  void TearDown() override {
    relay_.reset();
    RelayTest::TearDown();
  }

  // Starts call 8 on a connection of its own, in another thread, and
  // returns once the server reports the call as blocking.
  std::future<int32_t> StartBlockingCall(uint16_t port, uint32_t timeoutMs = 0xFFFFFFFF) {
    blocked_.emplace(relay_->OpenConnection());
    uint16_t hwnd = server_->hwnd();
    ferry::Connection* connection = &*blocked_;
    std::future<int32_t> result = std::async(std::launch::async, [=] {
      return Call(*connection, hwnd, test_call::kWaitForDatagram, Fields({port, timeoutMs}));
    });
    for (int i = 0; i < 5000 && relay_->Call(call::kWSAIsBlocking) == 0; ++i) {
      if (result.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready) break;
    }
    return result;
  }

  ferry::ServerProcess* server_ = nullptr;
  std::optional<ferry::Relay> relay_;
  std::optional<ferry::Connection> blocked_;
};

TEST_F(BlockingTest, CallsAreServedNestedWhileACallBlocks) {
  uint16_t port = FreeUdpPort();
  std::future<int32_t> blocked = StartBlockingCall(port);
  ASSERT_NE(relay_->Call(call::kWSAIsBlocking), 0);

  // A second blocking call is refused.
  EXPECT_EQ(relay_->Call(test_call::kWaitForDatagram, Fields({FreeUdpPort(), 0xFFFFFFFF}).data(),
                         test_call::kWaitSize),
            -1);
  EXPECT_EQ(relay_->Call(call::kWSAGetLastError), WSAEINPROGRESS);
  // Calls and DDE requests of other connections go through meanwhile.
  uint32_t handle = static_cast<uint32_t>(relay_->Call(test_call::kEcho, "nested", 6));
  auto reply = relay_->Fetch(handle);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(std::string(reply->begin(), reply->end()), "nested");
  ferry::Connection third = relay_->OpenConnection();
  EXPECT_EQ(third.Send(server_->hwnd(), kWmUser, 0, 0), 0u);
  EXPECT_EQ(Call(third, server_->hwnd(), call::kWSASetLastError, Fields({77})), 0);
  EXPECT_EQ(Call(third, server_->hwnd(), call::kWSAGetLastError), 77);
  // Cleaning up while a call blocks is refused.
  EXPECT_EQ(relay_->Call(call::kWSACleanup), -1);
  EXPECT_EQ(relay_->Call(call::kWSAGetLastError), WSAEINPROGRESS);

  SendDatagram(port, "four");
  EXPECT_EQ(blocked.get(), 4);
  EXPECT_EQ(relay_->Call(call::kWSAIsBlocking), 0);
  EXPECT_TRUE(server_->Running());
}

TEST_F(BlockingTest, CancelEndsTheCallWithEINTR) {
  std::future<int32_t> blocked = StartBlockingCall(FreeUdpPort());
  ASSERT_NE(relay_->Call(call::kWSAIsBlocking), 0);
  EXPECT_EQ(relay_->Call(call::kWSACancelBlockingCall), 0);
  EXPECT_EQ(blocked.get(), -1);
  EXPECT_EQ(relay_->Call(call::kWSAGetLastError), WSAEINTR);
  EXPECT_EQ(relay_->Call(call::kWSAIsBlocking), 0);
  // Nothing left to cancel; and a new blocking call works again.
  EXPECT_EQ(relay_->Call(call::kWSACancelBlockingCall), -1);
  EXPECT_EQ(relay_->Call(call::kWSAGetLastError), WSAEINVAL);
  EXPECT_EQ(relay_->Call(test_call::kWaitForDatagram, Fields({FreeUdpPort(), 20}).data(),
                         test_call::kWaitSize),
            0);
  EXPECT_TRUE(server_->Running());
}

TEST_F(BlockingTest, StoppingTheServerEndsABlockingCall) {
  struct Case {
    const char* what;
    void (*stop)(ferry::Relay& relay, uint16_t hwnd);
  };
  const Case cases[] = {
      {"conversation ends", [](ferry::Relay& relay, uint16_t) { relay.Close(); }},
      {"WM_CLOSE posted",
       [](ferry::Relay& relay, uint16_t hwnd) { relay.OpenConnection().Post(hwnd, kWmClose, 0, 0); }},
      {"WM_ENDSESSION sent",
       [](ferry::Relay& relay, uint16_t hwnd) {
         EXPECT_EQ(relay.OpenConnection().Send(hwnd, kWmEndSession, 0, 0), 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (server_ == nullptr) {
      server_ = &Start({"DDE"}, {}, kTestServer);
      relay_.emplace(ferry::Relay::Attach(server_->service()));
      ASSERT_EQ(relay_->Call(call::kWSAStartup, Fields({0x0101}).data(), call::WSAStartup::kSize), 0);
    }
    std::future<int32_t> blocked = StartBlockingCall(FreeUdpPort());
    ASSERT_NE(relay_->Call(call::kWSAIsBlocking), 0);
    c.stop(*relay_, server_->hwnd());
    EXPECT_EQ(blocked.get(), -1);
    ExpectEnds(*server_);
    server_ = nullptr;
  }
}

TEST_F(BlockingTest, TimeOutWithNothingReady) {
  EXPECT_EQ(relay_->Call(test_call::kWaitForDatagram, Fields({FreeUdpPort(), 0}).data(),
                         test_call::kWaitSize),
            0);
  EXPECT_EQ(relay_->Call(test_call::kWaitForDatagram, Fields({FreeUdpPort(), 30}).data(),
                         test_call::kWaitSize),
            0);
  EXPECT_EQ(relay_->Call(call::kWSAIsBlocking), 0);
}

}  // namespace
}  // namespace tcpferry_test
