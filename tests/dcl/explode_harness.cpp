#include "dcl/explode_harness.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/dcl/explode.h"

namespace dcltest {

bool overstateReads = false;
int reads = 0;

namespace {
const std::string* input;
size_t inputPos;
size_t inputChunk;
std::string* output;
}  // namespace

uint16_t ReadFromString(uint8_t* buffer, uint16_t* size) {
  ++reads;
  size_t n = std::min({static_cast<size_t>(*size), input->size() - inputPos,
                       inputChunk});
  std::memcpy(buffer, input->data() + inputPos, n);
  inputPos += n;
  if (overstateReads && n > 0) return 65535;
  return static_cast<uint16_t>(n);
}

void WriteToString(uint8_t* buffer, uint16_t* size) {
  output->append(reinterpret_cast<const char*>(buffer), *size);
}

Expanded Expand(const std::string& stream, size_t chunk, uint8_t* work) {
  Expanded e;
  input = &stream;
  inputPos = 0;
  inputChunk = chunk;
  reads = 0;
  output = &e.output;
  std::unique_ptr<uint8_t[]> own;
  if (work == nullptr) {
    own.reset(new uint8_t[EXPLODE_WORK_AREA_SIZE]);
    work = own.get();
  }
  e.result = explode(ReadFromString, WriteToString, work);
  return e;
}

Bits::Bits(uint8_t literalMode, uint8_t dictionaryBits) {
  bytes.push_back(static_cast<char>(literalMode));
  bytes.push_back(static_cast<char>(dictionaryBits));
}

void Bits::Put(uint32_t value, int n) {
  for (int i = 0; i < n; ++i) {
    if (used == 8) {
      bytes.push_back(0);
      used = 0;
    }
    if ((value >> i) & 1) bytes.back() = static_cast<char>(bytes.back() | (1 << used));
    ++used;
  }
}

void Bits::Code(const char* sent) {
  for (; *sent != 0; ++sent) Put(*sent == '1' ? 1 : 0, 1);
}

}  // namespace dcltest
