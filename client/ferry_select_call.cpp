// select over relay sockets, and the sets it takes.
#include <sys/time.h>

#include <algorithm>

#include "client/ferry_call_blocks.h"
#include "client/ferry_sockets.h"
#include "tcpferry/call_table.h"

namespace ferry {

// A socket already in the set counts as success even when the set is full. Only a new socket can
// be refused, once 64 are held.
bool SocketSet::Set(int socket) {
  if (IsSet(socket)) return true;
  if (count >= kCapacity) return false;
  sockets[count++] = socket;
  return true;
}

void SocketSet::Clear(int socket) {
  for (int i = 0; i < count; ++i) {
    if (sockets[i] != socket) continue;
    // Later sockets move down one place, so the order stays: clearing 7 from 5, 7, 9 leaves 5, 9.
    // One match is enough, as Set lets in no duplicates.
    std::copy(sockets + i + 1, sockets + count, sockets + i);
    --count;
    return;
  }
}

bool SocketSet::IsSet(int socket) const {
  return std::find(sockets, sockets + count, socket) != sockets + count;
}

int Sockets::select(SocketSet* read, SocketSet* write, SocketSet* except,
                    const timeval* timeout) try {
  namespace field = call::select;
  static_assert(SocketSet::kCapacity == field::kSetCapacity, "a set holds what the relay's does");
  SocketSet* sets[field::kSetCount] = {read, write, except};
  Block block(call::kSelect);
  for (uint32_t i = 0; i < field::kSetCount; ++i) {
    // A null set leaves its presence byte unwritten, and the same test below keeps it out of the
    // way of the reply.
    if (sets[i] == nullptr) continue;
    uint8_t present = 1;
    block.Bytes(field::kPresent + i, &present, 1);
    block.U32(field::SetOffset(i), static_cast<uint32_t>(sets[i]->count));
    for (int k = 0; k < sets[i]->count; ++k)
      block.U32(field::SocketOffset(i, static_cast<uint32_t>(k)),
                static_cast<uint32_t>(sets[i]->sockets[k]));
  }
  if (timeout != nullptr) {
    uint8_t present = 1;
    block.Bytes(field::kTimeOutPresent, &present, 1)
        .U32(field::kSeconds, static_cast<uint32_t>(timeout->tv_sec))
        .U32(field::kMicroseconds, static_cast<uint32_t>(timeout->tv_usec));
  }
  Outcome out = Relay(call::kSelect, block.bytes());
  if (out.failed) return Failed(ErrnoOfWinsock(out.error));
  // With result 0 Relay fetches no reply block, so the sets are emptied here and not from a reply.
  if (out.result == 0) {
    for (SocketSet* set : sets) {
      if (set != nullptr) set->Zero();
    }
    return 0;
  }
  if (out.reply.size() != field::kSize) return Failed(EIO);
  for (uint32_t i = 0; i < field::kSetCount; ++i) {
    if (sets[i] == nullptr) continue;
    // The reply's count is cut to the set's capacity, so the loop below cannot write past the
    // array.
    int count = static_cast<int>(
        std::min<uint32_t>(U32(out.reply, field::SetOffset(i)), SocketSet::kCapacity));
    sets[i]->count = count;
    for (int k = 0; k < count; ++k)
      sets[i]->sockets[k] =
          static_cast<int>(U32(out.reply, field::SocketOffset(i, static_cast<uint32_t>(k))));
  }
  // out.result was the handle of the reply block; the number of ready sockets stands inside the
  // block.
  return static_cast<int>(U32(out.reply, field::kReplyResult));
}
FERRY_TRANSPORT_GUARD(-1)

#undef FERRY_TRANSPORT_GUARD

}  // namespace ferry
