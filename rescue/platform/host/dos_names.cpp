// DOS names on host folders.
//
// A DOS name is 8.3: a base of 1-8 characters and an optional extension of
// 1-3, from A-Z, 0-9 and ! # $ % & ' ( ) - @ ^ _ ` { } ~. What a program
// passes is made canonical as DOS does it (upper case, base and extension cut
// to 8 and 3 characters). A host entry is seen by DOS only when its own name
// is such a name (in any case); other host entries are invisible. Names are
// looked up ignoring case; when the host holds several spellings of one
// name, the bytewise smallest wins, which is the all-upper-case one when it
// exists, so new files (made upper case by the layer) always win.
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/host/vpc_internal.h"

namespace vpc::detail {
namespace {

bool DosNameChar(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= '0' && c <= '9') return true;
  return c != 0 && strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// One part of a name (up to a dot or its end) in its FCB field; * fills
// the rest of the field with ?.
const char* FcbPart(const char* part, char* out, size_t width) {
  size_t i = 0;
  for (; *part != 0 && *part != '.'; ++part) {
    if (i >= width) continue;
    if (*part == '*') {
      for (; i < width; ++i) out[i] = '?';
      continue;
    }
    out[i++] = *part;
  }
  for (; i < width; ++i) out[i] = ' ';
  return part;
}

}  // namespace

std::string UpperAscii(std::string text) {
  for (char& c : text) c = Upper(c);
  return text;
}

// One component of size characters, made canonical into out.
bool CanonicalComponent(const char* in, size_t size, bool allowWild, std::string* out) {
  char base[8], ext[3];
  size_t baseKept = 0, extKept = 0, baseSize = 0;
  bool dot = false;
  for (size_t i = 0; i < size; ++i) {
    char c = in[i];
    if (c == '.') {
      if (dot) return false;
      dot = true;
      continue;
    }
    bool wild = c == '?' || c == '*';
    if (wild ? !allowWild : !DosNameChar(static_cast<unsigned char>(c))) return false;
    if (!dot) {
      ++baseSize;
      if (baseKept < sizeof base) base[baseKept++] = Upper(c);
    } else if (extKept < sizeof ext) {
      ext[extKept++] = Upper(c);
    }
  }
  if (baseSize == 0) return false;
  out->assign(base, baseKept);
  if (extKept > 0) {
    out->push_back('.');
    out->append(ext, extKept);
  }
  return true;
}

bool CanonicalComponent(const std::string& in, bool allowWild, std::string* out) {
  return CanonicalComponent(in.data(), in.size(), allowWild, out);
}

bool HostNameToDos(const char* hostName, char out[13]) {
  size_t base = 0, ext = 0;
  bool dot = false;
  size_t n = 0;
  for (const char* p = hostName; *p; ++p) {
    if (n >= 12) return false;
    if (*p == '.') {
      if (dot || base == 0) return false;
      dot = true;
    } else {
      if (!DosNameChar(static_cast<unsigned char>(*p))) return false;
      if (dot ? ++ext > 3 : ++base > 8) return false;
    }
    out[n++] = Upper(*p);
  }
  if (base == 0 || (dot && ext == 0)) return false;
  out[n] = 0;
  return true;
}

void ToFcb(const char* name, char fcb[11]) {
  if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) {
    memset(fcb, ' ', 11);
    memcpy(fcb, name, strlen(name));
    return;
  }
  const char* rest = FcbPart(name, fcb, 8);
  FcbPart(*rest == '.' ? rest + 1 : rest, fcb + 8, 3);
}

void ToFcb(const std::string& name, char fcb[11]) { ToFcb(name.c_str(), fcb); }

bool FcbMatch(const char pattern[11], const char name[11]) {
  for (int i = 0; i < 11; ++i)
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  return true;
}

