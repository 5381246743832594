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

namespace {

const char kUsage[] = "usage: mkimplode binary|ascii 1024|2048|4096 IN OUT\n"
                      "       mkimplode --help | --version\n";

const char kManual[] =
    "\n"
    "Implodes the host file IN into OUT with the project's encoder: binary or\n"
    "ascii literals, a dictionary of 1024, 2048 or 4096 bytes. Used to cross-check\n"
    "the encoder against an independent decoder. No environment variables.\n"
    "\n"
    "Exit status: 0 written, 1 IN cannot be read or OUT written, 2 bad command line.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::printf("%s%s", kUsage, kManual);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("mkimplode %s\n", PROJECT_VERSION_TEXT);
    return 0;
  }
  if (argc != 5) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string size = argv[2];
  if (size != "1024" && size != "2048" && size != "4096") {
    std::fprintf(stderr, "mkimplode: the dictionary size is 1024, 2048 or 4096, not %s\n", argv[2]);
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
