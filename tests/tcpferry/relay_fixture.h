// The fixtures of the relay tests: a temporary runtime folder
// ($TCPFERRY_RUNTIME) for each test with the servers it starts (killed in
// teardown if still running), and a server with WinSock started for the
// tests of single calls. Also the Win16 messages the tests expect.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "client/ferry_client.h"
#include "tcpferry/winsock_errors.h"
#include "tests/tcpferry/blocks.h"

namespace tcpferry_test {

constexpr const char* kServer = TCPFERRY_PROGRAM_PATH;
constexpr const char* kTestServer = TCPFERRY_TESTSERVER_PATH;

// The WinSock error codes (WSAEINTR ...) the tests expect.
using namespace ::wsa;

// Win16 messages.
constexpr uint16_t kWmDestroy = 0x0002;
constexpr uint16_t kWmClose = 0x0010;
constexpr uint16_t kWmEndSession = 0x0016;
constexpr uint16_t kWmUser = 0x0400;

class Listener;

// For tests that start servers of their own (any program, any command line)
// and talk to them by frames or through the client library.
class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  ferry::ServerProcess& Start(const std::vector<std::string>& words,
                              const std::vector<std::string>& environment = {},
                              const char* program = kServer);
  // A call on a connection, with the request block.
  static int32_t Call(ferry::Connection& connection, uint16_t hwnd, uint16_t index,
                      const std::vector<uint8_t>& block = {});
  // The server ends with status 0 within a few seconds.
  static void ExpectEnds(ferry::ServerProcess& server);
  // The server still answers a call on a fresh connection.
  static void ExpectServing(ferry::ServerProcess& server);

  std::string folder_;
  std::list<ferry::ServerProcess> servers_;
};

// For tests of single calls block by block: a real server in DDE mode with
// WinSock 1.1 started, its relay (DDE conversation), and calls with blocks.
class SocketTest : public RelayTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  int32_t Call(uint16_t index, const Block& block);
  int32_t Call(uint16_t index, const std::vector<uint8_t>& block);
  int32_t LastError();
  // The reply block behind a handle (fails the test when there is none).
  std::vector<uint8_t> Reply(int32_t handle);
  // A new relay socket (AF_INET, `type`).
  uint32_t NewSocket(int type = 1);
  // A relay TCP socket connected to `listener`, and the host end of it.
  uint32_t Connected(Listener& listener, int& peer);
  // Receives through the relay (recv): the bytes, "" for 0, or no value
  // for -1.
  std::optional<std::string> Receive(uint32_t socket, int32_t length, uint32_t flags = 0);
  int32_t SendText(uint32_t socket, const std::string& text);

  ferry::ServerProcess* server_ = nullptr;
  std::optional<ferry::Relay> relay_;
};

}  // namespace tcpferry_test
