// The EXTRACT stand-in over libmspack. libmspack reads the cabinet through
// an mspack_system of our own: input files are host files, and the one
// output "file" of an extraction is a sink, so that the caller decides where
// the bytes go (the virtual PC writes them through its DOS layer).
#include "extract/cabinet_extract.h"

#include <fcntl.h>
#include <mspack.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cabinet_extract {
namespace {

const char kSinkName[] = "\x01sink";

struct File : mspack_file {
  FILE* fp = nullptr;
  const Sink* sink = nullptr;
};

struct System {
  mspack_system base;
  const Sink* sink;
};

mspack_file* SysOpen(mspack_system* self, const char* filename, int mode) {
  System* system = reinterpret_cast<System*>(self);
  if (mode == MSPACK_SYS_OPEN_WRITE && strcmp(filename, kSinkName) == 0 && system->sink) {
    File* f = new File;
    f->sink = system->sink;
    return f;
  }
  if (mode != MSPACK_SYS_OPEN_READ) return nullptr;   // nothing else is written
  FILE* fp = fopen(filename, "rb");
  if (fp == nullptr) return nullptr;
  File* f = new File;
  f->fp = fp;
  return f;
}

void SysClose(mspack_file* file) {
  File* f = static_cast<File*>(file);
  if (f->fp) fclose(f->fp);
  delete f;
}

int SysRead(mspack_file* file, void* buffer, int bytes) {
  File* f = static_cast<File*>(file);
  if (f->fp == nullptr || bytes < 0) return -1;
  size_t n = fread(buffer, 1, static_cast<size_t>(bytes), f->fp);
  if (n == 0 && ferror(f->fp)) return -1;
  return static_cast<int>(n);
}

int SysWrite(mspack_file* file, void* buffer, int bytes) {
  File* f = static_cast<File*>(file);
  if (f->sink == nullptr || bytes < 0) return -1;
  if (!(*f->sink)(static_cast<const uint8_t*>(buffer), static_cast<size_t>(bytes))) return -1;
  return bytes;
}

int SysSeek(mspack_file* file, off_t offset, int mode) {
  File* f = static_cast<File*>(file);
  if (f->fp == nullptr) return -1;
  int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET
               : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR : SEEK_END;
  return fseeko(f->fp, offset, whence) == 0 ? 0 : -1;
}

off_t SysTell(mspack_file* file) {
  File* f = static_cast<File*>(file);
  return f->fp ? ftello(f->fp) : 0;
}

void SysMessage(mspack_file*, const char*, ...) {}
void* SysAlloc(mspack_system*, size_t bytes) { return malloc(bytes); }
void SysFree(void* p) { free(p); }
void SysCopy(void* src, void* dest, size_t bytes) { memmove(dest, src, bytes); }

const char* ErrorText(int code) {
  switch (code) {
    case MSPACK_ERR_OPEN: return "cannot be opened";
    case MSPACK_ERR_READ: return "read error";
    case MSPACK_ERR_WRITE: return "the output could not be written";
    case MSPACK_ERR_SEEK: return "seek error";
    case MSPACK_ERR_NOMEMORY: return "out of memory";
    case MSPACK_ERR_SIGNATURE: return "not a cabinet file";
    case MSPACK_ERR_DATAFORMAT: return "damaged cabinet";
    case MSPACK_ERR_CHECKSUM: return "checksum error";
    case MSPACK_ERR_DECRUNCH: return "decompression error";
    default: return "error";
  }
}

// One open cabinet with its decompressor; closes both when it goes.
class Cabinet {
 public:
  Cabinet(const Sink* sink) {
    system_.base = mspack_system{SysOpen, SysClose, SysRead, SysWrite, SysSeek, SysTell,
                                 SysMessage, SysAlloc, SysFree, SysCopy, nullptr};
    system_.sink = sink;
  }
  ~Cabinet() {
    if (cab_) decompressor_->close(decompressor_, cab_);
    if (decompressor_) mspack_destroy_cab_decompressor(decompressor_);
  }
  bool Open(const std::string& path, std::string* error) {
    int selftest;
    MSPACK_SYS_SELFTEST(selftest);
    if (selftest != MSPACK_ERR_OK) {
      *error = "libmspack was built with another file offset size";
      return false;
    }
    decompressor_ = mspack_create_cab_decompressor(&system_.base);
    if (decompressor_ == nullptr) {
      *error = "out of memory";
      return false;
    }
    cab_ = decompressor_->open(decompressor_, path.c_str());
    if (cab_ == nullptr) {
      *error = path + ": " + ErrorText(decompressor_->last_error(decompressor_));
      return false;
    }
    return true;
  }
  mscabd_cabinet* cab() { return cab_; }
  mscab_decompressor* decompressor() { return decompressor_; }

