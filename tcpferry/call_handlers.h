// TCPFERRY: the handlers of the socket, database and select calls, for the
// call table (call_table.cpp). Each takes the COPYDATASTRUCT of its
// WM_COPYDATA message and returns the message's 32-bit result; how it reads
// its request and what it returns are in call_table.h, under its index.
#pragma once

#include <cstdint>

#include "tcpferry/relay.h"

// --- Socket calls (socket_calls.cpp) ---
int32_t CallAccept(win16::COPYDATASTRUCT* request);
int32_t CallBind(win16::COPYDATASTRUCT* request);
int32_t CallCloseSocket(win16::COPYDATASTRUCT* request);
int32_t CallConnect(win16::COPYDATASTRUCT* request);
int32_t CallGetPeerName(win16::COPYDATASTRUCT* request);
int32_t CallGetSockName(win16::COPYDATASTRUCT* request);
int32_t CallGetSockOpt(win16::COPYDATASTRUCT* request);
int32_t CallIoctlSocket(win16::COPYDATASTRUCT* request);
int32_t CallListen(win16::COPYDATASTRUCT* request);
int32_t CallRecv(win16::COPYDATASTRUCT* request);
int32_t CallRecvFrom(win16::COPYDATASTRUCT* request);
int32_t CallSend(win16::COPYDATASTRUCT* request);
int32_t CallSendTo(win16::COPYDATASTRUCT* request);
int32_t CallSetSockOpt(win16::COPYDATASTRUCT* request);
int32_t CallShutdown(win16::COPYDATASTRUCT* request);
int32_t CallSocket(win16::COPYDATASTRUCT* request);
int32_t CallWSAAsyncSelect(win16::COPYDATASTRUCT* request);

// --- Select (select_call.cpp) ---
int32_t CallSelect(win16::COPYDATASTRUCT* request);

// --- Host, service and protocol database calls (database_calls.cpp) ---
int32_t CallGetHostByAddr(win16::COPYDATASTRUCT* request);
int32_t CallGetHostByName(win16::COPYDATASTRUCT* request);
int32_t CallGetProtoByName(win16::COPYDATASTRUCT* request);
int32_t CallGetProtoByNumber(win16::COPYDATASTRUCT* request);
int32_t CallGetServByName(win16::COPYDATASTRUCT* request);
int32_t CallGetServByPort(win16::COPYDATASTRUCT* request);
int32_t CallGetHostName(win16::COPYDATASTRUCT* request);
