// The call table of the test build of the server (tcpferry_testserver): the
// server's own start-up, clean-up and error calls, plus the two test calls
// of test_calls.h in entries that have none in the real server.
#include "tcpferry/relay.h"
#include "tests/tcpferry/testserver/test_calls.h"

using namespace win16;

namespace {

int32_t CallEcho(COPYDATASTRUCT* request) {
  return ReplyBlock(request->lpData, request->cbData);
}

int32_t CallWaitForDatagram(COPYDATASTRUCT* request) {
  if (!RequestReaches(request, test_call::kWaitSize)) return -1;
  return WaitForDatagram(GetLow16(request->lpData, test_call::kPort),
                         static_cast<int32_t>(GetField32(request->lpData, test_call::kTimeOut)));
}

}  // namespace

static_assert(test_call::kEcho == 7 && test_call::kWaitForDatagram == 8, "the entries below");

const CallHandler CallTable[call::kCount] = {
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
