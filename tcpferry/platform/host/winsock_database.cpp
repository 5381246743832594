// WinSock: the database calls and gethostname, through the host's resolver
// (host_net.h). Each answer lives in the task's one buffer for its kind, as
// a 1.1 stack keeps it, valid until the next call of that kind.
//
// Host lookups may wait for a name server, so they are blocking calls: they
// claim the task's one blocking slot and wait for the lookup's thread while
// serving the task (a cancel ends them with WSAEINTR). Services and
// protocols come from local files and are answered at once.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "tcpferry/platform/host/blocking.h"
#include "tcpferry/platform/host/host_net.h"
#include "tcpferry/platform/winsock.h"

namespace win16 {
namespace {

constexpr int16_t kAddressLength = 4;  // IPv4
// Each address has a slot of 8 bytes (zeros after the 4 of the address), so
// that a reader copying 8 bytes from the first one stays inside it.
constexpr size_t kAddressSlot = 8;

// Keeps strings and the null-terminated pointer lists that point into them.
struct NameList {
  std::vector<std::string> texts;
  std::vector<char*> pointers;
  char** Set(const std::vector<std::string>& from) {
    texts = from;
    pointers.clear();
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers.data();
  }
};

struct HostBuffer {
  hostent entry{};
  std::string name;
  NameList aliases;
  std::vector<std::array<char, kAddressSlot>> addresses;
  std::vector<char*> addressPointers;
};

struct ServiceBuffer {
  servent entry{};
  std::string name;
  std::string protocol;
  NameList aliases;
};

struct ProtocolBuffer {
  protoent entry{};
  std::string name;
  NameList aliases;
};

HostBuffer hostBuffer;
ServiceBuffer serviceBuffer;
ProtocolBuffer protocolBuffer;

int16_t LookupError(host::NetLookup lookup) {
  switch (lookup) {
    case host::NetLookup::kFound: return 0;
    case host::NetLookup::kHostNotFound: return WSAHOST_NOT_FOUND;
    case host::NetLookup::kTryAgain: return WSATRY_AGAIN;
    case host::NetLookup::kNoRecovery: return WSANO_RECOVERY;
    case host::NetLookup::kNoData: return WSANO_DATA;
  }
  return WSANO_RECOVERY;
}

template <typename T>
T* Fail(int16_t error) {
  host::SetWinsockError(error);
  return nullptr;
}

hostent* FillHost(const host::NetHost& found) {
  HostBuffer& buffer = hostBuffer;
  buffer.name = found.name;
  buffer.addresses.assign(found.addresses.size(), {});
  buffer.addressPointers.clear();
  for (size_t i = 0; i < found.addresses.size(); ++i) {
    std::memcpy(buffer.addresses[i].data(), &found.addresses[i], kAddressLength);
    buffer.addressPointers.push_back(buffer.addresses[i].data());
  }
  buffer.addressPointers.push_back(nullptr);
  buffer.entry.h_name = buffer.name.data();
  buffer.entry.h_aliases = buffer.aliases.Set(found.aliases);
  buffer.entry.h_addrtype = AF_INET;
  buffer.entry.h_length = kAddressLength;
  buffer.entry.h_addr_list = buffer.addressPointers.data();
  return &buffer.entry;
}

// Runs a host lookup on its thread and waits for it as a blocking call.
hostent* WaitForHost(std::shared_ptr<host::NetHostQuery> (*start)(const void*), const void* key) {
  host::BlockingCall call;
  if (!call.Started()) return nullptr;  // WSAEINPROGRESS
  std::shared_ptr<host::NetHostQuery> query = start(key);
  if (query == nullptr) return Fail<hostent>(WSAENOBUFS);
  while (!query->Done()) {
    // Cancelled, the lookup finishes on its own and nobody reads it.
    if (call.WaitFor(query->ReadyFd(), POLLIN) == host::BlockingCall::kInterrupted)
      return nullptr;  // WSAEINTR
  }
  host::NetHost found;
  host::NetLookup lookup = query->Result(found);
  if (lookup != host::NetLookup::kFound) return Fail<hostent>(LookupError(lookup));
  return FillHost(found);
}

servent* FillService(const host::NetService& found) {
  ServiceBuffer& buffer = serviceBuffer;
  buffer.name = found.name;
  buffer.protocol = found.protocol;
  buffer.entry.s_name = buffer.name.data();
  buffer.entry.s_aliases = buffer.aliases.Set(found.aliases);
  buffer.entry.s_port = static_cast<int16_t>(found.port);
  buffer.entry.s_proto = buffer.protocol.data();
  return &buffer.entry;
}

protoent* FillProtocol(const host::NetProtocol& found) {
  ProtocolBuffer& buffer = protocolBuffer;
  buffer.name = found.name;
  buffer.entry.p_name = buffer.name.data();
  buffer.entry.p_aliases = buffer.aliases.Set(found.aliases);
  buffer.entry.p_proto = static_cast<int16_t>(found.number);
  return &buffer.entry;
}

}  // namespace

hostent* gethostbyname(const char* name) {
  if (!host::WinsockReady()) return nullptr;
  if (name == nullptr) return Fail<hostent>(WSAEFAULT);
  return WaitForHost(
      [](const void* key) { return host::NetHostQuery::ByName(static_cast<const char*>(key)); },
      name);
}

hostent* gethostbyaddr(const char* address, int16_t length, int16_t type) {
  if (!host::WinsockReady()) return nullptr;
  if (type != AF_INET) return Fail<hostent>(WSAEAFNOSUPPORT);
  if (address == nullptr || length != kAddressLength) return Fail<hostent>(WSAEFAULT);
  uint32_t value;
  std::memcpy(&value, address, sizeof value);
  return WaitForHost(
      [](const void* key) {
        return host::NetHostQuery::ByAddress(*static_cast<const uint32_t*>(key));
      },
      &value);
}

servent* getservbyname(const char* name, const char* protocol) {
  if (!host::WinsockReady()) return nullptr;
  if (name == nullptr) return Fail<servent>(WSAEFAULT);
  host::NetService found;
  host::NetLookup lookup = host::NetServiceByName(name, protocol, found);
  if (lookup != host::NetLookup::kFound) return Fail<servent>(LookupError(lookup));
  return FillService(found);
}

servent* getservbyport(int16_t port, const char* protocol) {
  if (!host::WinsockReady()) return nullptr;
  host::NetService found;
  host::NetLookup lookup = host::NetServiceByPort(static_cast<uint16_t>(port), protocol, found);
  if (lookup != host::NetLookup::kFound) return Fail<servent>(LookupError(lookup));
  return FillService(found);
}

protoent* getprotobyname(const char* name) {
  if (!host::WinsockReady()) return nullptr;
  if (name == nullptr) return Fail<protoent>(WSAEFAULT);
  host::NetProtocol found;
  host::NetLookup lookup = host::NetProtocolByName(name, found);
  if (lookup != host::NetLookup::kFound) return Fail<protoent>(LookupError(lookup));
  return FillProtocol(found);
}

protoent* getprotobynumber(int16_t number) {
  if (!host::WinsockReady()) return nullptr;
  host::NetProtocol found;
  host::NetLookup lookup = host::NetProtocolByNumber(number, found);
  if (lookup != host::NetLookup::kFound) return Fail<protoent>(LookupError(lookup));
  return FillProtocol(found);
}

int16_t gethostname(char* name, int16_t length) {
  if (!host::WinsockReady()) return SOCKET_ERROR;
  if (name == nullptr || length <= 0) {
    host::SetWinsockError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  if (host::NetHostName(name, static_cast<size_t>(length)) != 0) {
    host::SetWinsockError(WSAEFAULT);  // the name does not fit
    return SOCKET_ERROR;
  }
  return 0;
}

}  // namespace win16
