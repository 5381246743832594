// ferrycat's system side on Linux: standard input and output through
// poll/read/write, the monotonic clock, /proc for the program's own path
// and for the servers it started, and the ending signals taken by a thread
// that waits for them (every other thread has them blocked).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/ferrycat_host.h"
#include "tcpferry/platform/host/runtime.h"

namespace ferrycat_host {
namespace {

struct WatchState {
  int handshakeSeconds = 0;
  sigset_t signals;
  std::atomic<bool> handshakeDone{false};
  std::atomic<bool> stopping{false};
  std::mutex lock;
  std::string service;
};

WatchState watch;

void Silence() {
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, STDERR_FILENO);
}

pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');  // after the command name, which may hold blanks
  if (close == std::string::npos) return 0;
  char state = 0;
  long parent = 0;
  if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &parent) != 2) return 0;
  return static_cast<pid_t>(parent);
}

// The servers this process started: the tasks in the runtime folder whose
// parent we are. Each is ended, then its socket and the links that lead to
// it are removed (a link of another task is never touched).
void EndServers() {
  std::string folder = host::RuntimeFolderPath();
  std::error_code error;
  std::vector<pid_t> ours;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    unsigned long pid = 0;
    char tail[8] = "";
    std::string name = entry.path().filename().string();
    if (std::sscanf(name.c_str(), "task-%lu%7s", &pid, tail) == 2 &&
        std::strcmp(tail, ".sock") == 0 && pid > 0 && ParentOf(static_cast<pid_t>(pid)) == getpid())
      ours.push_back(static_cast<pid_t>(pid));
  }
  for (pid_t pid : ours) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::string socketName = host::TaskSocketName(pid);
    for (const std::string& dir : {folder, folder + "/dde"})
      for (const auto& entry : std::filesystem::directory_iterator(dir, error))
        host::ReleaseLink(entry.path().string(), socketName);
    unlink((folder + "/" + socketName).c_str());
  }
}

void RunWatch() {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(watch.handshakeSeconds);
  for (;;) {
    timespec step{0, 100 * 1000 * 1000};
    int signal = sigtimedwait(&watch.signals, nullptr, &step);
    if (signal > 0) {
      watch.stopping = true;
      std::fprintf(stderr, "ferrycat: %s: stopped\n", strsignal(signal));
      Silence();  // the other threads' calls fail as the server ends: no more lines
      EndServers();
      _exit(128 + signal);
    }
    if (!watch.handshakeDone && watch.handshakeSeconds > 0 &&
        std::chrono::steady_clock::now() > deadline) {
      std::string service;
      {
        std::lock_guard<std::mutex> hold(watch.lock);
        service = watch.service;
      }
      watch.stopping = true;
      std::fprintf(stderr,
                   "ferrycat: the relay server %s did not answer within %d s; the link "
                   "dde/%s may lead to a program that is not a TCPFERRY server\n",
                   service.empty() ? "" : service.c_str(), watch.handshakeSeconds,
                   service.empty() ? "..." : service.c_str());
      Silence();
      EndServers();
      _exit(1);
    }
  }
}

}  // namespace

int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SleepMs(int ms) {
  timespec pause{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&pause, nullptr);
}

long ReadInput(char* buffer, size_t size, int timeoutMs) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  int ready = poll(&input, 1, timeoutMs);
  if (ready == 0 || (ready < 0 && errno == EINTR)) return kNothingYet;
  if (ready < 0) return -1;
  ssize_t n = read(STDIN_FILENO, buffer, size);
  if (n < 0 && errno == EINTR) return kNothingYet;
  return static_cast<long>(n);
}

bool WriteOutput(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(STDOUT_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string BuiltServer() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "";
  for (const char* relative : {"tcpferry", "../tcpferry/tcpferry"}) {
    std::filesystem::path candidate = self.parent_path() / relative;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

void StartWatch(int handshakeSeconds) {
  signal(SIGPIPE, SIG_IGN);  // a closed standard output is a write that fails
  // Pipes of 1 MiB on either side, where they are pipes: a fast producer
  // or consumer then wakes ferrycat, and is woken, a sixteenth as often.
  // Other kinds of file say no, and keep what they have.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO}) fcntl(fd, F_SETPIPE_SZ, 1 << 20);
  watch.handshakeSeconds = handshakeSeconds;
  sigemptyset(&watch.signals);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&watch.signals, signal);
  pthread_sigmask(SIG_BLOCK, &watch.signals, nullptr);
  std::thread(RunWatch).detach();
}

void HandshakeDone() { watch.handshakeDone = true; }

void SetService(const std::string& service) {
  std::lock_guard<std::mutex> hold(watch.lock);
  watch.service = service;
}

void WaitIfStopping() {
  while (watch.stopping) pause();
}

}  // namespace ferrycat_host
