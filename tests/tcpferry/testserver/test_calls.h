// The test calls of tcpferry_testserver: their indices, in entries that the
// real server leaves without a handler, and the one that needs the host's
// sockets (kept out of the table's file, which sees the WinSock names).
#pragma once

#include <cstdint>

#include "tcpferry/call_table.h"

namespace test_call {

// Echo: the request data comes back as a reply block (a handle).
constexpr uint16_t kEcho = call::kHtonl;
// Wait for a datagram: request u32 UDP port on 127.0.0.1, u32 time-out in
// ms (FFFFFFFFh: none). A blocking call: the number of bytes received, 0 on
// time-out, -1 when refused or interrupted.
constexpr uint16_t kWaitForDatagram = call::kHtons;
constexpr uint32_t kPort = 0;
constexpr uint32_t kTimeOut = 4;
constexpr uint32_t kWaitSize = 8;

}  // namespace test_call

// Binds a UDP socket to 127.0.0.1:port and waits for one datagram as a
// blocking WinSock call does (timeoutMs below 0: no limit). Returns its
// size, 0 on time-out, -1 when refused (WSAEINPROGRESS) or interrupted
// (WSAEINTR) or the socket cannot be made.
int32_t WaitForDatagram(uint16_t port, int32_t timeoutMs);
