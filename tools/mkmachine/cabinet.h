// Microsoft cabinet files, written through libgcab with MSZIP compression,
// as the setup CD carries them, or with their folders stored uncompressed
// (for the DOS stand-in EXTRACT, which reads only those).
#pragma once

#include <string>
#include <vector>

namespace mkmachine {

struct CabMember {
  std::string name;      // the name stored in the cabinet (8.3)
  std::string content;
  uint8_t attributes = 0x20;
};

// Writes the cabinet to the host path (one folder, MSZIP unless stored is
// set, fixed dates so that two runs write the same bytes). Throws
// std::runtime_error.
void WriteCabinet(const std::string& path, const std::vector<CabMember>& members,
                  bool stored = false);

}  // namespace mkmachine
