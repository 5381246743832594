// The heap of the DOS run time: first fit over one arena in the data
// segment (from the end of the BSS, of the size the link fixed). Each block
// starts with a 2-byte header: its size in bytes including the header, even,
// with bit 0 set while the block is handed out. Free neighbours merge when a
// block is freed, so the arena does not crumble over a long run.
#include "rt/runtime.h"

extern "C" {
extern uint8_t __heap_start[];
extern uint8_t __heap_size[];  // an absolute symbol: its address is the size
}

namespace {

const uint16_t kUsed = 1;
const uint16_t kHeader = 2;

bool Ready;
uint16_t InUse;
uint16_t Peak;

uint16_t ArenaSize() {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(__heap_size) & ~1u);
}
uint16_t* HeaderAt(uint16_t offset) {
  return reinterpret_cast<uint16_t*>(__heap_start + offset);
}

void Start() {
  Ready = true;
  if (ArenaSize() >= kHeader) *HeaderAt(0) = ArenaSize();
}

// Merges the free blocks that follow the one at offset into it.
void MergeFollowing(uint16_t offset) {
  uint16_t* h = HeaderAt(offset);
  for (;;) {
    uint16_t next = static_cast<uint16_t>(offset + *h);
    if (next >= ArenaSize() || (*HeaderAt(next) & kUsed)) return;
    *h = static_cast<uint16_t>(*h + *HeaderAt(next));
  }
}

}  // namespace

void* RtHeapAlloc(uint32_t size) {
  if (!Ready) Start();
  if (size == 0 || size > 0xFFF0u) return nullptr;
  uint16_t need = static_cast<uint16_t>((size + kHeader + 1) & ~1u);
  for (uint16_t at = 0; at < ArenaSize();) {
    uint16_t* h = HeaderAt(at);
    uint16_t blockSize = static_cast<uint16_t>(*h & ~kUsed);
    if (blockSize == 0) return nullptr;  // a broken arena hands out nothing
    if (!(*h & kUsed)) {
      MergeFollowing(at);
      blockSize = *h;
      if (blockSize >= need) {
        // Split when the rest can hold a header and a little more.
        if (blockSize - need >= 2 * kHeader) {
          *HeaderAt(static_cast<uint16_t>(at + need)) = static_cast<uint16_t>(blockSize - need);
          blockSize = need;
        }
        *h = static_cast<uint16_t>(blockSize | kUsed);
        InUse = static_cast<uint16_t>(InUse + blockSize);
        if (InUse > Peak) Peak = InUse;
        return __heap_start + at + kHeader;
      }
    }
    at = static_cast<uint16_t>(at + blockSize);
  }
  return nullptr;
}

void RtHeapFree(void* block) {
  if (block == nullptr || !Ready) return;
  uint8_t* p = static_cast<uint8_t*>(block);
  if (p < __heap_start + kHeader || p >= __heap_start + ArenaSize()) return;
  uint16_t target = static_cast<uint16_t>(p - __heap_start - kHeader);
  // Only the start of a block in use is taken: a walk finds it.
  for (uint16_t at = 0; at < ArenaSize();) {
    uint16_t* h = HeaderAt(at);
    uint16_t blockSize = static_cast<uint16_t>(*h & ~kUsed);
    if (at == target) {
      if (!(*h & kUsed)) return;
      *h = blockSize;
      InUse = static_cast<uint16_t>(InUse - blockSize);
      MergeFollowing(at);
      return;
    }
    if (at > target || blockSize == 0) return;
    at = static_cast<uint16_t>(at + blockSize);
  }
}

uint16_t RtHeapSize() { return ArenaSize(); }
uint16_t RtHeapInUse() { return InUse; }
uint16_t RtHeapPeak() { return Peak; }
