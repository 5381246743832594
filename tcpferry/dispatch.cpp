// Call dispatch: WM_COPYDATA by call index, the block conventions, the reply
// fetch's item name, and calls 40-45 (last error, blocking state, start-up
// and clean-up).
#include <cstdint>
#include <cstring>

#include "tcpferry/relay.h"

using namespace win16;

int32_t DispatchCall(WPARAM index, COPYDATASTRUCT* request) {
  if (index >= call::kCount) {
    WSASetLastError(WSAEINVAL);
    return -1;
  }
  CallHandler handler = CallTable[index];
  if (handler == nullptr) {
    // Byte-order and address conversions, asynchronous lookups and
    // blocking hooks are the client's own business.
    WSASetLastError(WSAEOPNOTSUPP);
    return -1;
  }
  if (request == nullptr) {
    WSASetLastError(WSAEFAULT);
    return -1;
  }
  return handler(request);
}

namespace {

int16_t HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<int16_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int16_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int16_t>(c - 'A' + 10);
  return -1;
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

int32_t ParseItemHandle(const char* text) {
  const char* p = text;
  while (IsSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // "0x" is a prefix only when a digit follows; else the number is the 0.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0) p += 2;
  // Accumulate the magnitude, stopping at the first value past the range.
  const uint32_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
  uint32_t magnitude = 0;
  bool overflow = false;
  for (; HexDigit(*p) >= 0; ++p) {
    if (overflow) continue;
    uint32_t digit = static_cast<uint32_t>(HexDigit(*p));
    if (magnitude > (limit - digit) / 16) {
      overflow = true;
    } else {
      magnitude = magnitude * 16 + digit;
    }
  }
  if (overflow) return negative ? INT32_MIN : INT32_MAX;
  return negative ? static_cast<int32_t>(0u - magnitude) : static_cast<int32_t>(magnitude);
}

uint32_t GetField32(const void* block, uint32_t offset) {
  const uint8_t* p = static_cast<const uint8_t*>(block) + offset;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t GetLow16(const void* block, uint32_t offset) {
  return static_cast<uint16_t>(GetField32(block, offset) & 0xFFFF);
}

uint16_t GetField16(const void* block, uint32_t offset) {
  const uint8_t* p = static_cast<const uint8_t*>(block) + offset;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

void PutField32(void* block, uint32_t offset, uint32_t value) {
  uint8_t* p = static_cast<uint8_t*>(block) + offset;
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

void PutField16(void* block, uint32_t offset, uint16_t value) {
  uint8_t* p = static_cast<uint8_t*>(block) + offset;
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

int16_t RequestReaches(const COPYDATASTRUCT* request, uint32_t end) {
  // The request data is the client's: a block shorter than the fields the
  // call reads must not make it read past the block.
  if (request->cbData >= end && (end == 0 || request->lpData != nullptr)) return 1;
  WSASetLastError(WSAEFAULT);
  return 0;
}

void CopyRequest(const COPYDATASTRUCT* request, void* block, uint32_t size) {
  uint32_t n = request->cbData < size ? request->cbData : size;
  if (request->lpData == nullptr) n = 0;
  if (n > 0) std::memcpy(block, request->lpData, n);
  std::memset(static_cast<uint8_t*>(block) + n, 0, size - n);
}

int32_t ReplyBlock(const void* block, uint32_t size) {
  return static_cast<int32_t>(
      DdeCreateDataHandle(DdeInstance, block, size, 0, ServiceName, 0, 0));
}

int32_t DataReply(const void* block, uint32_t size) {
  int32_t handle = ReplyBlock(block, size);
  if (handle != 0) return handle;
  WSASetLastError(WSAENOBUFS);
  return -1;
}

int32_t CallWSAGetLastError(COPYDATASTRUCT*) { return WSAGetLastError(); }

int32_t CallWSASetLastError(COPYDATASTRUCT* request) {
  if (!RequestReaches(request, call::WSASetLastError::kSize)) return -1;
  WSASetLastError(static_cast<int16_t>(GetLow16(request->lpData, call::WSASetLastError::kError)));
  return 0;
}

int32_t CallWSACancelBlockingCall(COPYDATASTRUCT*) {
  return WSACancelBlockingCall() == 0 ? 0 : -1;
}

int32_t CallWSAIsBlocking(COPYDATASTRUCT*) { return WSAIsBlocking(); }

int32_t CallWSAStartup(COPYDATASTRUCT* request) {
  // A short request never reaches WSAStartup: WinSock is not started, and
  // the server keeps running.
  if (!RequestReaches(request, call::WSAStartup::kSize)) return -1;
  WSADATA data;
  int16_t result = WSAStartup(GetLow16(request->lpData, call::WSAStartup::kVersion), &data);
  WinsockStarted = 1;
  if (result != 0) PostQuitMessage(0);
  return result;
}

int32_t CallWSACleanup(COPYDATASTRUCT*) {
  if (WSACleanup() != 0) return -1;
  WinsockStarted = 0;
  PostQuitMessage(0);
  return 0;
}
