#include "hostfs.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace mkmachine {

const char kMachineMarker[] = ".mkmachine";

namespace {

[[noreturn]] void Fail(const std::string& what, const std::string& path, int error) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

}  // namespace

void MakeHostDirectory(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) Fail("cannot make the directory", path, ec.value());
}

void WriteHostFile(const std::string& path, std::string_view content,
                   uint8_t attributes) {
  fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) MakeHostDirectory(parent.string());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) Fail("cannot create", path, errno);
  size_t written = content.empty() ? 0 : std::fwrite(content.data(), 1, content.size(), f);
  int error = errno;
  if (std::fclose(f) != 0 || written != content.size()) Fail("cannot write", path, error ? error : EIO);
  if (attributes != 0x20) SetHostAttributes(path, attributes);
}

void SetHostAttributes(const std::string& path, uint8_t attributes) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02x", attributes);
  if (setxattr(path.c_str(), "user.DOSATTRIB", text, std::strlen(text), 0) != 0)
    Fail("cannot set user.DOSATTRIB on", path, errno);
}

void RemoveHostFile(const std::string& path) {
  std::error_code ec;
  if (!fs::remove(path, ec) && ec) Fail("cannot remove", path, ec.value());
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail("cannot read", path, errno ? errno : ENOENT);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PrepareMachineFolder(const std::string& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    MakeHostDirectory(dir);
  } else {
    if (!fs::is_directory(dir, ec))
      throw std::runtime_error(dir + " exists and is not a directory");
    bool empty = fs::is_empty(dir, ec);
    if (ec) Fail("cannot read the directory", dir, ec.value());
    if (!empty) {
      if (!fs::exists(fs::path(dir) / kMachineMarker, ec))
        throw std::runtime_error(dir + " is not empty and was not written by mkmachine "
                                 "(no " + kMachineMarker + " in it); refusing to replace it");
      for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        fs::remove_all(entry.path(), ec);
        if (ec) Fail("cannot remove", entry.path().string(), ec.value());
      }
    }
  }
  WriteHostFile((fs::path(dir) / kMachineMarker).string(),
                "This machine folder was written by mkmachine; the next run "
                "into it replaces everything here.\n");
}

}  // namespace mkmachine
