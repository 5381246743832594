#include "support/source_tree.h"

#include <cstdlib>
#include <fstream>

#include "support/vpc_host_files.h"

std::string SourceTreePath(const std::string& relative) {
  if (const char* root = std::getenv("PROJECT_SOURCE_DIR"))
    return std::string(root) + "/" + relative;
  std::string up = ".";
  for (int level = 0; level < 4; ++level, up += "/..")
    if (std::ifstream(up + "/" + relative)) return up + "/" + relative;
  return relative;
}

std::string ShippedMessageFile() {
  return vpc_test::ReadHost(SourceTreePath("rescue/data/STRINGRC.DAT"));
}
