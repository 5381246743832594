// A temporary machine folder for tests (see temp_machine.h). It writes
// MACHINE.INI and the drive folders directly on the host, as a user setting
// up a machine would; the virtual PC then boots it like any other.
#include "support/temp_machine.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "support/vpc_host_files.h"

namespace fs = std::filesystem;

struct TempMachine::Ini {
  // Sections and keys in the order they were first set.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections;

  void Set(const std::string& section, const std::string& key, const std::string& value) {
    for (auto& s : sections) {
      if (s.first != section) continue;
      for (auto& kv : s.second) {
        if (kv.first == key) {
          kv.second = value;
          return;
        }
      }
      s.second.emplace_back(key, value);
      return;
    }
    sections.push_back({section, {{key, value}}});
  }

  std::string Get(const std::string& section, const std::string& key) const {
    for (const auto& s : sections)
      if (s.first == section)
        for (const auto& kv : s.second)
          if (kv.first == key) return kv.second;
    return "";
  }
};

namespace {

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// An existing entry of the folder with this name ignoring case (the
// all-upper-case spelling first, as the virtual PC picks it), else the name
// in upper case, as DOS would create it.
std::string EntryName(const fs::path& dir, const std::string& name) {
  std::string upper = Upper(name);
  std::error_code ec;
  if (fs::exists(dir / upper, ec)) return upper;
  std::string best;
  if (fs::is_directory(dir, ec)) {
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      std::string n = entry.path().filename().string();
      if (Upper(n) == upper && (best.empty() || n < best)) best = n;
    }
  }
  return best.empty() ? upper : best;
}

}  // namespace

TempMachine::TempMachine() : ini_(new Ini) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rescue-machine-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  if (mkdtemp(buffer.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary folder: " << strerror(errno);
    return;
  }
  dir_ = buffer.data();
  ini_->Set("machine", "program", "A:\\RESCUE.EXE");
  ini_->Set("machine", "current", "C");
  ini_->Set("machine", "lastdrive", "Z");
  ini_->Set("machine", "windows", "0");
  ini_->Set("machine", "xms", "1");
  ini_->Set("machine", "video", "3");
  ini_->Set("machine", "heap", "0");
  Drive('A', "floppy");
  Drive('C', "c");
  ini_->Set("keys", "script", "");
}

TempMachine::~TempMachine() {
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

void TempMachine::Drive(char letter, const std::string& folder, const std::string& flags) {
  std::string key(1, static_cast<char>(toupper(static_cast<unsigned char>(letter))));
  ini_->Set("drives", key, flags.empty() ? folder : folder + ", " + flags);
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(fs::path(folder).is_absolute() ? fs::path(folder)
                                                          : fs::path(dir_) / folder, ec);
  }
}

void TempMachine::Set(const std::string& section, const std::string& key,
                      const std::string& value) {
  ini_->Set(section, key, value);
}

std::string TempMachine::HostPath(const std::string& dosPath) const {
  if (dosPath.size() < 2 || dosPath[1] != ':') return "";
  std::string letter(1, static_cast<char>(toupper(static_cast<unsigned char>(dosPath[0]))));
  std::string entry = ini_->Get("drives", letter);
  if (entry.empty()) return "";
  std::string folder = entry.substr(0, entry.find(','));
  while (!folder.empty() && folder.back() == ' ') folder.pop_back();
  std::string rest = dosPath.substr(2);
  if (folder.empty()) {
    // A substituted drive without a folder of its own shows the path it
    // stands for.
    size_t at = Upper(entry).find("SUBST=");
    if (at == std::string::npos) return "";
    std::string subst = entry.substr(at + 6);
    subst = subst.substr(0, subst.find(','));
    return HostPath(subst + "\\" + rest);
  }
  fs::path host = fs::path(folder).is_absolute() ? fs::path(folder) : fs::path(dir_) / folder;
  for (const std::string& part : Components(rest)) host /= EntryName(host, part);
  return host.string();
}

void TempMachine::WriteFile(const std::string& dosPath, const std::string& content) {
  std::string host = HostPath(dosPath);
  ASSERT_FALSE(host.empty()) << "no drive for " << dosPath;
  std::error_code ec;
  fs::create_directories(fs::path(host).parent_path(), ec);
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << host;
}

void TempMachine::MakeDirectory(const std::string& dosPath) {
  std::string host = HostPath(dosPath);
  ASSERT_FALSE(host.empty()) << "no drive for " << dosPath;
  std::error_code ec;
  fs::create_directories(host, ec);
  ASSERT_FALSE(ec) << "cannot make " << host << ": " << ec.message();
}

void TempMachine::SetAttributes(const std::string& dosPath, uint8_t attributes) {
  std::string host = HostPath(dosPath);
  char text[8];
  int n = snprintf(text, sizeof text, "0x%x", attributes);
  ASSERT_EQ(0, setxattr(host.c_str(), "user.DOSATTRIB", text, static_cast<size_t>(n), 0))
      << host << ": " << strerror(errno);
}

std::string TempMachine::ReadFile(const std::string& dosPath, bool* exists) const {
  std::ifstream in(HostPath(dosPath), std::ios::binary);
  if (exists) *exists = static_cast<bool>(in);
  if (!in) return "";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TempMachine::Exists(const std::string& dosPath) const {
  std::error_code ec;
  std::string host = HostPath(dosPath);
  return !host.empty() && fs::exists(host, ec);
}

uint8_t TempMachine::Attributes(const std::string& dosPath) const {
  return vpc_test::HostAttributes(HostPath(dosPath));
}

void TempMachine::WriteMachineIni() const {
  std::ofstream out(dir_ + "/MACHINE.INI", std::ios::binary | std::ios::trunc);
  for (const auto& section : ini_->sections) {
    out << "[" << section.first << "]\n";
    for (const auto& kv : section.second) out << kv.first << "=" << kv.second << "\n";
  }
}

std::unique_ptr<vpc::Session> TempMachine::Boot(const std::string& keys) {
  vpc::BootOptions options;
  options.keysGiven = true;
  options.keys = keys;
  return Boot(options);
}

std::unique_ptr<vpc::Session> TempMachine::Boot(const vpc::BootOptions& given) {
  vpc::BootOptions options = given;
  if (options.machineDir.empty()) options.machineDir = dir_;
  WriteMachineIni();
  std::string error;
  std::unique_ptr<vpc::Session> session = vpc::Session::Boot(options, &error);
  if (!session) ADD_FAILURE() << "the virtual PC refused the machine: " << error;
  return session;
}
