/*
 * Reads the window handle out of a service name and spells the item name for a reply handle,
 * without shared state.
 */
#include "client/ferry_names.h"

namespace ferry {

uint16_t HandleOfService(std::string_view service) {
  if (service.substr(0, kServicePrefix.size()) != kServicePrefix) return 0;
  std::string_view digits = service.substr(kServicePrefix.size());
  // Four hex digits are all that 16 bits hold.
  if (digits.empty() || digits.size() > 4) return 0;
  uint32_t value = 0;
  for (char c : digits) {
    int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (digit < 0) return 0;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return static_cast<uint16_t>(value);
}

std::string ItemName(uint32_t handle) {
  // Made for every reply fetch, so by hand rather than through snprintf.
  char text[10];
  char* end = text + sizeof text;
  char* p = end;
  // FFFFFFFEh becomes 2 and is written "-2"; 80000000h negates to itself, and "-80000000" still
  // fits the buffer.
  uint32_t value = handle <= 0x7FFFFFFF ? handle : 0u - handle;
  do {
    *--p = "0123456789ABCDEF"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  if (handle > 0x7FFFFFFF) *--p = '-';
  return std::string(p, end);
}

}  // namespace ferry
