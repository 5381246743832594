// What a run knows of the host folders behind the virtual PC's drives: each
// folder's log of the layer's changes and its index of DOS names (see
// HostFolder), and the cache of resolved directories.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/host/vpc_internal.h"

namespace vpc::detail {
namespace {

constexpr size_t kResolvedLimit = 1 << 16;   // resolved directories kept

void DropIndex(HostFolder& f) {
  f.indexed = false;
  f.names.clear();
}

// One more host spelling of a DOS name; the smallest is the one used.
void AddName(HostFolder& f, const char* dosName, const char* host, uint8_t type) {
  auto [it, added] = f.names.try_emplace(dosName, FolderName{host, type, 1});
  if (added) return;
  FolderName& n = it->second;
  if (n.spellings < UINT16_MAX) ++n.spellings;
  if (strcmp(host, n.host.c_str()) < 0) {
    n.host = host;
    n.type = type;
  }
}

// Reads the names of a folder into its index: one directory read, no stat
// (the entry type comes from the directory where the host gives it). Only
// names spelled otherwise than in upper case are kept: a stat finds the
// upper-case spelling, which wins whenever it exists.
void IndexFolder(HostFolder& f) {
  DropIndex(f);
  DIR* dir = opendir(f.hostPath.c_str());
  if (dir == nullptr) return;
  char dosName[13];
  while (struct dirent* e = readdir(dir)) {
    if (!HostNameToDos(e->d_name, dosName) || strcmp(dosName, e->d_name) == 0) continue;
    uint8_t type = e->d_type == DT_DIR ? 2 : e->d_type == DT_REG ? 1 : 0;
    AddName(f, dosName, e->d_name, type);
  }
  closedir(dir);
  f.indexed = true;
}

// Numbers the change and logs its name. Repeated changes of one name (a
// file written block by block) take one place in the log.
void LogChange(HostFolder& f, const std::string& dosName) {
  ++f.version;
  f.dated = false;   // the host gives the folder a new date
  size_t size = f.changes.size();
  if (size > 0) {
    FolderChange& newest = f.changes[(f.changeNext + size - 1) % size];
    if (dosName == newest.name) {
      newest.version = f.version;
      return;
    }
  }
  FolderChange change{f.version, {}};
  memcpy(change.name, dosName.c_str(), std::min(dosName.size(), sizeof change.name - 1));
  if (size < kChangeLog) {
    f.changes.push_back(change);
    f.changeNext = f.changes.size() % kChangeLog;
    return;
  }
  FolderChange& oldest = f.changes[f.changeNext];
  if (oldest.version > f.forgotten) f.forgotten = oldest.version;
  oldest = change;
  f.changeNext = (f.changeNext + 1) % kChangeLog;
}

}  // namespace

uint32_t FolderId(const std::string& hostPath) {
  Machine& m = M();
  auto it = m.folderIds.find(hostPath);
  if (it != m.folderIds.end()) return it->second;
  uint32_t id = static_cast<uint32_t>(m.folders.size());
  m.folders.emplace_back();
  m.folders.back().hostPath = hostPath;
  m.folderIds.emplace(hostPath, id);
  return id;
}

HostFolder& Folder(uint32_t id) { return M().folders[id]; }

void FolderChanged(uint32_t folder, const std::string& dosName, const std::string& hostName,
                   FolderEdit edit, bool isDir) {
  HostFolder& f = Folder(folder);
  LogChange(f, dosName);
  if (!f.indexed || edit == FolderEdit::Content || hostName == dosName) return;
  if (edit == FolderEdit::Added) {
    AddName(f, dosName.c_str(), hostName.c_str(), isDir ? 2 : 1);
    return;
  }
  auto it = f.names.find(dosName);
  if (it == f.names.end()) return;
  // Another spelling takes over: which one is for a new read to tell.
  if (it->second.spellings > 1) DropIndex(f);
  else f.names.erase(it);
}

void ForgetFolderTree(const std::string& hostPath) {
  Machine& m = M();
  for (HostFolder& f : m.folders) {
    if (f.hostPath.compare(0, hostPath.size(), hostPath) != 0) continue;
    if (f.hostPath.size() > hostPath.size() && f.hostPath[hostPath.size()] != '/') continue;
    DropIndex(f);
    ++f.version;
    f.forgotten = f.version;   // open searches read it again
  }
  m.dirCache.clear();
}

void ForgetFolders(Machine& m) {
  for (HostFolder& f : m.folders) {
    std::string path = std::move(f.hostPath);
    f = HostFolder{};
    f.hostPath = std::move(path);
  }
  m.dirCache.clear();
}

std::string LookupName(uint32_t folder, const std::string& name, struct stat* st) {
  HostFolder& f = Folder(folder);
  std::string path = f.hostPath + "/" + name;
  // The upper-case spelling, the smallest, wins whenever it exists.
  if (stat(path.c_str(), st) == 0) return name;
  if (!f.indexed) IndexFolder(f);
  auto it = f.names.find(name);
  if (it == f.names.end()) return "";
  path.resize(f.hostPath.size() + 1);
  path += it->second.host;
  if (stat(path.c_str(), st) != 0) {
    DropIndex(f);
    return "";
  }
  return it->second.host;
}

std::string FolderKey(const DosPath& path, size_t count) {
  std::string key(1, static_cast<char>('A' + path.drive));
  for (size_t i = 0; i < count; ++i) {
    key += '\\';
    key += path.parts[i];
  }
  return key;
}

void RememberFolder(const std::string& dosKey, uint32_t folder) {
  Machine& m = M();
  if (m.dirCache.size() >= kResolvedLimit) m.dirCache.clear();
  m.dirCache.emplace(dosKey, folder);
}

uint16_t ResolveFolder(const DosPath& path, size_t count, const std::string& key,
                       uint32_t* folder) {
  Machine& m = M();
  auto cached = m.dirCache.find(key);
  if (cached != m.dirCache.end()) {
    *folder = cached->second;
    return 0;
  }
  if (count == 0) {
    *folder = FolderId(m.config.drives[path.drive].hostRoot);
  } else {
    uint32_t parent;
    if (uint16_t e = ResolveFolder(path, count - 1, key.substr(0, key.rfind('\\')), &parent))
      return e;
    const std::string& name = path.parts[count - 1];
    HostFolder& p = Folder(parent);
    std::string host;
    if (p.indexed) {
      auto known = p.names.find(name);
      if (known != p.names.end() && known->second.type == 2) host = known->second.host;
    }
    if (host.empty()) {
      struct stat st;
      host = LookupName(parent, name, &st);
      if (host.empty() || !S_ISDIR(st.st_mode)) return DOSERR_PATH_NOT_FOUND;
    }
    *folder = FolderId(Folder(parent).hostPath + "/" + host);
  }
  RememberFolder(key, *folder);
  return 0;
}

}  // namespace vpc::detail
