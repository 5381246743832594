// Microsoft cabinet files, written through libgcab with MSZIP compression,
// as the setup CD carries them.
#pragma once

#include <string>
#include <vector>

namespace mkmachine {

struct CabMember {
  std::string name;      // the name stored in the cabinet (8.3)
  std::string content;
  uint8_t attributes = 0x20;
};

// Writes the cabinet to the host path (one MSZIP folder, fixed dates so that
// two runs write the same bytes). Throws std::runtime_error.
void WriteCabinet(const std::string& path, const std::vector<CabMember>& members);

}  // namespace mkmachine
