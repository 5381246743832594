// The host, service and protocol database calls and gethostname. WinSock
// answers with its own structures full of pointers; the handlers flatten
// the official name, the numbers and, for hosts, the first address into
// fixed fields of the reply block. A lookup that finds nothing returns 0
// and leaves its error for call 40.
//
// Text fields are filled by bounded copying: at most the field's size, the
// rest NUL bytes, so a text as long as the field fills it without a NUL.
// The names a request carries are cut at their field's last byte, so that
// a name without its NUL is not read on into the fields after it.
#include <cstdint>
#include <cstring>

#include "tcpferry/relay.h"
#include "tcpferry/relay_calls.h"

using namespace win16;

namespace {

constexpr uint32_t kHostNameSize = 128;
constexpr uint32_t kAddressSize = 8;       // the first address of a host reply
constexpr uint32_t kAddressBytes = 40;     // gethostbyaddr's address field
constexpr uint32_t kProtocolNameSize = 128;
constexpr uint32_t kServiceNameSize = 80;
constexpr uint32_t kServiceProtocolSize = 48;
constexpr int16_t kMaxHostName = 128;

void BoundedCopy(uint8_t* field, uint32_t size, const char* text) {
  uint32_t n = 0;
  if (text != nullptr) {
    while (n < size && text[n] != '\0') ++n;
    std::memcpy(field, text, n);
  }
  std::memset(field + n, 0, size - n);
}

// A name field of the request read as a string: its last byte ends it.
const char* NameField(uint8_t* block, uint32_t offset, uint32_t size) {
  block[offset + size - 1] = '\0';
  return reinterpret_cast<const char*>(block + offset);
}

// The 140-byte host tail: name 128, type 2, length 2, address 8.
void FlattenHost(uint8_t* tail, const hostent* entry) {
  BoundedCopy(tail, kHostNameSize, entry->h_name);
  PutField16(tail, kHostNameSize, static_cast<uint16_t>(entry->h_addrtype));
  PutField16(tail, kHostNameSize + 2, static_cast<uint16_t>(entry->h_length));
  if (entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) return;
  // The address is h_length bytes (4 for IPv4): only those are read, the
  // rest of the field is zeros.
  uint32_t n = entry->h_length > 0 ? static_cast<uint32_t>(entry->h_length) : 0;
  if (n > kAddressSize) n = kAddressSize;
  uint8_t* address = tail + kHostNameSize + 4;
  std::memcpy(address, entry->h_addr_list[0], n);
  std::memset(address + n, 0, kAddressSize - n);
}

// The 132-byte service tail: name 80, port 4, protocol 48.
void FlattenService(uint8_t* tail, const servent* entry) {
  if (entry->s_name != nullptr) BoundedCopy(tail, kServiceNameSize, entry->s_name);
  PutField32(tail, kServiceNameSize, static_cast<uint32_t>(static_cast<int32_t>(entry->s_port)));
  if (entry->s_proto != nullptr)
    BoundedCopy(tail + kServiceNameSize + 4, kServiceProtocolSize, entry->s_proto);
}

}  // namespace

int32_t CallGetHostByAddr(COPYDATASTRUCT* request) {
  alignas(4) uint8_t block[188];
  CopyRequest(request, block, sizeof block);
  int16_t length = static_cast<int16_t>(GetLow16(block, 40));
  // The address bytes are the 40 of their field, no more.
  if (length > static_cast<int16_t>(kAddressBytes)) {
    WSASetLastError(WSAEFAULT);
    return 0;
  }
  const hostent* entry = gethostbyaddr(reinterpret_cast<const char*>(block), length,
                                       static_cast<int16_t>(GetLow16(block, 44)));
  if (entry == nullptr) return 0;
  FlattenHost(block + 48, entry);
  return ReplyBlock(block, sizeof block);
}

int32_t CallGetHostByName(COPYDATASTRUCT* request) {
  alignas(4) uint8_t block[268];
  CopyRequest(request, block, sizeof block);
  const hostent* entry = gethostbyname(NameField(block, 0, kHostNameSize));
  if (entry == nullptr) return 0;
  FlattenHost(block + 128, entry);
  return ReplyBlock(block, sizeof block);
}

int32_t CallGetProtoByName(COPYDATASTRUCT* request) {
  alignas(4) uint8_t block[258];
  CopyRequest(request, block, sizeof block);
  const protoent* entry = getprotobyname(NameField(block, 0, kProtocolNameSize));
  if (entry == nullptr) return 0;
  if (entry->p_name != nullptr) BoundedCopy(block + 128, kProtocolNameSize, entry->p_name);
  PutField16(block, 256, static_cast<uint16_t>(entry->p_proto));
  return ReplyBlock(block, sizeof block);
}

int32_t CallGetProtoByNumber(COPYDATASTRUCT* request) {
  if (!RequestReaches(request, 4)) return 0;
  const protoent* entry =
      getprotobynumber(static_cast<int16_t>(GetLow16(request->lpData, 0)));
  if (entry == nullptr) return 0;
  alignas(4) uint8_t block[132];
  BoundedCopy(block, kProtocolNameSize, entry->p_name);  // empty when it has none
  PutField32(block, 128, static_cast<uint32_t>(static_cast<int32_t>(entry->p_proto)));
  return ReplyBlock(block, sizeof block);
}

int32_t CallGetServByName(COPYDATASTRUCT* request) {
  alignas(4) uint8_t block[292];
  CopyRequest(request, block, sizeof block);
  // The protocol is always passed: an empty field is an empty string.
  const servent* entry = getservbyname(NameField(block, 0, kServiceNameSize),
                                       NameField(block, 80, kServiceNameSize));
  if (entry == nullptr) return 0;
  FlattenService(block + 160, entry);
  return ReplyBlock(block, sizeof block);
}

int32_t CallGetServByPort(COPYDATASTRUCT* request) {
  alignas(4) uint8_t block[216];
  CopyRequest(request, block, sizeof block);
  const servent* entry = getservbyport(static_cast<int16_t>(GetLow16(block, 0)),
                                       NameField(block, 4, kServiceNameSize));
  if (entry == nullptr) return 0;
  FlattenService(block + 84, entry);
  return ReplyBlock(block, sizeof block);
}

int32_t CallGetHostName(COPYDATASTRUCT* request) {
  alignas(4) uint8_t block[132];
  CopyRequest(request, block, sizeof block);
  int16_t room = static_cast<int16_t>(GetLow16(block, 0));
  if (room > kMaxHostName) room = kMaxHostName;
  if (gethostname(reinterpret_cast<char*>(block + 4), room) != 0) return -1;
  return ReplyBlock(block, sizeof block);
}
