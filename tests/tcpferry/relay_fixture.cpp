#include "tests/tcpferry/relay_fixture.h"

#include <stdlib.h>

#include <filesystem>

#include "tests/tcpferry/loopback.h"

namespace tcpferry_test {

// --- RelayTest ---

void RelayTest::SetUp() {
  char pattern[] = "/tmp/tcpferry-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  folder_ = pattern;
  setenv("TCPFERRY_RUNTIME", folder_.c_str(), 1);
  unsetenv("WIN16_FIRST_HWND");
}

void RelayTest::TearDown() {
  servers_.clear();  // kills whatever still runs
  std::error_code ignored;
  std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(folder_, ignored);
}

ferry::ServerProcess& RelayTest::Start(const std::vector<std::string>& words,
                                       const std::vector<std::string>& environment,
                                       const char* program) {
  ferry::ServerOptions options;
  options.program = program;
  options.environment = environment;
  servers_.push_back(ferry::ServerProcess::Start(words, options));
  return servers_.back();
}

int32_t RelayTest::Call(ferry::Connection& connection, uint16_t hwnd, uint16_t index,
                        const std::vector<uint8_t>& block) {
  return connection.CopyData(hwnd, index, block.data(), static_cast<uint32_t>(block.size()));
}

void RelayTest::ExpectEnds(ferry::ServerProcess& server) {
  EXPECT_EQ(server.Wait(10000), 0) << "the server did not end cleanly";
}

void RelayTest::ExpectServing(ferry::ServerProcess& server) {
  ferry::Connection probe = server.Connect();
  EXPECT_EQ(Call(probe, server.hwnd(), call::kWSASetLastError, Fields({4242})), 0);
  EXPECT_EQ(Call(probe, server.hwnd(), call::kWSAGetLastError), 4242);
}

// --- SocketTest ---

void SocketTest::SetUp() {
  RelayTest::SetUp();
  server_ = &Start({"DDE"});
  relay_.emplace(ferry::Relay::Attach(server_->service()));
  ASSERT_EQ(Call(call::kWSAStartup, Fields({0x0101})), 0);
}

void SocketTest::TearDown() {
  relay_.reset();
  RelayTest::TearDown();
}

int32_t SocketTest::Call(uint16_t index, const Block& block) { return Call(index, block.bytes()); }

int32_t SocketTest::Call(uint16_t index, const std::vector<uint8_t>& block) {
  return relay_->Call(index, block.data(), static_cast<uint32_t>(block.size()));
}

int32_t SocketTest::LastError() { return relay_->Call(call::kWSAGetLastError); }

std::vector<uint8_t> SocketTest::Reply(int32_t handle) {
  EXPECT_NE(handle, 0);
  EXPECT_NE(handle, -1);
  auto reply = relay_->Fetch(static_cast<uint32_t>(handle));
  EXPECT_TRUE(reply.has_value()) << "no reply block behind " << handle;
  return reply.value_or(std::vector<uint8_t>{});
}

uint32_t SocketTest::NewSocket(int type) {
  int32_t s = Call(call::kSocket, Fields({2, static_cast<uint32_t>(type), 0}));
  EXPECT_GT(s, 0) << "socket failed with " << LastError();
  return static_cast<uint32_t>(s);
}

uint32_t SocketTest::Connected(Listener& listener, int& peer) {
  uint32_t s = NewSocket();
  EXPECT_EQ(Call(call::kConnect, AddressRequest(s, WinsockAddress(listener.port()))), 0)
      << "connect failed with " << LastError();
  peer = listener.Accept();
  EXPECT_GE(peer, 0);
  return s;
}

std::optional<std::string> SocketTest::Receive(uint32_t socket, int32_t length, uint32_t flags) {
  namespace field = call::recv;
  int32_t result = Call(call::kRecv, Fields({socket, static_cast<uint32_t>(length), flags}));
  if (result == -1) return std::nullopt;
  if (result == 0) return std::string();
  std::vector<uint8_t> reply = Reply(result);
  if (reply.size() < field::kReplyData) return std::string();
  EXPECT_EQ(U32At(reply, field::kReplyCount), reply.size() - field::kReplyData);
  return std::string(reply.begin() + field::kReplyData, reply.end());
}

int32_t SocketTest::SendText(uint32_t socket, const std::string& text) {
  namespace field = call::send;
  Block send(field::kData + text.size());
  send.U32(field::kSocket, socket)
      .U32(field::kLength, static_cast<uint32_t>(text.size()))
      .Bytes(field::kData, text.data(), text.size());
  return Call(call::kSend, send);
}

}  // namespace tcpferry_test
