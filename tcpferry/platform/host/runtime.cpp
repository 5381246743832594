// The runtime folder: paths, the owner and mode checks, and the links that
// name windows and services. Links are made with symlink(), which fails when
// the name exists, so two tasks never get the same name; a lock file keeps
// the take-over of an ended task's link from racing with a new claim.
#include "tcpferry/platform/host/runtime.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace host {
namespace {

constexpr uint16_t kDefaultFirstHandle = 0x1000;

std::string CheckFolder(const std::string& path, bool create) {
  if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return "runtime folder " + path + ": cannot be made (" + std::strerror(errno) + ")";
  struct stat info;
  if (lstat(path.c_str(), &info) != 0)
    return "runtime folder " + path + ": " + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return "runtime folder " + path + ": not a directory";
  if (info.st_uid != geteuid())
    return "runtime folder " + path + ": owned by another user (uid " +
           std::to_string(info.st_uid) + "); refusing to use it";
  if ((info.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return "runtime folder " + path + ": open to group or others (mode " + mode +
           "); refusing to use it";
  }
  return "";
}

// Holds an exclusive lock on <folder>/.lock while alive.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder) {
    fd_ = open((folder + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

std::string ReadLink(const std::string& path) {
  char target[256];
  ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  if (n < 0) return "";
  return std::string(target, static_cast<size_t>(n));
}

// The socket of an ended task: its pid runs no more, and nothing listens
// on it (a task of another pid namespace sharing the folder still answers).
bool TaskSocketIsStale(const std::string& path, pid_t owner) {
  if (kill(owner, 0) == 0 || errno != ESRCH) return false;
  int fd = ConnectUnix(path, false);
  if (fd >= 0) {
    close(fd);
    return false;
  }
  return errno == ECONNREFUSED || errno == ENOENT;
}

// The pid in a task socket's name (task-<pid>.sock), 0 for any other name.
pid_t PidOfTaskSocket(const std::string& name) {
  unsigned long pid = 0;
  char tail[8] = "";
  if (std::sscanf(name.c_str(), "task-%lu%7s", &pid, tail) != 2) return 0;
  if (std::strcmp(tail, ".sock") != 0 || pid == 0 || pid > 0x7FFFFFFF) return 0;
  return static_cast<pid_t>(pid);
}

// The names in a folder.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) names.push_back(entry->d_name);
  closedir(dir);
  return names;
}

// A link whose task has ended: its socket is gone or its pid is not running.
bool LinkIsStale(const std::string& path) {
  pid_t owner = LinkOwner(path);
  if (owner <= 0) return false;  // not ours to judge: leave it
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return true;
  return kill(owner, 0) != 0 && errno == ESRCH;
}

// symlink(), taking over the name when it belongs to an ended task.
bool ClaimLink(const std::string& path, const std::string& target) {
  if (symlink(target.c_str(), path.c_str()) == 0) return true;
  if (errno != EEXIST || !LinkIsStale(path)) return false;
  unlink(path.c_str());
  return symlink(target.c_str(), path.c_str()) == 0;
}

}  // namespace

std::string RuntimeFolderPath() {
  const char* runtime = std::getenv("TCPFERRY_RUNTIME");
  if (runtime != nullptr && runtime[0] != '\0') return runtime;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] != '\0') return std::string(xdg) + "/win16";
  return "/tmp/win16-" + std::to_string(geteuid());
}

std::string CheckRuntimeFolder(const std::string& folder, bool create) {
  std::string problem = CheckFolder(folder, create);
  if (!problem.empty()) return problem;
  return CheckFolder(folder + "/dde", create);
}

bool PeerIsSameUser(int fd, pid_t* process) {
  struct ucred peer;
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
    return false;
  if (process != nullptr) *process = peer.pid;
  return peer.uid == geteuid();
}

std::string TaskSocketName(pid_t pid) { return "task-" + std::to_string(pid) + ".sock"; }

