// The call table: the index is the position of the function among the
// exported WinSock 1.1 functions ordered by ordinal (1-23 give 0-22, 51-57
// give 23-29, 101-116 give 30-45). A null entry has no handler.
#include "tcpferry/relay.h"
#include "tcpferry/relay_calls.h"

const CallHandler CallTable[CallCount] = {
    CallAccept,                 //  0 accept            copied, 24    block
    CallBind,                   //  1 bind              in place      status
    CallCloseSocket,            //  2 closesocket       in place      status
    CallConnect,                //  3 connect           in place      status
    CallGetPeerName,            //  4 getpeername       copied, 24    block
    CallGetSockName,            //  5 getsockname       copied, 24    block
    CallGetSockOpt,             //  6 getsockopt        copied, 144   block
    nullptr,                    //  7 htonl             no handler
    nullptr,                    //  8 htons             no handler
    nullptr,                    //  9 inet_addr         no handler
    nullptr,                    // 10 inet_ntoa         no handler
    CallIoctlSocket,            // 11 ioctlsocket       in place      status
    CallListen,                 // 12 listen            in place      status
    nullptr,                    // 13 ntohl             no handler
    nullptr,                    // 14 ntohs             no handler
    CallRecv,                   // 15 recv              in place      data
    CallRecvFrom,               // 16 recvfrom          in place      data
    CallSelect,                 // 17 select            copied, 792   data
    CallSend,                   // 18 send              in place      value
    CallSendTo,                 // 19 sendto            in place      value
    CallSetSockOpt,             // 20 setsockopt        in place      status
    CallShutdown,               // 21 shutdown          in place      status
    CallSocket,                 // 22 socket            in place      socket
    CallGetHostByAddr,          // 23 gethostbyaddr     copied, 188   lookup
    CallGetHostByName,          // 24 gethostbyname     copied, 268   lookup
    CallGetProtoByName,         // 25 getprotobyname    copied, 258   lookup
    CallGetProtoByNumber,       // 26 getprotobynumber  in place      lookup
    CallGetServByName,          // 27 getservbyname     copied, 292   lookup
    CallGetServByPort,          // 28 getservbyport     copied, 216   lookup
    CallGetHostName,            // 29 gethostname       copied, 132   block
    CallWSAAsyncSelect,         // 30 WSAAsyncSelect    in place      status
    nullptr,                    // 31 WSAAsyncGetHostByAddr     no handler
    nullptr,                    // 32 WSAAsyncGetHostByName     no handler
    nullptr,                    // 33 WSAAsyncGetProtoByNumber  no handler
    nullptr,                    // 34 WSAAsyncGetProtoByName    no handler
    nullptr,                    // 35 WSAAsyncGetServByPort     no handler
    nullptr,                    // 36 WSAAsyncGetServByName     no handler
    nullptr,                    // 37 WSACancelAsyncRequest     no handler
    nullptr,                    // 38 WSASetBlockingHook        no handler
    nullptr,                    // 39 WSAUnhookBlockingHook     no handler
    CallWSAGetLastError,        // 40 WSAGetLastError         none      value
    CallWSASetLastError,        // 41 WSASetLastError         in place  0
    CallWSACancelBlockingCall,  // 42 WSACancelBlockingCall   none      status
    CallWSAIsBlocking,          // 43 WSAIsBlocking           none      value
    CallWSAStartup,             // 44 WSAStartup              in place  value
    CallWSACleanup,             // 45 WSACleanup              none      status
};
