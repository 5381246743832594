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

bool CanonicalComponent(const std::string& in, bool allowWild, std::string* out) {
  size_t dot = in.find('.');
  std::string base = in.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : in.substr(dot + 1);
  if (base.empty() || ext.find('.') != std::string::npos) return false;
  for (const std::string* part : {&base, &ext}) {
    for (char c : *part) {
      bool wild = c == '?' || c == '*';
      if (wild ? !allowWild : !DosNameChar(static_cast<unsigned char>(c)))
        return false;
    }
  }
  if (base.size() > 8) base.resize(8);
  if (ext.size() > 3) ext.resize(3);
  *out = UpperAscii(ext.empty() ? base : base + "." + ext);
  return true;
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
  std::vector<std::string> raw;
  std::string part;
  for (const char* p = rest;; ++p) {
    if (*p == '\\' || *p == '/' || *p == 0) {
      if (!part.empty()) raw.push_back(part);
      part.clear();
      if (*p == 0) break;
      continue;
    }
    part += *p;
  }
  out->trailingSlash = rest[0] != 0 && (rest[strlen(rest) - 1] == '\\' ||
                                        rest[strlen(rest) - 1] == '/');
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == ".") continue;
    if (raw[i] == "..") {
      if (!out->parts.empty()) out->parts.pop_back();
      continue;
    }
    std::string canonical;
    bool last = i + 1 == raw.size();
    if (!CanonicalComponent(raw[i], allowWildLast && last, &canonical))
      return DOSERR_PATH_NOT_FOUND;
    out->parts.push_back(canonical);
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

uint16_t ResolvePath(const DosPath& path, Resolved* out) {
  *out = Resolved{};
  if (uint16_t error = AccessDrive(path.drive)) return error;
  if (path.parts.empty()) {
    out->hostDir = M().config.drives[path.drive].hostRoot;
    out->folder = FolderId(out->hostDir);
    out->hostPath = out->hostDir;
    out->exists = stat(out->hostDir.c_str(), &out->st) == 0;
    out->isDir = true;
    return out->exists ? 0 : DOSERR_PATH_NOT_FOUND;
  }
  // Directories found before come from the cache of resolved folders, so a
  // walk resolves only the newest component of each path.
  size_t count = path.parts.size() - 1;
  if (uint16_t e = ResolveFolder(path, count, FolderKey(path, count), &out->folder)) return e;
  out->hostDir = Folder(out->folder).hostPath;
  out->name = path.parts.back();
  std::string host = LookupName(out->folder, out->name, &out->st);
  out->exists = !host.empty();
  out->isDir = out->exists && S_ISDIR(out->st.st_mode);
  out->host = out->exists ? host : out->name;
  out->hostPath = out->hostDir + "/" + out->host;
  return 0;
}

}  // namespace vpc::detail
