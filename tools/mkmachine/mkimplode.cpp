// mkimplode binary|ascii 1024|2048|4096 IN OUT: implodes a host file with
// our encoder. Used by vectors/make-vectors.sh to cross-check the encoder
// against an independent decoder; not part of any machine folder.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "formats.h"
#include "hostfs.h"
#include "implode.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: mkimplode binary|ascii 1024|2048|4096 IN OUT\n");
    return 2;
  }
  std::string mode = argv[1];
  if (mode != "binary" && mode != "ascii") {
    std::fprintf(stderr, "mkimplode: the literal mode is binary or ascii, not %s\n", argv[1]);
    return 2;
  }
  try {
    auto literals = mode == "ascii" ? mkmachine::ImplodeLiterals::Ascii
                                    : mkmachine::ImplodeLiterals::Binary;
    std::string input = mkmachine::ReadHostFile(argv[3]);
    mkmachine::WriteHostFile(argv[4],
                             mkmachine::Implode(input, literals, uint16_t(std::atoi(argv[2]))));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkimplode: %s\n", e.what());
    return 1;
  }
  return 0;
}
