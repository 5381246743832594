// The server's start-up, DDE service, start-up and error calls and stop
// conditions, on real server processes.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/tcpferry/relay_fixture.h"

namespace tcpferry_test {
namespace {

namespace fs = std::filesystem;

using ServerTest = RelayTest;

TEST_F(ServerTest, EmptyCommandLineHasNoServiceButTakesCalls) {
  ferry::ServerProcess& server = Start({});
  EXPECT_NE(server.hwnd(), 0);
  EXPECT_TRUE(server.service().empty());
  EXPECT_TRUE(fs::is_empty(folder_ + "/dde"));

  ferry::Connection connection = server.Connect();
  // Connections are refused whatever they name.
  EXPECT_EQ(connection.DdeConnect(std::string(ferry::kServicePrefix) + "1000", "WinSock"), 0u);
  EXPECT_EQ(connection.DdeConnect("anything", ""), 0u);
  std::vector<uint8_t> data;
  EXPECT_FALSE(connection.DdeRequest(1, "1", 0, data));

  EXPECT_EQ(Call(connection, server.hwnd(), call::kWSAStartup, Fields({0x0101})), 0);
  EXPECT_EQ(Call(connection, server.hwnd(), call::kWSASetLastError, Fields({10035})), 0);
  EXPECT_EQ(Call(connection, server.hwnd(), call::kWSAGetLastError), 10035);
  EXPECT_TRUE(server.Running());
}

TEST_F(ServerTest, ServiceNameCarriesTheWindowHandle) {
  struct Case {
    const char* first;
    uint16_t hwnd;
    const char* service;
  };
  const Case cases[] = {
      {"1A2C", 0x1A2C, "TCPFERRY.DLL-1A2C"},  // upper-case hex
      {"C4", 0x00C4, "TCPFERRY.DLL-C4"},      // no leading zeros
      {"1", 0x0001, "TCPFERRY.DLL-1"},
      {"FFFF", 0xFFFF, "TCPFERRY.DLL-FFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    // The command line's text does not matter, only that it is not empty.
    ferry::ServerProcess& server =
        Start({"-any", "words"}, {std::string("WIN16_FIRST_HWND=") + c.first});
    EXPECT_EQ(server.hwnd(), c.hwnd);
    EXPECT_EQ(server.service(), c.service);
    EXPECT_TRUE(fs::is_symlink(folder_ + "/dde/" + c.service));
    EXPECT_TRUE(fs::is_symlink(server.WindowPath()));
    ferry::Relay relay = ferry::Relay::Attach(c.service);
    EXPECT_NE(relay.conversation(), 0u);
    // Any topic is accepted, and the service name ignores case.
    ferry::Connection other = relay.OpenConnection();
    std::string lower = c.service;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(other.DdeConnect(lower, "another topic"), 0u);
    EXPECT_EQ(other.DdeConnect("OTHER.SERVICE", "WinSock"), 0u);
  }
}

TEST_F(ServerTest, ServersSideBySideGetTheirOwnHandles) {
  ferry::ServerProcess& first = Start({"DDE"}, {"WIN16_FIRST_HWND=1A2C"});
  ferry::ServerProcess& second = Start({"DDE"}, {"WIN16_FIRST_HWND=1A2C"});
  EXPECT_EQ(first.hwnd(), 0x1A2C);
  EXPECT_EQ(second.hwnd(), 0x1A2D);
  EXPECT_EQ(second.service(), "TCPFERRY.DLL-1A2D");
  // A handle left by a server that was killed is taken over.
  first.Kill();
  ferry::ServerProcess& third = Start({"DDE"}, {"WIN16_FIRST_HWND=1A2C"});
  EXPECT_EQ(third.hwnd(), 0x1A2C);
  ExpectServing(second);
  ExpectServing(third);
}

TEST_F(ServerTest, StartupAndErrorCalls) {
  ferry::ServerProcess& server = Start({"DDE"});
  ferry::Relay relay = ferry::Relay::Attach(server.service());
  EXPECT_EQ(relay.Call(call::kWSAIsBlocking), 0);
  EXPECT_EQ(relay.Call(call::kWSAStartup, Fields({0x0101}).data(), call::WSAStartup::kSize), 0);
  // Only the low 16 bits of the error code are used; the result is the
  // 16-bit value sign-extended.
  EXPECT_EQ(relay.Call(call::kWSASetLastError, Fields({0xABCD0000 | 10022}).data(), call::WSASetLastError::kSize), 0);
  EXPECT_EQ(relay.Call(call::kWSAGetLastError), 10022);
  EXPECT_EQ(relay.Call(call::kWSASetLastError, Fields({0x0000FFFF}).data(), call::WSASetLastError::kSize), 0);
  EXPECT_EQ(relay.Call(call::kWSAGetLastError), -1);
  // No blocking call to cancel.
  EXPECT_EQ(relay.Call(call::kWSACancelBlockingCall), -1);
  EXPECT_EQ(relay.Call(call::kWSAGetLastError), WSAEINVAL);
  EXPECT_EQ(relay.Call(call::kWSAIsBlocking), 0);
  EXPECT_TRUE(server.Running());
}

TEST_F(ServerTest, StartupVersionNegotiation) {
  struct Case {
    uint32_t version;  // low byte major, high byte minor
    int32_t result;
    bool ends;
  };
  const Case cases[] = {
      {0x0101, 0, false},                  // 1.1
      {0x0001, 0, false},                  // 1.0
      {0x0002, 0, false},                  // 2.0: the stack offers 1.1
      {0xFFFF0101, 0, false},              // high bits of the field are not used
      {0x0000, WSAVERNOTSUPPORTED, true},  // 0.0
      {0x0100, WSAVERNOTSUPPORTED, true},  // 0.1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ferry::ServerProcess& server = Start({"DDE"});
    ferry::Relay relay = ferry::Relay::Attach(server.service());
    EXPECT_EQ(relay.Call(call::kWSAStartup, Fields({c.version}).data(), call::WSAStartup::kSize), c.result);
    if (c.ends) {
      ExpectEnds(server);
    } else {
      EXPECT_EQ(relay.Call(call::kWSAGetLastError), 0);
      EXPECT_TRUE(server.Running());
      server.Kill();
    }
  }
}

TEST_F(ServerTest, CleanupEndsTheServer) {
  ferry::ServerProcess& server = Start({"DDE"});
  ferry::Relay relay = ferry::Relay::Attach(server.service());
  EXPECT_EQ(relay.Call(call::kWSAStartup, Fields({0x0101}).data(), call::WSAStartup::kSize), 0);
  EXPECT_EQ(relay.Call(call::kWSACleanup), 0);  // the result arrives, then the server ends
  ExpectEnds(server);
}

TEST_F(ServerTest, CleanupWithoutStartupFailsAndTheServerRuns) {
  ferry::ServerProcess& server = Start({"DDE"});
  ferry::Relay relay = ferry::Relay::Attach(server.service());
  EXPECT_EQ(relay.Call(call::kWSACleanup), -1);
  EXPECT_EQ(relay.Call(call::kWSAGetLastError), WSANOTINITIALISED);
  EXPECT_TRUE(server.Running());
}

TEST_F(ServerTest, EndOfAnyConversationEndsTheServer) {
  ferry::ServerProcess& server = Start({"DDE"});
  ferry::Relay first = ferry::Relay::Attach(server.service());
  ferry::Relay second = ferry::Relay::Attach(server.service());
  second.Close();
  ExpectEnds(server);
}

TEST_F(ServerTest, ClientThatGoesAwayEndsItsConversation) {
  ferry::ServerProcess& server = Start({"DDE"});
  {
    ferry::Relay relay = ferry::Relay::Attach(server.service());
    EXPECT_EQ(relay.Call(call::kWSAStartup, Fields({0x0101}).data(), call::WSAStartup::kSize), 0);
  }  // the connection closes with the conversation open
  ExpectEnds(server);
}

TEST_F(ServerTest, ConversationEndsOnlyOnItsOwnConnection) {
  ferry::ServerProcess& server = Start({"DDE"});
  ferry::Relay relay = ferry::Relay::Attach(server.service());
  ferry::Connection stranger = relay.OpenConnection();
  EXPECT_EQ(stranger.DdeDisconnect(relay.conversation()), 0u);
  std::vector<uint8_t> data;
  EXPECT_FALSE(stranger.DdeRequest(relay.conversation(), "1", 0, data));
  EXPECT_TRUE(server.Running());
}

TEST_F(ServerTest, WindowMessagesThatEndTheServer) {
  struct Case {
    uint16_t message;
    uint16_t wParam;
    bool post;
  };
  const Case cases[] = {
      {kWmClose, 0, false},      {kWmClose, 0, true},       {kWmDestroy, 0, false},
      {kWmDestroy, 0, true},     {kWmEndSession, 0, false},  // wParam 0: not really ending
      {kWmEndSession, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.message << (c.post ? " posted" : " sent"));
    ferry::ServerProcess& server = Start({});
    ferry::Connection connection = server.Connect();
    if (c.post) {
      connection.Post(server.hwnd(), c.message, c.wParam, 0);
    } else {
      EXPECT_EQ(connection.Send(server.hwnd(), c.message, c.wParam, 0), 0u);
    }
    ExpectEnds(server);
  }
}

TEST_F(ServerTest, OtherMessagesLeaveTheServerRunning) {
  ferry::ServerProcess& server = Start({});
  ferry::Connection connection = server.Connect();
  EXPECT_EQ(connection.Send(server.hwnd(), kWmUser, 1, 2), 0u);
  connection.Post(server.hwnd(), kWmUser + 1, 0, 0);
  // Messages to a window that does not exist go nowhere.
  EXPECT_EQ(connection.Send(static_cast<uint16_t>(server.hwnd() + 1), kWmClose, 0, 0), 0u);
  connection.Post(static_cast<uint16_t>(server.hwnd() + 1), kWmClose, 0, 0);
  ExpectServing(server);
  EXPECT_TRUE(server.Running());
}

TEST_F(ServerTest, CallsWithoutAHandlerFail) {
  ferry::ServerProcess& server = Start({});
  ferry::Connection connection = server.Connect();
  auto expectRefused = [&](uint16_t index, int32_t error) {
    SCOPED_TRACE(index);
    EXPECT_EQ(Call(connection, server.hwnd(), index, Fields({1, 2, 3, 4, 5, 6})), -1);
    EXPECT_EQ(Call(connection, server.hwnd(), call::kWSAGetLastError), error);
  };
  // Every call the table does not relay (byte order, addresses, the
  // asynchronous lookups, blocking hooks) is the client's own business.
  int notRelayed = 0;
  for (const call::Entry& entry : call::kTable) {
    if (entry.request != call::Request::kNotRelayed) continue;
    expectRefused(entry.index, WSAEOPNOTSUPP);
    ++notRelayed;
  }
  EXPECT_EQ(notRelayed, 15);
  // Past the table.
  expectRefused(call::kCount, WSAEINVAL);
  expectRefused(0xFFFF, WSAEINVAL);
  EXPECT_TRUE(server.Running());
}

TEST_F(ServerTest, ShortInPlaceRequestsFailWithEFAULT) {
  ferry::ServerProcess& server = Start({});
  ferry::Connection connection = server.Connect();
  // WSASetLastError reads its 4-byte field: 2 bytes are not enough.
  EXPECT_EQ(Call(connection, server.hwnd(), call::kWSASetLastError, {0x35, 0x27}), -1);
  EXPECT_EQ(Call(connection, server.hwnd(), call::kWSAGetLastError), WSAEFAULT);
  // A short WSAStartup never reaches WinSock: not started, and no stop.
  EXPECT_EQ(Call(connection, server.hwnd(), call::kWSAStartup, {0x01, 0x01, 0x00}), -1);
  EXPECT_EQ(Call(connection, server.hwnd(), call::kWSAGetLastError), WSAEFAULT);
  EXPECT_EQ(Call(connection, server.hwnd(), call::kWSAStartup, {}), -1);
  EXPECT_TRUE(server.Running());
  EXPECT_EQ(Call(connection, server.hwnd(), call::kWSACleanup), -1);
  EXPECT_EQ(Call(connection, server.hwnd(), call::kWSAGetLastError), WSANOTINITIALISED);
  // Calls that read nothing take an empty request.
  EXPECT_EQ(Call(connection, server.hwnd(), call::kWSAIsBlocking, {}), 0);
}

}  // namespace
}  // namespace tcpferry_test
