// Host-side looks at a machine folder for the virtual PC's own tests: what
// the layer left on the host, checked without going through the layer.
#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vpc_test {

inline std::string ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteHost(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// The user.DOSATTRIB text of a host file ("" when it has none).
inline std::string DosAttribText(const std::string& path) {
  char text[64];
  ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", text, sizeof text);
  return n < 0 ? "" : std::string(text, static_cast<size_t>(n));
}

// The DOS attributes of a host file or directory as the layer shows them:
// its user.DOSATTRIB value (hex text, "0x27"), else 10h for a directory and
// 20h for a file.
inline uint8_t HostAttributes(const std::string& path) {
  char text[32];
  ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", text, sizeof text - 1);
  if (n <= 0) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec) ? 0x10 : 0x20;
  }
  text[n] = '\0';
  return static_cast<uint8_t>(std::strtoul(text, nullptr, 16));
}

// The names in a host folder, sorted.
inline std::vector<std::string> HostNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace vpc_test
