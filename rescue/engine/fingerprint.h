// The 32-bit file fingerprint: two 512-byte block sums.
#pragma once
#include <cstdint>

uint32_t BlockSum(const uint8_t* buffer, uint16_t length);
uint32_t FileFingerprint(const char* path);
