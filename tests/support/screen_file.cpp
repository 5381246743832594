#include "support/screen_file.h"

#include <cstdio>
#include <sstream>

#include "support/vpc_host_files.h"

std::vector<ScreenFileShot> ParseScreenFile(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  std::vector<ScreenFileShot> shots;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& head = lines[i];
    if (head.rfind("--- screen ", 0) != 0) continue;
    if (i + 51 >= lines.size()) break;  // a snapshot cut short
    ScreenFileShot shot;
    size_t colon = head.find(": ");
    size_t tail = head.rfind(" ---");
    if (colon != std::string::npos && tail != std::string::npos && tail > colon)
      shot.reason = head.substr(colon + 2, tail - colon - 2);
    std::sscanf(lines[i + 1].c_str(), "cursor %d %d", &shot.cursorRow,
                &shot.cursorColumn);
    for (int r = 0; r < 25; ++r) shot.rows.push_back(lines[i + 2 + r]);
    for (int r = 0; r < 25; ++r) {
      const std::string& hex = lines[i + 27 + r];
      std::vector<uint8_t> row;
      for (size_t c = 0; c + 1 < hex.size(); c += 2)
        row.push_back(uint8_t(std::stoul(hex.substr(c, 2), nullptr, 16)));
      shot.attributes.push_back(row);
    }
    shots.push_back(shot);
    i += 51;
  }
  return shots;
}

std::vector<ScreenFileShot> ReadScreenFile(const std::string& path) {
  return ParseScreenFile(vpc_test::ReadHost(path));
}
