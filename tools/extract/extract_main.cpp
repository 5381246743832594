// extract: the EXTRACT stand-in on host folders.
//   extract [/Y] [/D] [/E] [/L dir] cabinet [file ...]
#include <cstdio>

#include "extract/cabinet_extract.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string messages;
  int status = cabinet_extract::RunOnHost(args, &messages);
  fputs(messages.c_str(), status == 0 ? stdout : stderr);
  return status;
}
