// Our explode over strings, for checking imploded streams and payloads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dcl/explode.h"

namespace formats_test {

// explode()'s callbacks take no context: the stream and the output of the
// one call in progress live here.
inline const std::string* g_explodeInput = nullptr;
inline size_t g_explodeRead = 0;
inline std::string* g_explodeOutput = nullptr;

inline uint16_t ExplodeReadString(uint8_t* buffer, uint16_t* size) {
  size_t n = std::min<size_t>(*size, g_explodeInput->size() - g_explodeRead);
  std::copy_n(g_explodeInput->data() + g_explodeRead, n, buffer);
  g_explodeRead += n;
  return uint16_t(n);
}

inline void ExplodeWriteString(uint8_t* buffer, uint16_t* size) {
  g_explodeOutput->append(reinterpret_cast<const char*>(buffer), *size);
}

struct Expanded {
  uint16_t result;
  std::string output;
};

inline Expanded Explode(const std::string& stream) {
  Expanded e{0, ""};
  std::vector<uint8_t> work(EXPLODE_WORK_AREA_SIZE);
  g_explodeInput = &stream;
  g_explodeRead = 0;
  g_explodeOutput = &e.output;
  e.result = explode(ExplodeReadString, ExplodeWriteString, work.data());
  g_explodeInput = nullptr;
  g_explodeOutput = nullptr;
  return e;
}

}  // namespace formats_test
