// The host, service and protocol database calls and gethostname; the
// answers live in buffers of the calling thread, as the host's do.
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "client/ferry_call_blocks.h"
#include "client/ferry_sockets.h"
#include "tcpferry/call_table.h"
#include "tcpferry/winsock_errors.h"

namespace ferry {
namespace {

// The calling thread's answers to the lookups.
struct HostAnswer {
  // The entry handed to the caller points into the other members, so it is good only as long as
  // they are unchanged.
  hostent entry{};
  std::string name;
  uint8_t address[4] = {};
  // A lone null is an empty list: no aliases are passed on, yet callers can walk the list as
  // usual.
  char* aliases[1] = {nullptr};
  // Room for one address and the null that ends the list.
  char* addresses[2] = {nullptr, nullptr};
};
struct ServiceAnswer {
  servent entry{};
  std::string name;
  std::string protocol;
  char* aliases[1] = {nullptr};
};
struct ProtocolAnswer {
  protoent entry{};
  std::string name;
  char* aliases[1] = {nullptr};
};
// One answer of each kind per thread: a returned pointer holds until the same thread's next lookup
// of that kind, and other threads cannot disturb it. A service lookup leaves an earlier host entry
// alone.
thread_local HostAnswer hostAnswer;
thread_local ServiceAnswer serviceAnswer;
thread_local ProtocolAnswer protocolAnswer;

// The host entry at `tail` of a host reply.
hostent* HostFromTail(const std::vector<uint8_t>& reply, size_t tail) {
  namespace field = call::host_entry;
  HostAnswer& answer = hostAnswer;
  answer.name = TextAt(reply, tail + field::kName, field::kNameSize);
  uint16_t length = U16(reply, tail + field::kAddressLength);
  // Only 4-byte AF_INET addresses are passed on. The length must be settled before the copy, which
  // always takes four bytes.
  if (U16(reply, tail + field::kAddressType) != AF_INET || length != sizeof answer.address) {
    h_errno = NO_DATA;
    return nullptr;
  }
  std::memcpy(answer.address, reply.data() + tail + field::kAddress, sizeof answer.address);
  answer.addresses[0] = reinterpret_cast<char*>(answer.address);
  // Set anew for each answer, because assigning to `name` may have moved its text.
  answer.entry.h_name = answer.name.data();
  answer.entry.h_aliases = answer.aliases;
  answer.entry.h_addrtype = AF_INET;
  answer.entry.h_length = 4;
  answer.entry.h_addr_list = answer.addresses;
  return &answer.entry;
}

// The service entry at `tail` of a service reply.
servent* ServiceFromTail(const std::vector<uint8_t>& reply, size_t tail) {
  namespace field = call::service_entry;
  ServiceAnswer& answer = serviceAnswer;
  answer.name = TextAt(reply, tail + field::kName, field::kNameSize);
  answer.protocol = TextAt(reply, tail + field::kProtocol, field::kProtocolSize);
  // As with the host name, the pointers are taken after both strings have their new text.
  answer.entry.s_name = answer.name.data();
  answer.entry.s_aliases = answer.aliases;
  // Network order, in the low 16 bits.
  answer.entry.s_port = static_cast<int>(U32(reply, tail + field::kPort) & 0xFFFF);
  answer.entry.s_proto = answer.protocol.data();
  return &answer.entry;
}

// Builds the answer for both protocol lookups. It keeps its own copy of the name, since the reply
// block is gone when they return.
protoent* Protocol(const std::string& name, int number) {
  ProtocolAnswer& answer = protocolAnswer;
  answer.name = name;
  answer.entry.p_name = answer.name.data();
  answer.entry.p_aliases = answer.aliases;
  answer.entry.p_proto = number;
  return &answer.entry;
}

}  // namespace

// One lookup: the reply block of the size the call table gives, or false
// with h_errno and errno set (a transport failure too).
bool Sockets::Lookup(call::Index index, const std::vector<uint8_t>& block,
                     std::vector<uint8_t>& reply) {
  try {
    Outcome out = Relay(index, block);
    if (out.failed) {
      // Both variables are set because host callers look at h_errno, while service and protocol
      // callers have only errno.
      h_errno = HostErrorOfWinsock(out.error);
      errno = ErrnoOfWinsock(out.error);
      return false;
    }
    // The converters read fields at fixed offsets, so a block of any other size is turned away
    // before they see it.
    if (out.reply.size() != call::kTable[index].reply) {
      h_errno = NO_RECOVERY;
      errno = EIO;
      return false;
    }
    reply = std::move(out.reply);
    return true;
  } catch (const TransportError& error) {
    // The exception stops here, since the lookups report failure by a null pointer. h_errno gets
    // the permanent failure, and errno tells what went wrong in the transport.
    h_errno = NO_RECOVERY;
    errno = ErrnoOfTransport(error);
    return false;
  }
}

hostent* Sockets::gethostbyname(const char* name) {
  namespace field = call::gethostbyname;
  // A name as long as the field would leave no room for its closing zero, so it is reported as not
  // found without asking the server.
  if (name == nullptr || std::strlen(name) >= field::kNameSize) {
    h_errno = HOST_NOT_FOUND;
    return nullptr;
  }
  Block block(call::kGetHostByName);
  block.Text(field::kName, name, field::kNameSize);
  std::vector<uint8_t> reply;
  return Lookup(call::kGetHostByName, block.bytes(), reply) ? HostFromTail(reply, field::kHost)
                                                            : nullptr;
}

hostent* Sockets::gethostbyaddr(const void* address, socklen_t length, int type) {
  namespace field = call::gethostbyaddr;
  // A longer address would not fit the field; a shorter one goes through with its true length
  // beside it.
  if (address == nullptr || length > field::kAddressSize) {
    h_errno = NO_RECOVERY;
    return nullptr;
  }
  Block block(call::kGetHostByAddr);
  block.Bytes(field::kAddress, address, length)
      .U32(field::kAddressLength, static_cast<uint32_t>(length))
      .U32(field::kAddressType, static_cast<uint32_t>(type));
  std::vector<uint8_t> reply;
  return Lookup(call::kGetHostByAddr, block.bytes(), reply) ? HostFromTail(reply, field::kHost)
                                                            : nullptr;
}

servent* Sockets::getservbyname(const char* name, const char* protocol) {
  namespace field = call::getservbyname;
  if (name == nullptr) return nullptr;
  // No protocol means any: the stack is always given one, so try both.
  if (protocol == nullptr) {
    // If both protocols know the name, tcp wins; if neither does, errno is the one from the udp
    // try.
    servent* found = getservbyname(name, "tcp");
    return found != nullptr ? found : getservbyname(name, "udp");
  }
  Block block(call::kGetServByName);
  block.Text(field::kName, name, field::kNameSize)
      .Text(field::kProtocol, protocol, field::kProtocolSize);
  std::vector<uint8_t> reply;
  return Lookup(call::kGetServByName, block.bytes(), reply)
             ? ServiceFromTail(reply, field::kService)
             : nullptr;
}

servent* Sockets::getservbyport(int port, const char* protocol) {
  namespace field = call::getservbyport;
  if (protocol == nullptr) {
    // Takes tcp before udp, as getservbyname does.
    servent* found = getservbyport(port, "tcp");
    return found != nullptr ? found : getservbyport(port, "udp");
  }
  Block block(call::kGetServByPort);
  // The port travels in network order as the caller gave it, with the upper bits cut off. On a
  // little-endian host port 80 arrives as htons(80), 5000h, and is sent as that.
  block.U32(field::kPort, static_cast<uint32_t>(port) & 0xFFFF)
      .Text(field::kProtocol, protocol, field::kProtocolSize);
  std::vector<uint8_t> reply;
  return Lookup(call::kGetServByPort, block.bytes(), reply)
             ? ServiceFromTail(reply, field::kService)
             : nullptr;
}

protoent* Sockets::getprotobyname(const char* name) {
  namespace field = call::getprotobyname;
  if (name == nullptr) return nullptr;
  Block block(call::kGetProtoByName);
  block.Text(field::kName, name, field::kNameSize);
  std::vector<uint8_t> reply;
  if (!Lookup(call::kGetProtoByName, block.bytes(), reply)) return nullptr;
  // This reply holds the number in 16 bits and the cast keeps its sign: FFFFh becomes -1. The
  // reply to getprotobynumber has 32 bits.
  return Protocol(TextAt(reply, field::kOfficialName, field::kOfficialNameSize),
                  static_cast<int16_t>(U16(reply, field::kNumber)));
}

protoent* Sockets::getprotobynumber(int number) {
  namespace field = call::getprotobynumber;
  Block block(call::kGetProtoByNumber);
  // A negative number is sent as its two's complement; the signed cast on the reply's number turns
  // such a value back.
  block.U32(field::kNumber, static_cast<uint32_t>(number));
  std::vector<uint8_t> reply;
  if (!Lookup(call::kGetProtoByNumber, block.bytes(), reply)) return nullptr;
  return Protocol(TextAt(reply, field::kReplyName, field::kReplyNameSize),
                  static_cast<int32_t>(U32(reply, field::kReplyNumber)));
}

// The whole body is a function try block; FERRY_TRANSPORT_GUARD after the closing brace supplies
// its handler.
int Sockets::gethostname(char* name, size_t size) try {
  namespace field = call::gethostname;
  if (name == nullptr || size == 0) return Failed(EINVAL);
  Block block(call::kGetHostName);
  // Tells the server how much room there is, at most the reply field's size. The minimum is taken
  // in size_t, so a huge `size` is capped before it is narrowed to 32 bits.
  block.U32(field::kRoom, static_cast<uint32_t>(std::min<size_t>(size, field::kNameSize)));
  Outcome out = Relay(call::kGetHostName, block.bytes());
  // For this call WSAEFAULT means that the name does not fit the room given, so it becomes
  // ENAMETOOLONG and not the EFAULT of the general mapping.
  if (out.failed)
    return Failed(out.error == wsa::WSAEFAULT ? ENAMETOOLONG : ErrnoOfWinsock(out.error));
  if (out.reply.size() != field::kSize) return Failed(EIO);
  std::string text = TextAt(out.reply, field::kName, field::kNameSize);
  // The closing zero counts too: an 8-character name needs a `size` of 9. This test bounds the
  // copy below, whatever the server sent.
  if (text.size() + 1 > size) return Failed(ENAMETOOLONG);
  std::memcpy(name, text.c_str(), text.size() + 1);
  return 0;
}
FERRY_TRANSPORT_GUARD(-1)

#undef FERRY_TRANSPORT_GUARD

}  // namespace ferry
