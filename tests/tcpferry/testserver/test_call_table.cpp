// The call table of the test build of the server (tcpferry_testserver): the
// server's own handlers, plus two test calls in entries that have none in
// the real server:
//
//   7  echo: the request data comes back as a reply block (a handle).
//   8  wait for a datagram: request u32 UDP port on 127.0.0.1, u32 time-out
//      in ms (FFFFFFFFh: none). A blocking call: the number of bytes
//      received, 0 on time-out, -1 when refused or interrupted.
#include "tcpferry/relay.h"
#include "tests/tcpferry/testserver/test_calls.h"

using namespace win16;

namespace {

int32_t CallEcho(COPYDATASTRUCT* request) {
  return ReplyBlock(request->lpData, request->cbData);
}

int32_t CallWaitForDatagram(COPYDATASTRUCT* request) {
  if (!RequestReaches(request, 8)) return -1;
  return WaitForDatagram(GetLow16(request->lpData, 0),
                         static_cast<int32_t>(GetField32(request->lpData, 4)));
}

}  // namespace

const CallHandler CallTable[CallCount] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,   //  0-6
    CallEcho,                                                         //  7
    CallWaitForDatagram,                                              //  8
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,   //  9-15
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,   // 16-22
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,   // 23-29
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,   // 30-36
    nullptr, nullptr, nullptr,                                        // 37-39
    CallWSAGetLastError,                                              // 40
    CallWSASetLastError,                                              // 41
    CallWSACancelBlockingCall,                                        // 42
    CallWSAIsBlocking,                                                // 43
    CallWSAStartup,                                                   // 44
    CallWSACleanup,                                                   // 45
};
