// libFuzzer target for the relay's call handlers: an input is a run of
// calls, each any call index (0-45, and beyond the table) with a request
// block of random length and contents, handed to the dispatch as a
// WM_COPYDATA message does. The block lies at the end of a heap buffer of
// exactly its size, so any read past cbData is caught by the address
// sanitizer; every reply block must have the size the call table gives.
//
// Input: records of [index byte] [length: 2 bytes LE] [flags byte] [block
// bytes]; a record whose length runs past the input takes what is left.
// Flags bit 0 puts the block at an odd address. Socket numbers go on
// counting from one input to the next, so a socket field below 8 names the
// socket made that many sockets ago in this input (the high 16 bits kept).
//
// The target must not talk to the network: keep_local.h rewrites each block
// first, and leaves a lookup that could reach the name server unmade.
//
// A quit is posted before each call, so a call that would wait ends at
// once (WSAEINTR) instead of blocking the run. A lookup given up that way
// goes on in its thread; every input ends by joining those threads, so no
// thread of one input runs into the next, or past the process's end where
// the leak check would see its buffers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/tcpferry/fuzz_task.h"
#include "fuzz/tcpferry/keep_local.h"
#include "tcpferry/platform/host/host_net.h"
#include "tcpferry/platform/host/task.h"
#include "tcpferry/relay.h"

using namespace win16;

namespace {

constexpr uint16_t kIndexRange = call::kCount + 2;  // the table and two beyond it

uint32_t made[8];
uint32_t madeCount = 0;

void StartOnce() {
  if (!fuzz_task::StartOnce()) return;
  if (DdeInitialize(&DdeInstance, DDECALLBACK16, 0, 0) != DMLERR_NO_ERROR) std::abort();
}

// The calls whose request starts with a socket.
bool FirstFieldIsSocket(uint16_t index) {
  switch (index) {
    case call::kAccept: case call::kBind: case call::kCloseSocket: case call::kConnect:
    case call::kGetPeerName: case call::kGetSockName: case call::kGetSockOpt:
    case call::kIoctlSocket: case call::kListen: case call::kRecv: case call::kRecvFrom:
    case call::kSend: case call::kSendTo: case call::kSetSockOpt: case call::kShutdown:
    case call::kWSAAsyncSelect:
      return true;
    default:
      return false;
  }
}

uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void NameMadeSocket(uint16_t index, uint8_t* block, uint32_t size) {
  if (!FirstFieldIsSocket(index) || size < 4 || madeCount == 0) return;
  uint32_t field = Load32(block);
  if ((field & 0xFFFF) >= 8) return;
  uint32_t socket = made[(madeCount - 1 - (field & 7)) % madeCount] & 0xFFFF;
  block[0] = static_cast<uint8_t>(socket);
  block[1] = static_cast<uint8_t>(socket >> 8);
}

void NoteMadeSocket(uint32_t socket) {
  if (madeCount < 8) {
    made[madeCount++] = socket;
  } else {
    std::memmove(made, made + 1, sizeof made - sizeof made[0]);
    made[7] = socket;
  }
}

// A handle that came back must carry a block of the size the call table
// gives: for recv and recvfrom the header and the n bytes it counts.
void CheckReply(uint16_t index, int32_t result) {
  if (index >= call::kCount || call::kTable[index].reply == 0) return;
  if (result == 0 || result == -1) return;
  HDDEDATA handle = static_cast<HDDEDATA>(result);
  DWORD size = DdeGetData(handle, nullptr, 0, 0);
  if (size == 0) std::abort();  // a result that is no handle of ours
  uint8_t header[4] = {};
  DdeGetData(handle, header, sizeof header, 0);
  uint32_t n = static_cast<uint32_t>(header[0]) | (header[1] << 8) | (header[2] << 16) |
               (static_cast<uint32_t>(header[3]) << 24);
  uint32_t expected = call::kTable[index].reply;
  if (call::RepliesWithData(index)) {
    if (n == 0 || n > call::kMaxReceive) std::abort();
    expected += n;
  }
  if (size != expected) std::abort();
  DdeFreeDataHandle(handle);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
  StartOnce();
  // Each input starts from a fresh WinSock with no sockets.
  while (WSACleanup() == 0) {
  }
  WSADATA data;
  WSAStartup(0x0101, &data);
  WinsockStarted = 1;
  madeCount = 0;

  size_t at = 0;
  while (at + 4 <= inputSize) {
    uint16_t index = static_cast<uint16_t>(input[at] % kIndexRange);
    size_t length = static_cast<size_t>(input[at + 1]) | (static_cast<size_t>(input[at + 2]) << 8);
    bool odd = (input[at + 3] & 1) != 0;
    at += 4;
    if (length > inputSize - at) length = inputSize - at;
    // The block ends where its buffer ends.
    size_t bufferSize = length + (odd ? 1 : 0);
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(bufferSize > 0 ? bufferSize : 1));
    uint8_t* block = buffer + (odd ? 1 : 0);
    if (length > 0) std::memcpy(block, input + at, length);
    at += length;
    if (!keep_local::StaysLocal(index, block, static_cast<uint32_t>(length))) {
      std::free(buffer);
      continue;
    }
    keep_local::MakeLocal(index, block, static_cast<uint32_t>(length));
    NameMadeSocket(index, block, static_cast<uint32_t>(length));
    COPYDATASTRUCT request{0, static_cast<DWORD>(length), length > 0 ? block : nullptr};
    PostQuitMessage(0);  // any wait ends at once
    int32_t result = DispatchCall(index, &request);
    if (index == call::kSocket && result > 0) NoteMadeSocket(static_cast<uint32_t>(result));
    if (index == call::kAccept && result != 0 && result != -1) {
      uint8_t accepted[4] = {};
      if (DdeGetData(static_cast<HDDEDATA>(result), accepted, 4, 0) == 4) NoteMadeSocket(Load32(accepted));
    }
    CheckReply(index, result);
    std::free(buffer);
  }
  host::NetFinishHostLookups();
  return 0;
}
