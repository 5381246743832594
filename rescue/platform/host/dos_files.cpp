// INT 21h on the virtual PC: file handles, attributes, delete, rename, make
// directory, drives, truename and the critical-error vector.
//
// The layer enforces what DOS enforces, itself, so that it holds even when
// the host process runs as root: read-only files refuse writing, truncating,
// deleting and renaming; readonly and cdrom drives refuse every change; a
// notready drive raises a critical error on every access.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/vpc_internal.h"

namespace vpc::detail {
namespace {

constexpr const char* kAttrName = "user.DOSATTRIB";
constexpr int kMaxRetries = 1000;   // a handler that always retries

// Writes are refused on the whole drive.
bool DriveRefusesWrites(uint8_t drive) {
  const DriveConfig& d = M().config.drives[drive];
  return d.readonly || d.cdrom;
}

// A limited drive counts its free space in whole clusters, as a FAT does: a
// file takes the clusters its size covers, and gives them back when it is
// deleted, truncated or created anew.
uint64_t ClustersOf(const DriveConfig& d, uint64_t size) {
  return (size + d.cluster - 1) / d.cluster;
}

void GiveBack(uint8_t drive, uint64_t oldSize, uint64_t newSize) {
  DriveConfig& d = M().config.drives[drive];
  if (d.limited && newSize < oldSize)
    d.freeClusters += ClustersOf(d, oldSize) - ClustersOf(d, newSize);
}

// Creating over a file fails as DOS fails it: read-only, hidden and system
// files are refused.
constexpr uint8_t kRefusesCreate = ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM;

// The NUL device answers to its name in any folder and with any extension.
bool IsNulDevice(const DosPath& path) {
  if (path.parts.empty()) return false;
  const std::string& last = path.parts.back();
  return last == "NUL" || last.compare(0, 4, "NUL.") == 0;
}

int FreeHandle() {
  for (int h = 5; h < kHandleCount; ++h)
    if (!M().handles[h].used) return h;
  return -1;
}

OpenFile* FileOf(int16_t handle) {
  if (handle < 0 || handle >= kHandleCount) return nullptr;
  OpenFile* f = &M().handles[handle];
  return f->used ? f : nullptr;
}

uint16_t HostError(int error) {
  switch (error) {
    case ENOENT: return DOSERR_FILE_NOT_FOUND;
    case ENOTDIR: return DOSERR_PATH_NOT_FOUND;
    case EMFILE: case ENFILE: return DOSERR_TOO_MANY_OPEN_FILES;
    case ENOSPC: case EDQUOT: return DOSERR_DISK_FULL;
    default: return DOSERR_ACCESS_DENIED;
  }
}

uint16_t ParseAndResolve(const char* path, DosPath* dos, Resolved* r) {
  if (uint16_t e = ParseDosPath(path, dos, false)) return e;
  return ResolvePath(*dos, r);
}

// r is the file's resolution, null for the NUL device.
uint16_t InstallHandle(int fd, uint8_t drive, uint8_t access, const Resolved* r,
                       int16_t* handle) {
  int h = FreeHandle();
  if (h < 0) {
    if (fd >= 0) close(fd);
    return DOSERR_TOO_MANY_OPEN_FILES;
  }
  OpenFile& f = M().handles[h];
  f = OpenFile{};
  f.used = true;
  f.fd = fd;
  f.drive = drive;
  f.access = access;
  if (r != nullptr) {
    f.hostPath = r->hostPath;
    f.folder = r->folder;
    f.name = r->name;
    if (r->exists) {
      f.size = r->st.st_size;
      f.sizeVersion = Folder(r->folder).version;
    }
  }
  *handle = static_cast<int16_t>(h);
  return 0;
}

// DOS 60h spells a wildcard component in its FCB form: *.* -> ????????.???
std::string TruenameComponent(const std::string& part) {
  if (part.find_first_of("*?") == std::string::npos) return part;
  char fcb[11];
  ToFcb(part, fcb);
  std::string base(fcb, 8), ext(fcb + 8, 3);
  while (!base.empty() && base.back() == ' ') base.pop_back();
  while (!ext.empty() && ext.back() == ' ') ext.pop_back();
  return ext.empty() ? base : base + "." + ext;
}

}  // namespace

// ------------------------------------------------------------ attributes

namespace {

// The attribute byte from the xattr's text, or the default when the text is
// missing or not hex.
uint8_t ParseAttributes(char* text, ssize_t n, bool isDir) {
  uint8_t fallback = isDir ? ATTR_DIRECTORY : ATTR_ARCHIVE;
  if (n < 3) return fallback;
  text[n] = 0;
  if (text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return fallback;
  char* end = nullptr;
  unsigned long value = strtoul(text + 2, &end, 16);
  if (end == text + 2 || (*end != 0) || value > 0xFF) return fallback;
  uint8_t a = static_cast<uint8_t>(value);
  return isDir ? static_cast<uint8_t>((a & ~ATTR_LABEL) | ATTR_DIRECTORY)
               : static_cast<uint8_t>(a & ~(ATTR_DIRECTORY | ATTR_LABEL));
}

#ifndef SYS_getxattrat
#define SYS_getxattrat 464   // the same number on every architecture since 6.13
#endif

// getxattrat (Linux 6.13 and later) reads the attribute relative to an open
// directory, without walking the whole path again; older kernels answer
// ENOSYS once and the path form is used from then on.
bool g_noGetxattrat = false;

ssize_t GetAttrAt(int dirFd, const char* name, char* buffer, size_t size) {
  struct {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
  } args = {reinterpret_cast<uintptr_t>(buffer), static_cast<uint32_t>(size), 0};
  return syscall(SYS_getxattrat, dirFd, name, 0, kAttrName, &args, sizeof args);
}

}  // namespace

uint8_t ReadAttributes(const std::string& hostPath, bool isDir) {
  char text[32];
  ssize_t n = getxattr(hostPath.c_str(), kAttrName, text, sizeof text - 1);
  return ParseAttributes(text, n, isDir);
}

uint8_t ReadAttributesAt(int dirFd, const std::string& hostDir, const char* name, bool isDir) {
  char text[32];
  ssize_t n = -1;
  if (!g_noGetxattrat) {
    n = GetAttrAt(dirFd, name, text, sizeof text - 1);
    if (n < 0 && (errno == ENOSYS || errno == EPERM)) g_noGetxattrat = true;
  }
  if (g_noGetxattrat) n = getxattr((hostDir + "/" + name).c_str(), kAttrName, text, sizeof text - 1);
  return ParseAttributes(text, n, isDir);
}

bool WriteAttributes(const std::string& hostPath, uint8_t attributes) {
  char text[8];
  int n = snprintf(text, sizeof text, "0x%x", attributes);
  return setxattr(hostPath.c_str(), kAttrName, text, static_cast<size_t>(n), 0) == 0;
}

// ------------------------------------------------------- critical errors

uint16_t AccessDrive(uint8_t drive) {
  Machine& m = M();
  if (drive >= 26 || !m.config.drives[drive].mounted) return DOSERR_INVALID_DRIVE;
  MaybeDraw();
  if (!m.config.drives[drive].notready) return 0;
  for (int attempt = 0; attempt < kMaxRetries; ++attempt) {
    CriticalErrorHandler handler = m.int24 ? m.int24 : DosDefaultCriticalHandler;
    // INT 24h error code 2: drive not ready.
    uint8_t answer = handler(drive, 2);
    if (answer == 1) continue;              // retry: the drive is still not ready
    if (answer == 2) EndRun(0, "exit");     // abort: the program ends
    return DOSERR_FAIL_ON_INT24;            // fail (and ignore, which DOS turns into fail)
  }
  return DOSERR_FAIL_ON_INT24;
}

}  // namespace vpc::detail

using namespace vpc::detail;

CriticalErrorHandler DosGetCriticalVector() {
  Machine& m = M();
  return m.int24 ? m.int24 : DosDefaultCriticalHandler;
}

void DosSetCriticalVector(CriticalErrorHandler handler) {
  M().int24 = handler ? handler : DosDefaultCriticalHandler;
}

uint8_t DosDefaultCriticalHandler(uint8_t drive, uint16_t) {
  Trace(std::string("critical-error ") + static_cast<char>('A' + drive) + ":");
  return 3;
}

// ------------------------------------------------------------ handles

uint16_t DosOpen(const char* path, uint8_t mode, int16_t* handle) {
  uint8_t access = mode & 7;
  if (access > OPEN_READWRITE) return DOSERR_INVALID_FUNCTION;
  DosPath dos;
  if (uint16_t e = ParseDosPath(path, &dos, false)) return e;
  if (IsNulDevice(dos)) return InstallHandle(-1, dos.drive, access, nullptr, handle);
  Resolved r;
  if (access == OPEN_READ && !dos.parts.empty()) {
    // The upper-case spelling, which wins whenever it exists, is opened
    // straight away; the open file's stat tells a folder and gives the size.
    if (uint16_t e = ResolveParent(dos, &r)) return e;
    std::string hostPath = r.hostDir + "/" + r.name;
    int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      if (fstat(fd, &r.st) != 0 || S_ISDIR(r.st.st_mode)) {
        close(fd);
        return DOSERR_ACCESS_DENIED;
      }
      r.exists = true;
      r.host = r.name;
      r.hostPath = hostPath;
      return InstallHandle(fd, dos.drive, access, &r, handle);
    }
  }
  if (uint16_t e = ResolvePath(dos, &r)) return e;
  if (!r.exists) return DOSERR_FILE_NOT_FOUND;
  if (r.isDir) return DOSERR_ACCESS_DENIED;
  if (access != OPEN_READ) {
    if (DriveRefusesWrites(dos.drive)) return DOSERR_ACCESS_DENIED;
    if (ReadAttributes(r.hostPath, false) & ATTR_READONLY) return DOSERR_ACCESS_DENIED;
    if (uint16_t e = DiskCall(DiskCallKind::OpenWrite, dos.drive, DosPathText(dos))) return e;
  }
  int flags = access == OPEN_READ ? O_RDONLY : access == OPEN_WRITE ? O_WRONLY : O_RDWR;
  int fd = open(r.hostPath.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return HostError(errno);
  return InstallHandle(fd, dos.drive, access, &r, handle);
}

uint16_t DosCreateNew(const char* path, uint8_t attributes, int16_t* handle) {
  DosPath dos;
  if (uint16_t e = ParseDosPath(path, &dos, false)) return e;
  if (!IsNulDevice(dos)) {
    Resolved r;
    if (uint16_t e = ResolvePath(dos, &r)) return e;
    if (r.exists) return DOSERR_FILE_EXISTS;
  }
  return DosCreate(path, attributes, handle);
}

// The host's files are written straight through: nothing waits in a buffer.
uint16_t DosCommit(int16_t handle) {
  if (handle >= 0 && handle <= 2) return 0;
  return FileOf(handle) == nullptr ? DOSERR_INVALID_HANDLE : 0;
}

uint16_t DosCreate(const char* path, uint8_t attributes, int16_t* handle) {
  DosPath dos;
  if (uint16_t e = ParseDosPath(path, &dos, false)) return e;
  if (IsNulDevice(dos)) return InstallHandle(-1, dos.drive, OPEN_READWRITE, nullptr, handle);
  Resolved r;
  if (uint16_t e = ResolvePath(dos, &r)) return e;
  if (dos.parts.empty() || (attributes & (ATTR_DIRECTORY | ATTR_LABEL)))
    return DOSERR_ACCESS_DENIED;
  if (DriveRefusesWrites(dos.drive)) return DOSERR_ACCESS_DENIED;
  int fd;
  if (r.exists) {
    if (r.isDir) return DOSERR_ACCESS_DENIED;
    if (ReadAttributes(r.hostPath, false) & kRefusesCreate) return DOSERR_ACCESS_DENIED;
  }
  if (uint16_t e = DiskCall(DiskCallKind::Create, dos.drive, DosPathText(dos))) return e;
  if (r.exists) {
    fd = open(r.hostPath.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
    if (fd >= 0) GiveBack(dos.drive, static_cast<uint64_t>(r.st.st_size), 0);
    r.st.st_size = 0;   // what the handle knows of the size
  } else {
    fd = open(r.hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  if (fd < 0) return HostError(errno);
  FolderChanged(r.folder, r.name, r.host, r.exists ? FolderEdit::Content : FolderEdit::Added);
  // DOS marks a new or rewritten file for backup: the archive bit is set.
  uint8_t a = static_cast<uint8_t>(attributes | ATTR_ARCHIVE);
  if (a != ATTR_ARCHIVE || r.exists) {
    if (a == ATTR_ARCHIVE)
      removexattr(r.hostPath.c_str(), kAttrName);
    else
      WriteAttributes(r.hostPath, a);
  }
  // The handle may write even when the new file is read-only, as in DOS.
  return InstallHandle(fd, dos.drive, OPEN_READWRITE, &r, handle);
}

uint16_t DosRead(int16_t handle, void* buffer, uint16_t count, uint16_t* done) {
  *done = 0;
  if (handle >= 0 && handle <= 2) return 0;   // standard input: no console input
  OpenFile* f = FileOf(handle);
  if (f == nullptr) return DOSERR_INVALID_HANDLE;
  if (f->access == OPEN_WRITE) return DOSERR_ACCESS_DENIED;
  if (f->fd < 0) return 0;                    // NUL: always at its end
  // The file pointer is the layer's own, so a seek and the read after it
  // are one host call; a short read of a host file is its end.
  size_t total = 0;
  for (;;) {
    ssize_t n = pread(f->fd, buffer, count, f->position);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return HostError(errno);
    total = static_cast<size_t>(n);
    break;
  }
  f->position += static_cast<int64_t>(total);
  *done = static_cast<uint16_t>(total);
  return 0;
}

uint16_t DosWrite(int16_t handle, const void* buffer, uint16_t count,
                  uint16_t* done) {
  *done = 0;
  if (handle == 1 || handle == 2) {
    if (handle == 1) WriteStdout(static_cast<const char*>(buffer), count);
    else WriteStderr(static_cast<const char*>(buffer), count);
    *done = count;
    return 0;
  }
  OpenFile* f = FileOf(handle);
  if (f == nullptr) return DOSERR_INVALID_HANDLE;
  if (f->access == OPEN_READ) return DOSERR_ACCESS_DENIED;
  if (f->fd < 0) {
    *done = count;
    return 0;
  }
  // A failed write is a full disk: it comes back short, with nothing written.
  if (uint16_t e = DiskCall(DiskCallKind::Write, f->drive,
                            DosNameOfHostPath(f->drive, f->hostPath), &count))
    return e == DOSERR_DISK_FULL && count > 0 ? 0 : e;
  int64_t position = f->position;
  DriveConfig& drive = M().config.drives[f->drive];
  uint64_t size = 0;   // what the free space counts against: a limited drive's
  if (drive.limited) {
    struct stat st;
    if (fstat(f->fd, &st) != 0) return HostError(errno);
    size = static_cast<uint64_t>(st.st_size);
  }
  f->wrote = true;
  uint64_t start = static_cast<uint64_t>(position);
  if (count == 0) {
    // A write of 0 bytes sets the file's end at the file pointer; the
    // clusters past it are free again (one that would lengthen the file
    // finds the clusters it needs, or the disk full).
    if (drive.limited && start > size) {
      uint64_t need = ClustersOf(drive, start) - ClustersOf(drive, size);
      if (need > drive.freeClusters) return DOSERR_DISK_FULL;
      drive.freeClusters -= need;
    }
    if (ftruncate(f->fd, position) != 0) return HostError(errno);
    GiveBack(f->drive, size, start);
    FolderChanged(f->folder, f->name, "", FolderEdit::Content);
    return 0;
  }
  uint64_t end = start + count;
  uint64_t allowed = count;
  if (drive.limited) {
    // A full disk: the write stops where the last free cluster ends.
    uint64_t last = (ClustersOf(drive, size) + drive.freeClusters) * drive.cluster;
    if (end > last) allowed = last > start ? last - start : 0;
  }
  size_t total = 0;
  while (total < allowed) {
    ssize_t n = pwrite(f->fd, static_cast<const char*>(buffer) + total, allowed - total,
                       position + static_cast<int64_t>(total));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<size_t>(n);
  }
  if (drive.limited) {
    uint64_t newEnd = start + total;
    if (newEnd > size) drive.freeClusters -= ClustersOf(drive, newEnd) - ClustersOf(drive, size);
  }
  f->position += static_cast<int64_t>(total);
  *done = static_cast<uint16_t>(total);
  FolderChanged(f->folder, f->name, "", FolderEdit::Content);
  EndTornWrite();
  return 0;
}

uint16_t DosSeek(int16_t handle, int32_t offset, uint8_t origin,
                 int32_t* position) {
  *position = 0;
  if (handle >= 0 && handle <= 2) return 0;
  OpenFile* f = FileOf(handle);
  if (f == nullptr) return DOSERR_INVALID_HANDLE;
  if (origin > SEEK_FROM_END) return DOSERR_INVALID_FUNCTION;
  if (f->fd < 0) return 0;
  // Only the end needs the host; a place before the start or beyond what a
  // DOS file pointer holds is refused and leaves the pointer where it was.
  int64_t base = f->position;
  if (origin == SEEK_FROM_START) {
    base = 0;
  } else if (origin == SEEK_FROM_END) {
    // The size known at the open holds while nothing in the folder changed.
    uint64_t version = Folder(f->folder).version;
    if (f->size < 0 || f->sizeVersion != version) {
      struct stat st;
      if (fstat(f->fd, &st) != 0) return DOSERR_INVALID_FUNCTION;
      f->size = st.st_size;
      f->sizeVersion = version;
    }
    base = f->size;
  }
  int64_t result = base + offset;
  if (result < 0 || result > INT32_MAX) return DOSERR_INVALID_FUNCTION;
  f->position = result;
  *position = static_cast<int32_t>(result);
  return 0;
}

uint16_t DosClose(int16_t handle) {
  if (handle >= 0 && handle <= 2) return 0;
  OpenFile* f = FileOf(handle);
  if (f == nullptr) return DOSERR_INVALID_HANDLE;
  if (f->fd >= 0 && f->access != OPEN_READ) {
    if (uint16_t e = DiskCall(DiskCallKind::Close, f->drive,
                              DosNameOfHostPath(f->drive, f->hostPath))) {
      close(f->fd);   // the handle is gone all the same
      *f = OpenFile{};
      return e;
    }
  }
  if (f->fd >= 0) {
    if (f->wrote) {
      // A file that was written is marked for backup.
      uint8_t a = ReadAttributes(f->hostPath, false);
      if (!(a & ATTR_ARCHIVE) && WriteAttributes(f->hostPath, a | ATTR_ARCHIVE))
        FolderChanged(f->folder, f->name, "", FolderEdit::Content);
    }
    close(f->fd);
  }
  *f = OpenFile{};
  return 0;
}

// ------------------------------------------------------------ names

uint16_t DosDelete(const char* path) {
  DosPath dos;
  Resolved r;
  if (uint16_t e = ParseAndResolve(path, &dos, &r)) return e;
  if (!r.exists) return DOSERR_FILE_NOT_FOUND;
  if (r.isDir || dos.parts.empty()) return DOSERR_ACCESS_DENIED;
  if (DriveRefusesWrites(dos.drive)) return DOSERR_ACCESS_DENIED;
  if (ReadAttributes(r.hostPath, false) & ATTR_READONLY) return DOSERR_ACCESS_DENIED;
  if (uint16_t e = DiskCall(DiskCallKind::Delete, dos.drive, DosPathText(dos))) return e;
  struct stat st;
  uint64_t size = stat(r.hostPath.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (unlink(r.hostPath.c_str()) != 0) return HostError(errno);
  GiveBack(dos.drive, size, 0);
  FolderChanged(r.folder, r.name, r.host, FolderEdit::Removed);
  return 0;
}

uint16_t DosRename(const char* from, const char* to) {
  DosPath source, target;
  if (uint16_t e = ParseDosPath(from, &source, false)) return e;
  if (uint16_t e = ParseDosPath(to, &target, false)) return e;
  if (source.drive != target.drive) return DOSERR_NOT_SAME_DEVICE;
  Resolved s, t;
  if (uint16_t e = ResolvePath(source, &s)) return e;
  if (!s.exists) return DOSERR_FILE_NOT_FOUND;
  if (source.parts.empty()) return DOSERR_ACCESS_DENIED;
  if (DriveRefusesWrites(source.drive)) return DOSERR_ACCESS_DENIED;
  if (!s.isDir && (ReadAttributes(s.hostPath, false) & ATTR_READONLY))
    return DOSERR_ACCESS_DENIED;
  if (uint16_t e = ResolvePath(target, &t)) return e;
  if (target.parts.empty() || t.exists) return DOSERR_ACCESS_DENIED;
  if (uint16_t e = DiskCall(DiskCallKind::Rename, source.drive,
                            DosPathText(source) + " " + DosPathText(target)))
    return e;
  if (rename(s.hostPath.c_str(), (t.hostDir + "/" + t.name).c_str()) != 0)
    return errno == ENOENT ? DOSERR_FILE_NOT_FOUND : DOSERR_ACCESS_DENIED;
  FolderChanged(s.folder, s.name, s.host, FolderEdit::Removed);
  FolderChanged(t.folder, t.name, t.name, FolderEdit::Added, s.isDir);
  // What was known below a directory that moved is known no longer.
  if (s.isDir) ForgetFolderTree(s.hostPath);
  return 0;
}

uint16_t DosGetAttributes(const char* path, uint8_t* attributes) {
  *attributes = 0;
  DosPath dos;
  Resolved r;
  if (uint16_t e = ParseAndResolve(path, &dos, &r)) return e;
  if (dos.parts.empty() || !r.exists) return DOSERR_FILE_NOT_FOUND;
  *attributes = ReadAttributes(r.hostPath, r.isDir);
  return 0;
}

uint16_t DosSetAttributes(const char* path, uint8_t attributes) {
  if (attributes & (ATTR_DIRECTORY | ATTR_LABEL)) return DOSERR_ACCESS_DENIED;
  DosPath dos;
  Resolved r;
  if (uint16_t e = ParseAndResolve(path, &dos, &r)) return e;
  if (dos.parts.empty() || !r.exists) return DOSERR_FILE_NOT_FOUND;
  if (DriveRefusesWrites(dos.drive)) return DOSERR_ACCESS_DENIED;
  uint8_t stored = r.isDir ? static_cast<uint8_t>(attributes | ATTR_DIRECTORY) : attributes;
  if (uint16_t e = DiskCall(DiskCallKind::SetAttributes, dos.drive, DosPathText(dos))) return e;
  if (!WriteAttributes(r.hostPath, stored)) return DOSERR_ACCESS_DENIED;
  FolderChanged(r.folder, r.name, "", FolderEdit::Content);
  return 0;
}

uint16_t DosMakeDirectory(const char* path) {
  DosPath dos;
  Resolved r;
  if (uint16_t e = ParseAndResolve(path, &dos, &r)) return e;
  if (dos.parts.empty() || r.exists) return DOSERR_ACCESS_DENIED;
  if (DriveRefusesWrites(dos.drive)) return DOSERR_ACCESS_DENIED;
  // A new directory takes a cluster for its entries; with none free DOS
  // refuses it with 5.
  DriveConfig& drive = M().config.drives[dos.drive];
  if (drive.limited && drive.freeClusters == 0) return DOSERR_ACCESS_DENIED;
  if (uint16_t e = DiskCall(DiskCallKind::MakeDirectory, dos.drive, DosPathText(dos))) return e;
  if (mkdir((r.hostDir + "/" + r.name).c_str(), 0777) != 0) return HostError(errno);
  if (drive.limited) --drive.freeClusters;
  FolderChanged(r.folder, r.name, r.name, FolderEdit::Added, true);
  return 0;
}

// ------------------------------------------------------------ drives

uint8_t DosGetCurrentDrive() { return M().currentDrive; }

uint16_t DosSelectDrive(uint8_t drive) {
  Machine& m = M();
  if (drive < 26 && m.config.drives[drive].mounted) m.currentDrive = drive;
  return m.config.lastdrive;
}

uint16_t DosTruename(const char* path, char* out) {
  out[0] = 0;
  DosPath dos;
  if (uint16_t e = ParseDosPath(path, &dos, true)) return e;
  const DriveConfig& drive = M().config.drives[dos.drive];
  if (!drive.mounted) return DOSERR_INVALID_DRIVE;
  std::string root;
  if (drive.network) root = drive.networkRoot;
  else if (!drive.subst.empty()) root = drive.subst;
  else root = std::string(1, static_cast<char>('A' + dos.drive)) + ":";
  if (root.size() == 3 && root[2] == '\\') root.pop_back();   // subst=C:\ .
  std::string text = root;
  for (const std::string& part : dos.parts) text += "\\" + TruenameComponent(part);
  if (dos.parts.empty()) text += "\\";
  if (text.size() >= 128) return DOSERR_PATH_NOT_FOUND;
  memcpy(out, text.c_str(), text.size() + 1);
  return 0;
}
