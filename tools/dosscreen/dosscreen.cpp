// dosscreen IN OUT: converts a screen file that RESCUE.EXE wrote through
// RESCUE_SCREEN (text rows in code page 437) into the virtual PC's --screen
// form (UTF-8), for the checks that read both.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/host/vpc.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: dosscreen IN OUT\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    fprintf(stderr, "dosscreen: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string text(std::istreambuf_iterator<char>(in), {});
  std::ofstream out(argv[2], std::ios::binary);
  out << vpc::ScreenFileFromCp437(text);
  if (!out) {
    fprintf(stderr, "dosscreen: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
