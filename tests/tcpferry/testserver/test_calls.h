// Test calls of tcpferry_testserver that need the host's sockets; kept out
// of the table's file, which sees the WinSock names.
#pragma once

#include <cstdint>

// Binds a UDP socket to 127.0.0.1:port and waits for one datagram as a
// blocking WinSock call does (timeoutMs below 0: no limit). Returns its
// size, 0 on time-out, -1 when refused (WSAEINPROGRESS) or interrupted
// (WSAEINTR) or the socket cannot be made.
int32_t WaitForDatagram(uint16_t port, int32_t timeoutMs);
