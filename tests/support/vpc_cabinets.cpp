// Cabinets for tests: the members are written to a staging folder and gcab
// packs them with their relative paths, which it stores with "\".
#include "support/vpc_cabinets.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/vpc_host_files.h"

namespace fs = std::filesystem;

bool WriteTestCabinet(const std::string& hostPath,
                      const std::vector<std::pair<std::string, std::string>>& members,
                      bool compress, std::string* error) {
  std::string stage = hostPath + ".stage";
  std::error_code ec;
  fs::remove_all(stage, ec);
  std::vector<std::string> names;
  for (const auto& m : members) {
    std::string relative = m.first;
    for (char& c : relative)
      if (c == '\\') c = '/';
    fs::path file = fs::path(stage) / relative;
    fs::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary);
    out.write(m.second.data(), static_cast<std::streamsize>(m.second.size()));
    if (!out) {
      *error = "cannot stage " + file.string();
      return false;
    }
    names.push_back(relative);
  }
  std::string target = fs::absolute(hostPath).string();
  std::vector<std::string> args = {"gcab", "-c"};
  if (compress) args.push_back("-z");
  args.push_back(target);
  args.insert(args.end(), names.begin(), names.end());
  pid_t pid = fork();
  if (pid < 0) {
    *error = "fork failed";
    return false;
  }
  if (pid == 0) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    if (chdir(stage.c_str()) != 0) _exit(126);
    execvp("gcab", argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  fs::remove_all(stage, ec);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    *error = "gcab failed (status " + std::to_string(status) + "); is gcab installed?";
    return false;
  }
  return true;
}

bool RenameCabinetMember(const std::string& hostPath, const std::string& from,
                         const std::string& to) {
  if (from.size() != to.size()) return false;
  std::string bytes = vpc_test::ReadHost(hostPath);
  size_t at = bytes.find(from + std::string(1, '\0'));
  if (at == std::string::npos) return false;
  bytes.replace(at, to.size(), to);
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}
