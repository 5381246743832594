// Reply blocks: DDE data handles fetched once through the server's
// XTYP_REQUEST, by item names in the spellings the parse accepts. The test
// build of the server echoes a request back as a reply block (its echo call).
#include <cstring>

#include "tests/tcpferry/relay_fixture.h"
#include "tests/tcpferry/testserver/test_calls.h"

namespace tcpferry_test {
namespace {

class ReplyTest : public RelayTest {
 protected:
  void SetUp() override {
    RelayTest::SetUp();
    server_ = &Start({"DDE"}, {}, kTestServer);
  }
  ferry::Relay Attach() { return ferry::Relay::Attach(server_->service()); }
  static uint32_t Echo(ferry::Relay& relay, const std::string& text) {
    return static_cast<uint32_t>(
        relay.Call(test_call::kEcho, text.data(), static_cast<uint32_t>(text.size())));
  }
  static std::string Fetched(ferry::Connection& connection, uint32_t conversation,
                             const std::string& item) {
    std::vector<uint8_t> data;
    if (!connection.DdeRequest(conversation, item, 1, data)) return "<none>";
    return std::string(data.begin(), data.end());
  }
  ferry::ServerProcess* server_ = nullptr;
};

TEST_F(ReplyTest, HandleIsFetchedOnceThenEmpty) {
  ferry::Relay relay = Attach();
  uint32_t handle = Echo(relay, "reply block");
  ASSERT_NE(handle, 0u);
  ASSERT_LE(handle, 0x7FFFFFFFu);
  auto first = relay.Fetch(handle);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::string(first->begin(), first->end()), "reply block");
  EXPECT_FALSE(relay.Fetch(handle).has_value());
  // Each call makes a handle of its own.
  uint32_t a = Echo(relay, "a");
  uint32_t b = Echo(relay, "b");
  EXPECT_NE(a, b);
  EXPECT_EQ(relay.Fetch(b).value(), std::vector<uint8_t>{'b'});
  EXPECT_EQ(relay.Fetch(a).value(), std::vector<uint8_t>{'a'});
}

TEST_F(ReplyTest, ItemNameSpellings) {
  ferry::Relay relay = Attach();
  ferry::Connection connection = relay.OpenConnection();
  uint32_t conversation = connection.DdeConnect(server_->service(), "any topic");
  ASSERT_NE(conversation, 0u);
  struct Case {
    const char* pattern;  // %X or %x of the handle
    bool fetches;
  };
  const Case cases[] = {
      {"%X", true},
      {"%x", true},                 // lower-case hex
      {"0x%X", true},               // 0x prefix
      {"0X%x", true},
      {"  \t+0x%x", true},          // white space and a plus sign
      {"%X zz", true},              // the number ends at the first non-digit
      {"%Xg1", true},
      {"00000000000000000000000000%X", true},   // 26 zeros + 8 digits: 34 characters
      {"0000000000000000000000000000000000%X", false},  // digits past character 39
      {"x%X", false},               // no number: handle 0
      {"0x", false},
      {"", false},
      {"-%X", false},               // the negated handle
      {"1%X", false},               // one more digit
  };
  for (const Case& c : cases) {
    uint32_t handle = Echo(relay, c.pattern);
    char item[64];
    std::snprintf(item, sizeof item, c.pattern, handle);
    SCOPED_TRACE(item);
    EXPECT_EQ(Fetched(connection, conversation, item), c.fetches ? c.pattern : "<none>");
  }
}

TEST_F(ReplyTest, ForeignHandlesYieldNothing) {
  ferry::Relay relay = Attach();
  // Numbers this server never made.
  for (uint32_t foreign : {0u, 1u, 0x12345678u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(foreign);
    EXPECT_FALSE(relay.Fetch(foreign).has_value());
  }
  // A handle made by another server is not this one's.
  ferry::ServerProcess& other = Start({"DDE"}, {}, kTestServer);
  ferry::Relay otherRelay = ferry::Relay::Attach(other.service());
  uint32_t handle = Echo(otherRelay, "theirs");
  EXPECT_FALSE(relay.Fetch(handle).has_value());
  EXPECT_EQ(otherRelay.Fetch(handle).value().size(), 6u);
}

TEST_F(ReplyTest, ItemNameOverflowClampsAndDoesNotWrap) {
  ferry::Relay relay = Attach();
  uint32_t handle = Echo(relay, "x");
  // The handle's digits behind a ninth digit overflow: the parse clamps to
  // 7FFFFFFFh instead of keeping the low 32 bits, which would be the handle.
  char item[32];
  std::snprintf(item, sizeof item, "1%08X", handle);
  std::vector<uint8_t> data;
  ferry::Connection connection = relay.OpenConnection();
  uint32_t conversation = connection.DdeConnect(server_->service(), "");
  EXPECT_FALSE(connection.DdeRequest(conversation, item, 0, data));
  EXPECT_TRUE(relay.Fetch(handle).has_value());
}

TEST_F(ReplyTest, LargeAndEmptyBlocks) {
  ferry::Relay relay = Attach();
  std::string big(60000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  uint32_t handle = Echo(relay, big);
  auto fetched = relay.Fetch(handle);
  ASSERT_TRUE(fetched.has_value());
  EXPECT_EQ(std::string(fetched->begin(), fetched->end()), big);
  uint32_t empty = Echo(relay, "");
  auto none = relay.Fetch(empty);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(ReplyTest, ServerWithoutServiceGivesNoReplies) {
  ferry::ServerProcess& plain = Start({}, {}, kTestServer);
  ferry::Connection connection = plain.Connect();
  EXPECT_EQ(connection.DdeConnect("TCPFERRY.DLL-1000", "WinSock"), 0u);
  // Handles are still made; only no conversation can fetch them.
  EXPECT_NE(Call(connection, plain.hwnd(), test_call::kEcho, {1, 2, 3}), 0);
}

}  // namespace
}  // namespace tcpferry_test
