// A temporary runtime folder ($TCPFERRY_RUNTIME) for each test, the servers
// the test starts (killed in teardown if still running), and block helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "client/ferry_client.h"

namespace tcpferry_test {

constexpr const char* kServer = TCPFERRY_PROGRAM_PATH;
constexpr const char* kTestServer = TCPFERRY_TESTSERVER_PATH;

// Call indices.
constexpr uint16_t kEcho = 7;             // test server only
constexpr uint16_t kWaitForDatagram = 8;  // test server only
constexpr uint16_t kGetLastError = 40;
constexpr uint16_t kSetLastError = 41;
constexpr uint16_t kCancelBlockingCall = 42;
constexpr uint16_t kIsBlocking = 43;
constexpr uint16_t kStartup = 44;
constexpr uint16_t kCleanup = 45;

// WinSock error codes the tests expect.
constexpr int32_t kWSAEINTR = 10004;
constexpr int32_t kWSAEFAULT = 10014;
constexpr int32_t kWSAEINVAL = 10022;
constexpr int32_t kWSAEINPROGRESS = 10036;
constexpr int32_t kWSAEOPNOTSUPP = 10045;
constexpr int32_t kWSAVERNOTSUPPORTED = 10092;
constexpr int32_t kWSANOTINITIALISED = 10093;

// Win16 messages.
constexpr uint16_t kWmDestroy = 0x0002;
constexpr uint16_t kWmClose = 0x0010;
constexpr uint16_t kWmEndSession = 0x0016;
constexpr uint16_t kWmUser = 0x0400;

// A block of 32-bit little-endian fields.
std::vector<uint8_t> Fields(std::initializer_list<uint32_t> values);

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

}  // namespace tcpferry_test