 private:
  System system_;
  mscab_decompressor* decompressor_ = nullptr;
  mscabd_cabinet* cab_ = nullptr;
};

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool GlobMatch(const char* p, const char* s) {
  for (; *p; ++p, ++s) {
    if (*p == '*') {
      for (const char* t = s;; ++t) {
        if (GlobMatch(p + 1, t)) return true;
        if (*t == 0) return false;
      }
    }
    if (*s == 0 || (*p != '?' && Upper(*p) != Upper(*s))) return false;
  }
  return *s == 0;
}

const char kUsage[] = "usage: EXTRACT [/Y] [/D] [/E] [/L dir] cabinet [file ...]\n";

// Host files: written to a temporary name in the folder and renamed into
// place, so that a failed extraction never leaves a partial file and never
// follows a link out of the folder.
class HostWriter : public Writer {
 public:
  explicit HostWriter(const std::string& dir) : dir_(dir) {}
  bool Open(const std::string& name, bool replace, std::string* error) override {
    target_ = dir_ + "/" + name;
    replace_ = replace;
    struct stat st;
    if (!replace && lstat(target_.c_str(), &st) == 0) {
      *error = name + " exists (use /Y to replace it)";
      return false;
    }
    temp_ = dir_ + "/.extract-XXXXXX";
    fd_ = mkstemp(&temp_[0]);
    if (fd_ < 0) {
      *error = dir_ + ": " + strerror(errno);
      return false;
    }
    return true;
  }
  bool Write(const uint8_t* data, size_t size, std::string* error) override {
    while (size > 0) {
      ssize_t n = write(fd_, data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *error = target_ + ": " + strerror(errno);
        return false;
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  bool Finish(bool keep, std::string* error) override {
    bool ok = close(fd_) == 0 && keep;
    fd_ = -1;
    struct stat st;
    if (ok && !replace_ && lstat(target_.c_str(), &st) == 0) {
      *error = target_ + " exists";
      ok = false;
    }
    if (ok && rename(temp_.c_str(), target_.c_str()) != 0) {
      *error = target_ + ": " + strerror(errno);
      ok = false;
    }
    if (!ok) unlink(temp_.c_str());
    return ok;
  }

 private:
  std::string dir_, target_, temp_;
  bool replace_ = false;
  int fd_ = -1;
};

}  // namespace

bool ListMembers(const std::string& cabinetPath, std::vector<Member>* members,
                 std::string* error) {
  members->clear();
  Cabinet cabinet(nullptr);
  if (!cabinet.Open(cabinetPath, error)) return false;
  for (mscabd_file* f = cabinet.cab()->files; f; f = f->next) {
    Member m;
    m.name = f->filename ? f->filename : "";
    m.size = f->length;
    m.attributes = static_cast<uint16_t>(f->attribs);
    members->push_back(m);
  }
  return true;
}

bool ExtractMember(const std::string& cabinetPath, const std::string& memberName,
                   const Sink& sink, std::string* error) {
  Cabinet cabinet(&sink);
  if (!cabinet.Open(cabinetPath, error)) return false;
  for (mscabd_file* f = cabinet.cab()->files; f; f = f->next) {
    if (f->filename == nullptr || memberName != f->filename) continue;
    int result = cabinet.decompressor()->extract(cabinet.decompressor(), f, kSinkName);
    if (result != MSPACK_ERR_OK) {
      *error = memberName + ": " + ErrorText(result);
      return false;
    }
    return true;
  }
  *error = memberName + ": not in the cabinet";
  return false;
}

std::string LastComponent(const std::string& memberName) {
  size_t slash = memberName.find_last_of("\\/");
  return slash == std::string::npos ? memberName : memberName.substr(slash + 1);
}

bool SafeOutputName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

bool NameMatches(const std::string& spec, const std::string& memberName) {
  if (spec == "*.*" || spec == "*") return true;
  std::string last = LastComponent(memberName);
  return GlobMatch(spec.c_str(), last.c_str()) || GlobMatch(spec.c_str(), memberName.c_str());
}

bool ParseCommand(const std::vector<std::string>& args, Command* command, std::string* error) {
  *command = Command{};
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() == 2 && a[0] == '/') {
      switch (Upper(a[1])) {
        case 'Y': command->overwrite = true; continue;
        case 'A': continue;
        case 'D': command->list = true; continue;
        case 'E': command->all = true; continue;
        case 'L':
          if (i + 1 >= args.size()) {
            *error = std::string("/L needs a folder\n") + kUsage;
            return false;
          }
          command->dir = args[++i];
          continue;
        default:
          *error = "unknown switch " + a + "\n" + kUsage;
          return false;
      }
    }
    positional.push_back(a);
  }
  if (positional.empty()) {
    *error = std::string("no cabinet named\n") + kUsage;
    return false;
  }
  command->cabinet = positional[0];
  command->files.assign(positional.begin() + 1, positional.end());
  if (command->files.empty() && !command->all && !command->list) {
    *error = std::string("no file named (use /E for every member)\n") + kUsage;
    return false;
  }
  return true;
}

int RunCommand(const Command& command, const std::string& cabinetHostPath, Writer* writer,
               std::string* messages) {
  std::vector<Member> members;
  std::string error;
  if (!ListMembers(cabinetHostPath, &members, &error)) {
    *messages += "Cannot read cabinet " + command.cabinet + ": " + error + "\n";
    return 1;
  }
  if (command.list) {
    for (const Member& m : members)
      *messages += m.name + " " + std::to_string(m.size) + "\n";
    return 0;
  }
  std::vector<const Member*> chosen;
  bool failed = false;
  if (command.files.empty()) {
    for (const Member& m : members) chosen.push_back(&m);
  }
  for (const std::string& spec : command.files) {
    bool found = false;
    bool pattern = spec.find_first_of("*?") != std::string::npos;
    for (const Member& m : members) {
      if (!NameMatches(spec, m.name)) continue;
      found = true;
      chosen.push_back(&m);
      if (!pattern) break;   // one name: the first member that has it
    }
    if (!found) {
      *messages += spec + ": not in " + command.cabinet + "\n";
      failed = true;
    }
  }
  for (const Member* m : chosen) {
    std::string name = LastComponent(m->name);
    if (!SafeOutputName(name)) {
      *messages += m->name + ": not a name a file can be written under\n";
      failed = true;
      continue;
    }
    if (!writer->Open(name, command.overwrite, &error)) {
      *messages += "Cannot write " + name + ": " + error + "\n";
      failed = true;
      continue;
    }
    std::string writeError;
    bool ok = ExtractMember(cabinetHostPath, m->name,
                            [&](const uint8_t* data, size_t size) {
                              return writer->Write(data, size, &writeError);
                            },
                            &error);
    if (!ok && !writeError.empty()) error = writeError;
    std::string finishError;
    bool kept = writer->Finish(ok, &finishError);
    if (!ok || !kept) {
      *messages += "Cannot extract " + m->name + ": " + (ok ? finishError : error) + "\n";
      failed = true;
    }
  }
  return failed ? 1 : 0;
}

int RunOnHost(const std::vector<std::string>& args, std::string* messages) {
  Command command;
  std::string error;
  if (!ParseCommand(args, &command, &error)) {
    *messages += error;
    return 1;
  }
  std::string dir = command.dir.empty() ? "." : command.dir;
  struct stat st;
  if (!command.list && (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    *messages += dir + ": no such folder\n";
    return 1;
  }
  HostWriter writer(dir);
  return RunCommand(command, command.cabinet, &writer, messages);
}

}  // namespace cabinet_extract
