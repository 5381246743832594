#include "support/source_tree.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

std::string SourceTreePath(const std::string& relative) {
  if (const char* root = std::getenv("PROJECT_SOURCE_DIR"))
    return std::string(root) + "/" + relative;
  std::string up = ".";
  for (int level = 0; level < 4; ++level, up += "/..")
    if (std::ifstream(up + "/" + relative)) return up + "/" + relative;
  return relative;
}

std::string ShippedMessageFile() {
  std::ifstream in(SourceTreePath("rescue/data/STRINGRC.DAT"), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