uint16_t ParseDosPath(const char* path, DosPath* out, bool allowWildLast) {
  *out = DosPath{};
  if (path == nullptr || *path == 0) return DOSERR_PATH_NOT_FOUND;
  size_t length = strlen(path);
  if (length > 259) return DOSERR_PATH_NOT_FOUND;
  const char* rest = path;
  if (length >= 2 && path[1] == ':') {
    char letter = Upper(path[0]);
    if (letter < 'A' || letter > 'Z') return DOSERR_INVALID_DRIVE;
    out->drive = static_cast<uint8_t>(letter - 'A');
    rest = path + 2;
  } else {
    out->drive = M().currentDrive;
  }
  size_t restLength = strlen(rest);
  out->trailingSlash = restLength > 0 && (rest[restLength - 1] == '\\' ||
                                          rest[restLength - 1] == '/');
  const char* p = rest;
  while (*p != 0) {
    const char* start = p;
    while (*p != 0 && *p != '\\' && *p != '/') ++p;
    size_t size = static_cast<size_t>(p - start);
    while (*p == '\\' || *p == '/') ++p;
    if (size == 0) continue;
    if (size == 1 && start[0] == '.') continue;
    if (size == 2 && start[0] == '.' && start[1] == '.') {
      if (!out->parts.empty()) out->parts.pop_back();
      continue;
    }
    out->parts.emplace_back();
    if (!CanonicalComponent(start, size, allowWildLast && *p == 0, &out->parts.back()))
      return DOSERR_PATH_NOT_FOUND;
  }
  return 0;
}

std::string DosPathText(const DosPath& path) {
  std::string text(1, static_cast<char>('A' + path.drive));
  text += ":";
  if (path.parts.empty()) return text + "\\";
  for (const std::string& part : path.parts) text += "\\" + part;
  return text;
}

std::string FindHostName(const std::string& hostDir, const std::string& name,
                         struct stat* st) {
  if (stat((hostDir + "/" + name).c_str(), st) == 0) return name;
  DIR* dir = opendir(hostDir.c_str());
  if (dir == nullptr) return "";
  std::string best;
  char dosName[13];
  while (struct dirent* entry = readdir(dir)) {
    if (!HostNameToDos(entry->d_name, dosName) || name != dosName) continue;
    if (best.empty() || strcmp(entry->d_name, best.c_str()) < 0) best = entry->d_name;
  }
  closedir(dir);
  if (best.empty() || stat((hostDir + "/" + best).c_str(), st) != 0) return "";
  return best;
}

uint16_t ResolveParent(const DosPath& path, Resolved* out) {
  *out = Resolved{};
  if (uint16_t error = AccessDrive(path.drive)) return error;
  // Directories found before come from the cache of resolved folders, so a
  // walk resolves only the newest component of each path.
  size_t count = path.parts.empty() ? 0 : path.parts.size() - 1;
  if (uint16_t e = ResolveFolder(path, count, FolderKey(path, count), &out->folder)) return e;
  out->hostDir = Folder(out->folder).hostPath;
  if (!path.parts.empty()) out->name = path.parts.back();
  return 0;
}

uint16_t ResolvePath(const DosPath& path, Resolved* out) {
  if (path.parts.empty()) {
    *out = Resolved{};
    if (uint16_t error = AccessDrive(path.drive)) return error;
    out->hostDir = M().config.drives[path.drive].hostRoot;
    out->folder = FolderId(out->hostDir);
    out->hostPath = out->hostDir;
    out->exists = stat(out->hostDir.c_str(), &out->st) == 0;
    out->isDir = true;
    return out->exists ? 0 : DOSERR_PATH_NOT_FOUND;
  }
  if (uint16_t e = ResolveParent(path, out)) return e;
  std::string host = LookupName(out->folder, out->name, &out->st);
  out->exists = !host.empty();
  out->isDir = out->exists && S_ISDIR(out->st.st_mode);
  out->host = out->exists ? host : out->name;
  out->hostPath = out->hostDir + "/" + out->host;
  return 0;
}

}  // namespace vpc::detail
