// The call table: the handler of each call, by call index. call_table.h
// names the calls in the same order and says which are relayed; a null
// entry has no handler (the dispatch test holds the two tables together).
#include "tcpferry/call_handlers.h"
#include "tcpferry/call_table.h"
#include "tcpferry/relay.h"

const CallHandler CallTable[call::kCount] = {
    CallAccept,                 //  0
    CallBind,                   //  1
    CallCloseSocket,            //  2
    CallConnect,                //  3
    CallGetPeerName,            //  4
    CallGetSockName,            //  5
    CallGetSockOpt,             //  6
    nullptr,                    //  7 not relayed
    nullptr,                    //  8 not relayed
    nullptr,                    //  9 not relayed
    nullptr,                    // 10 not relayed
    CallIoctlSocket,            // 11
    CallListen,                 // 12
    nullptr,                    // 13 not relayed
    nullptr,                    // 14 not relayed
    CallRecv,                   // 15
    CallRecvFrom,               // 16
    CallSelect,                 // 17
    CallSend,                   // 18
    CallSendTo,                 // 19
    CallSetSockOpt,             // 20
    CallShutdown,               // 21
    CallSocket,                 // 22
    CallGetHostByAddr,          // 23
    CallGetHostByName,          // 24
    CallGetProtoByName,         // 25
    CallGetProtoByNumber,       // 26
    CallGetServByName,          // 27
    CallGetServByPort,          // 28
    CallGetHostName,            // 29
    CallWSAAsyncSelect,         // 30
    nullptr,                    // 31 not relayed
    nullptr,                    // 32 not relayed
    nullptr,                    // 33 not relayed
    nullptr,                    // 34 not relayed
    nullptr,                    // 35 not relayed
    nullptr,                    // 36 not relayed
    nullptr,                    // 37 not relayed
    nullptr,                    // 38 not relayed
    nullptr,                    // 39 not relayed
    CallWSAGetLastError,        // 40
    CallWSASetLastError,        // 41
    CallWSACancelBlockingCall,  // 42
    CallWSAIsBlocking,          // 43
    CallWSAStartup,             // 44
    CallWSACleanup,             // 45
};
