// What keeps the relay's fuzz targets off the network: addresses in bind,
// connect and sendto blocks and in gethostbyaddr are set to 127.0.0.1,
// names for gethostbyname are local ones, and socket makes only stream and
// datagram sockets. A host lookup whose block is too short to carry the
// whole local name or address is not made at all: a name cut short ("loc")
// or an address left partly random is not in the hosts file, and the
// resolver would ask the name server. (gethostbyaddr goes to the resolver
// only with family AF_INET and length 4, and then its address is
// 127.0.0.1.) Service and protocol lookups read only the services and
// protocols files.
#pragma once

#include <cstdint>
#include <cstring>

#include "tcpferry/call_table.h"

namespace keep_local {

constexpr uint8_t kLoopback[4] = {127, 0, 0, 1};

inline void PutLoopback(uint8_t* block, uint32_t size, uint32_t offset) {
  for (uint32_t i = 0; i < 4 && offset + i < size; ++i) block[offset + i] = kLoopback[i];
}

inline const char* LocalHostName(const uint8_t* block, uint32_t size) {
  return size > 0 && (block[0] & 1) ? "127.0.0.1" : "localhost";
}

// Whether a call can go out as it stands: a host lookup whose block cannot
// hold its whole local name or address stays unmade.
inline bool StaysLocal(uint16_t index, const uint8_t* block, uint32_t size) {
  if (index == call::kGetHostByAddr)
    return size >= call::gethostbyaddr::kAddress + sizeof kLoopback;
  if (index == call::kGetHostByName)
    return size > call::gethostbyname::kName + std::strlen(LocalHostName(block, size));
  return true;
}

// Keeps the call off the network.
inline void MakeLocal(uint16_t index, uint8_t* block, uint32_t size) {
  constexpr uint32_t kInAddr = 4;  // the address inside a sockaddr_in
  switch (index) {
    case call::kBind:
    case call::kConnect:
      PutLoopback(block, size, call::socket_address::kAddress + kInAddr);
      break;
    case call::kSendTo:
      PutLoopback(block, size, call::sendto::kAddress + kInAddr);
      break;
    case call::kSocket: {  // stream or datagram
      const uint32_t type = call::socket::kType;
      if (size > type) block[type] = static_cast<uint8_t>(1 + (block[type] & 1));
      if (size > type + 1) block[type + 1] = 0;
      break;
    }
    case call::kGetHostByAddr:
      PutLoopback(block, size, call::gethostbyaddr::kAddress);
      break;
    case call::kGetHostByName: {
      const char* name = LocalHostName(block, size);
      const uint32_t at = call::gethostbyname::kName;
      for (uint32_t i = 0; i <= std::strlen(name) && at + i < size; ++i)
        block[at + i] = static_cast<uint8_t>(name[i]);
      break;
    }
    default:
      break;
  }
}

}  // namespace keep_local
