// The names a client and a relay server share, the same on every transport:
// the DDE service that carries the server's window handle and the item name
// that fetches a reply handle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ferry {

constexpr std::string_view kServicePrefix = "TCPFERRY.DLL-";

// The window handle in a service name "TCPFERRY.DLL-XXXX"; 0 if it is none.
uint16_t HandleOfService(std::string_view service);

// The item name that fetches a reply handle: upper-case hex, and for values
// above 7FFFFFFFh a minus sign and the two's complement.
std::string ItemName(uint32_t handle);

}  // namespace ferry
