// The select call (index 17). The client's sets have a 32-bit count and 64
// sockets of 32 bits, the stack's a 16-bit count and 64 sockets of 16 bits:
// the handler converts them both ways. A failure without an error code is
// tried again, within the time-out the client gave.
//
// The block (call::select) is copied: a presence byte for each of the read,
// write and exception sets and for the time-out, the three sets, the
// time-out's seconds and microseconds. The reply is the same block with
// select's result in place of the presence bytes.
#include <cstdint>
#include <cstdlib>

#include "tcpferry/call_handlers.h"
#include "tcpferry/relay.h"

using namespace win16;

namespace {

namespace field = call::select;

constexpr uint16_t kSetCount = field::kSetCount;
// The sockets a set holds (64). Counted from the set itself: the C
// library's FD_SETSIZE macro (1024) shadows WinSock's name here.
constexpr uint16_t kSetCapacity = sizeof(win16::fd_set::fd_array) / sizeof(win16::SOCKET);
static_assert(kSetCapacity == field::kSetCapacity, "a client's set holds what the stack's does");

// win16:: spelt out: the C library's headers declare fd_set and timeval too.
struct Working {
  win16::fd_set sets[kSetCount];
  win16::fd_set* present[kSetCount];
};

// Fills the working sets from the block. A count above the 64 a set holds
// fails the call with WSAEINVAL: nothing past a set is ever read.
int16_t FillSets(const uint8_t* block, Working& working) {
  for (uint16_t i = 0; i < kSetCount; ++i) {
    working.present[i] = nullptr;
    if (block[field::kPresent + i] == 0) continue;
    uint16_t count = GetLow16(block, field::SetOffset(i));
    if (count > kSetCapacity) {
      WSASetLastError(WSAEINVAL);
      return 0;
    }
    win16::fd_set& set = working.sets[i];
    set.fd_count = count;
    for (uint16_t k = 0; k < count; ++k)
      set.fd_array[k] = GetLow16(block, field::SocketOffset(i, k));
    working.present[i] = &set;
  }
  return 1;
}

// The ready sockets back into the block: each present set's count and its
// first count entries, zero-extended; the entries after them keep the
// request's values.
void StoreSets(uint8_t* block, const Working& working) {
  for (uint16_t i = 0; i < kSetCount; ++i) {
    const win16::fd_set* set = working.present[i];
    if (set == nullptr) continue;
    PutField32(block, field::SetOffset(i), set->fd_count);
    for (uint16_t k = 0; k < set->fd_count && k < kSetCapacity; ++k)
      PutField32(block, field::SocketOffset(i, k), set->fd_array[k]);
  }
}

int32_t SelectOnBlock(uint8_t* block, DWORD start) {
  const int16_t hasTimeOut = block[field::kTimeOutPresent] != 0;
  win16::timeval timeOut;
  timeOut.tv_sec = static_cast<int32_t>(GetField32(block, field::kSeconds));
  timeOut.tv_usec = static_cast<int32_t>(GetField32(block, field::kMicroseconds));
  const int64_t budget =
      static_cast<int64_t>(timeOut.tv_sec) * 1000 + timeOut.tv_usec / 1000;

  Working working;
  int16_t result;
  for (;;) {
    if (!FillSets(block, working)) return -1;
    result = select(0, working.present[0], working.present[1], working.present[2],
                    hasTimeOut ? &timeOut : nullptr);
    if (result != -1 || WSAGetLastError() != 0) break;
    // A failure without an error code: again, the whole time-out each time,
    // as long as the budget lasts.
    if (hasTimeOut && static_cast<int64_t>(GetTickCount() - start) > budget) break;
  }
  if (result == -1) return -1;
  if (result == 0) return 0;
  StoreSets(block, working);
  PutField32(block, field::kReplyResult, static_cast<uint32_t>(static_cast<int32_t>(result)));
  return DataReply(block, field::kSize);
}

}  // namespace

// The working block comes from the heap; when it cannot be had the call
// fails with WSAENOBUFS and select is not made.
int32_t CallSelect(COPYDATASTRUCT* request) {
  const DWORD start = GetTickCount();
  uint8_t* block = static_cast<uint8_t*>(std::malloc(field::kSize));
  if (block == nullptr) {
    WSASetLastError(WSAENOBUFS);
    return -1;
  }
  CopyRequest(request, block, field::kSize);
  int32_t result = SelectOnBlock(block, start);
  std::free(block);
  return result;
}
