// TCPFERRY: the handlers of the socket, database and select calls, by call
// index, for the call table. Each takes the COPYDATASTRUCT of its
// WM_COPYDATA message and returns the message's 32-bit result (relay.h).
#pragma once

#include <cstdint>

#include "tcpferry/relay.h"

// --- Socket calls (socket_calls.cpp) ---
int32_t CallAccept(win16::COPYDATASTRUCT* request);          //  0 copied 24     block
int32_t CallBind(win16::COPYDATASTRUCT* request);            //  1 in place      status
int32_t CallCloseSocket(win16::COPYDATASTRUCT* request);     //  2 in place      status
int32_t CallConnect(win16::COPYDATASTRUCT* request);         //  3 in place      status
int32_t CallGetPeerName(win16::COPYDATASTRUCT* request);     //  4 copied 24     block
int32_t CallGetSockName(win16::COPYDATASTRUCT* request);     //  5 copied 24     block
int32_t CallGetSockOpt(win16::COPYDATASTRUCT* request);      //  6 copied 144    block
int32_t CallIoctlSocket(win16::COPYDATASTRUCT* request);     // 11 in place      status
int32_t CallListen(win16::COPYDATASTRUCT* request);          // 12 in place      status
int32_t CallRecv(win16::COPYDATASTRUCT* request);            // 15 in place      data
int32_t CallRecvFrom(win16::COPYDATASTRUCT* request);        // 16 in place      data
int32_t CallSend(win16::COPYDATASTRUCT* request);            // 18 in place      value
int32_t CallSendTo(win16::COPYDATASTRUCT* request);          // 19 in place      value
int32_t CallSetSockOpt(win16::COPYDATASTRUCT* request);      // 20 in place      status
int32_t CallShutdown(win16::COPYDATASTRUCT* request);        // 21 in place      status
int32_t CallSocket(win16::COPYDATASTRUCT* request);          // 22 in place      socket
int32_t CallWSAAsyncSelect(win16::COPYDATASTRUCT* request);  // 30 in place      status

// --- Select (select_call.cpp) ---
int32_t CallSelect(win16::COPYDATASTRUCT* request);  // 17 copied 792 data

// --- Host, service and protocol database calls (database_calls.cpp) ---
int32_t CallGetHostByAddr(win16::COPYDATASTRUCT* request);     // 23 copied 188  lookup
int32_t CallGetHostByName(win16::COPYDATASTRUCT* request);     // 24 copied 268  lookup
int32_t CallGetProtoByName(win16::COPYDATASTRUCT* request);    // 25 copied 258  lookup
int32_t CallGetProtoByNumber(win16::COPYDATASTRUCT* request);  // 26 in place    lookup
int32_t CallGetServByName(win16::COPYDATASTRUCT* request);     // 27 copied 292  lookup
int32_t CallGetServByPort(win16::COPYDATASTRUCT* request);     // 28 copied 216  lookup
int32_t CallGetHostName(win16::COPYDATASTRUCT* request);       // 29 copied 132  block

// Field helpers the three files share (socket_calls.cpp).
// A 16-bit field, little-endian; put at a 32-bit field's offset, it sets
// the low 16 bits and keeps the high 16.
void PutField16(void* block, uint32_t offset, uint16_t value);
uint16_t GetField16(const void* block, uint32_t offset);
// A data result: the handle of the reply block, or -1 with WSAENOBUFS when
// no handle could be made (a 0 would read as "nothing to deliver" and
// hide data that was taken from the socket).
int32_t DataReply(const void* block, uint32_t size);
