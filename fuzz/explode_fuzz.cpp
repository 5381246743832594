// libFuzzer target for the explode decoder: any input, handed over in two
// ways (all at once, and in small reads), must give a known result code,
// the same result and the same output both times, and no step outside the
// work area (a block of exactly its size, watched by the address sanitizer).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/dcl/explode.h"

namespace {

const uint8_t* input;
size_t inputSize;
size_t inputPos;
size_t chunk;
uint64_t outputHash;
uint64_t outputSize;

uint16_t Read(uint8_t* buffer, uint16_t* size) {
  size_t n = *size;
  if (n > chunk) n = chunk;
  if (n > inputSize - inputPos) n = inputSize - inputPos;
  std::memcpy(buffer, input + inputPos, n);
  inputPos += n;
  return static_cast<uint16_t>(n);
}

void Write(uint8_t* buffer, uint16_t* size) {
  for (uint16_t i = 0; i < *size; ++i) {
    outputHash = (outputHash ^ buffer[i]) * 1099511628211ull;  // FNV-1a
  }
  outputSize += *size;
}

struct Run {
  uint16_t result;
  uint64_t hash;
  uint64_t size;
};

Run Explode(const uint8_t* data, size_t size, size_t readChunk) {
  input = data;
  inputSize = size;
  inputPos = 0;
  chunk = readChunk;
  outputHash = 1469598103934665603ull;
  outputSize = 0;
  std::unique_ptr<uint8_t[]> work(new uint8_t[EXPLODE_WORK_AREA_SIZE]);
  uint16_t result = explode(Read, Write, work.get());
  return Run{result, outputHash, outputSize};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run whole = Explode(data, size, 65535);
  if (whole.result > EXPLODE_BAD_DISTANCE) std::abort();
  Run pieces = Explode(data, size, 1 + size % 13);
  if (pieces.result != whole.result || pieces.hash != whole.hash ||
      pieces.size != whole.size) {
    std::abort();
  }
  return 0;
}
