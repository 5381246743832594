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

#include "tcpferry/call_handlers.h"
#include "tcpferry/relay.h"

using namespace win16;

namespace {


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

// The host entry that ends both host replies: name, type, length and the
// first address.
void FlattenHost(uint8_t* tail, const hostent* entry) {
  namespace field = call::host_entry;
  BoundedCopy(tail + field::kName, field::kNameSize, entry->h_name);
  PutField16(tail, field::kAddressType, static_cast<uint16_t>(entry->h_addrtype));
  PutField16(tail, field::kAddressLength, static_cast<uint16_t>(entry->h_length));
  if (entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr) return;
  // The address is h_length bytes (4 for IPv4): only those are read, the
  // rest of the field is zeros.
  uint32_t n = entry->h_length > 0 ? static_cast<uint32_t>(entry->h_length) : 0;
  if (n > field::kAddressSize) n = field::kAddressSize;
  uint8_t* address = tail + field::kAddress;
  std::memcpy(address, entry->h_addr_list[0], n);
  std::memset(address + n, 0, field::kAddressSize - n);
}

// The service entry that ends both service replies: name, port, protocol.
void FlattenService(uint8_t* tail, const servent* entry) {
  namespace field = call::service_entry;
  if (entry->s_name != nullptr) BoundedCopy(tail + field::kName, field::kNameSize, entry->s_name);
  PutField32(tail, field::kPort, static_cast<uint32_t>(static_cast<int32_t>(entry->s_port)));
  if (entry->s_proto != nullptr)
    BoundedCopy(tail + field::kProtocol, field::kProtocolSize, entry->s_proto);
}

}  // namespace

int32_t CallGetHostByAddr(COPYDATASTRUCT* request) {
  namespace field = call::gethostbyaddr;
  alignas(4) uint8_t block[field::kSize];
  CopyRequest(request, block, sizeof block);
  int16_t length = static_cast<int16_t>(GetLow16(block, field::kAddressLength));
  // The address bytes are those of their field, no more.
  if (length > static_cast<int16_t>(field::kAddressSize)) {
    WSASetLastError(WSAEFAULT);
    return 0;
  }
  const hostent* entry =
      gethostbyaddr(reinterpret_cast<const char*>(block + field::kAddress), length,
                    static_cast<int16_t>(GetLow16(block, field::kAddressType)));
  if (entry == nullptr) return 0;
  FlattenHost(block + field::kHost, entry);
  return ReplyBlock(block, sizeof block);
}

int32_t CallGetHostByName(COPYDATASTRUCT* request) {
  namespace field = call::gethostbyname;
  alignas(4) uint8_t block[field::kSize];
  CopyRequest(request, block, sizeof block);
  const hostent* entry = gethostbyname(NameField(block, field::kName, field::kNameSize));
  if (entry == nullptr) return 0;
  FlattenHost(block + field::kHost, entry);
  return ReplyBlock(block, sizeof block);
}

int32_t CallGetProtoByName(COPYDATASTRUCT* request) {
  namespace field = call::getprotobyname;
  alignas(4) uint8_t block[field::kSize];
  CopyRequest(request, block, sizeof block);
  const protoent* entry = getprotobyname(NameField(block, field::kName, field::kNameSize));
  if (entry == nullptr) return 0;
  if (entry->p_name != nullptr)
    BoundedCopy(block + field::kOfficialName, field::kOfficialNameSize, entry->p_name);
  PutField16(block, field::kNumber, static_cast<uint16_t>(entry->p_proto));
  return ReplyBlock(block, sizeof block);
}

int32_t CallGetProtoByNumber(COPYDATASTRUCT* request) {
  namespace field = call::getprotobynumber;
  if (!RequestReaches(request, field::kSize)) return 0;
  const protoent* entry =
      getprotobynumber(static_cast<int16_t>(GetLow16(request->lpData, field::kNumber)));
  if (entry == nullptr) return 0;
  alignas(4) uint8_t block[field::kReplySize];
  // The name is empty when the entry has none.
  BoundedCopy(block + field::kReplyName, field::kReplyNameSize, entry->p_name);
  PutField32(block, field::kReplyNumber,
             static_cast<uint32_t>(static_cast<int32_t>(entry->p_proto)));
  return ReplyBlock(block, sizeof block);
}

int32_t CallGetServByName(COPYDATASTRUCT* request) {
  namespace field = call::getservbyname;
  alignas(4) uint8_t block[field::kSize];
  CopyRequest(request, block, sizeof block);
  // The protocol is always passed: an empty field is an empty string.
  const servent* entry = getservbyname(NameField(block, field::kName, field::kNameSize),
                                       NameField(block, field::kProtocol, field::kProtocolSize));
  if (entry == nullptr) return 0;
  FlattenService(block + field::kService, entry);
  return ReplyBlock(block, sizeof block);
}

int32_t CallGetServByPort(COPYDATASTRUCT* request) {
  namespace field = call::getservbyport;
  alignas(4) uint8_t block[field::kSize];
  CopyRequest(request, block, sizeof block);
  const servent* entry =
      getservbyport(static_cast<int16_t>(GetLow16(block, field::kPort)),
                    NameField(block, field::kProtocol, field::kProtocolSize));
  if (entry == nullptr) return 0;
  FlattenService(block + field::kService, entry);
  return ReplyBlock(block, sizeof block);
}

int32_t CallGetHostName(COPYDATASTRUCT* request) {
  namespace field = call::gethostname;
  alignas(4) uint8_t block[field::kSize];
  CopyRequest(request, block, sizeof block);
  int16_t room = static_cast<int16_t>(GetLow16(block, field::kRoom));
  // At most the name field.
  if (room > static_cast<int16_t>(field::kNameSize)) room = field::kNameSize;
  if (gethostname(reinterpret_cast<char*>(block + field::kName), room) != 0) return -1;
  return ReplyBlock(block, sizeof block);
}