std::string WindowLinkName(uint16_t hwnd) {
  char name[16];
  std::snprintf(name, sizeof name, "hwnd-%04X", static_cast<unsigned>(hwnd));
  return name;
}

std::string ServiceLinkPath(const std::string& folder, const std::string& service) {
  return folder + "/dde/" + service;
}

bool ServiceNameUsable(const std::string& service) {
  if (service.empty() || service.size() > 255) return false;
  if (service == "." || service == "..") return false;
  return service.find('/') == std::string::npos && service.find('\0') == std::string::npos;
}

uint16_t FirstWindowHandle() {
  const char* text = std::getenv("WIN16_FIRST_HWND");
  if (text == nullptr || text[0] == '\0') return kDefaultFirstHandle;
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 16);
  if (*end != '\0' || value == 0 || value > 0xFFFF) return kDefaultFirstHandle;
  return static_cast<uint16_t>(value);
}

int64_t SettingMs(const char* name, int64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || text[0] == '\0') return fallback;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  if (*end != '\0' || value <= 0) return fallback;
  return static_cast<int64_t>(value);
}

uint16_t ClaimWindowLink(const std::string& folder, const std::string& socketName,
                         uint16_t first) {
  FolderLock lock(folder);
  uint16_t hwnd = first == 0 ? 1 : first;
  for (uint32_t tries = 0; tries < 0xFFFF; ++tries) {
    if (ClaimLink(folder + "/" + WindowLinkName(hwnd), socketName)) return hwnd;
    hwnd = hwnd == 0xFFFF ? 1 : static_cast<uint16_t>(hwnd + 1);  // 0 is never a handle
  }
  return 0;
}

bool ClaimServiceLink(const std::string& folder, const std::string& service,
                      const std::string& socketName) {
  if (!ServiceNameUsable(service)) return false;
  FolderLock lock(folder);
  return ClaimLink(ServiceLinkPath(folder, service), "../" + socketName);
}

void ReleaseLink(const std::string& linkPath, const std::string& socketName) {
  std::string target = ReadLink(linkPath);
  if (target == socketName || target == "../" + socketName) unlink(linkPath.c_str());
}

pid_t LinkOwner(const std::string& linkPath) {
  std::string target = ReadLink(linkPath);
  if (target.rfind("../", 0) == 0) target.erase(0, 3);
  return PidOfTaskSocket(target);
}

void RemoveEndedTasks(const std::string& folder) {
  FolderLock lock(folder);
  for (const std::string& name : Names(folder)) {
    pid_t owner = PidOfTaskSocket(name);
    if (owner > 0 && owner != getpid() && TaskSocketIsStale(folder + "/" + name, owner))
      unlink((folder + "/" + name).c_str());
  }
  // A link is a task's when it names a task socket (LinkOwner); one whose
  // socket is gone now leads nowhere.
  struct stat info;
  for (const std::string& name : Names(folder)) {
    std::string path = folder + "/" + name;
    if (name.rfind("hwnd-", 0) == 0 && LinkOwner(path) > 0 && stat(path.c_str(), &info) != 0)
      unlink(path.c_str());
  }
  const std::string services = folder + "/dde";
  for (const std::string& name : Names(services)) {
    std::string path = services + "/" + name;
    if (LinkOwner(path) > 0 && stat(path.c_str(), &info) != 0) unlink(path.c_str());
  }
}

int ConnectUnix(const std::string& path, bool checkPeer) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  if (checkPeer && !PeerIsSameUser(fd)) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

bool AnnounceWanted() {
  const char* quiet = std::getenv("TCPFERRY_QUIET");
  return quiet == nullptr || quiet[0] == '\0';
}

void AnnounceService(const std::string& folder, const std::string& service) {
  if (!AnnounceWanted()) return;
  std::fprintf(stderr, "tcpferry: serving DDE service %s (TCPFERRY_SERVICE=%s names it to a "
                       "client; it ends with that conversation); runtime folder %s\n",
               service.c_str(), service.c_str(), folder.c_str());
}

}  // namespace host
