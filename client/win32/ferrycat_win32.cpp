// ferrycat's system side on Win32: standard input and output through the
// console, pipe or file handles, the steady clock, the program's own
// folder for TCPFERRY.EXE, Ctrl+C and Ctrl+Break (and the console's close)
// as the ending signals. The servers this process started end with it:
// they are in a job that is ended when the process goes.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "client/ferrycat_host.h"
#include "client/win32/dde_transport.h"

namespace ferrycat_host {
namespace {

struct WatchState {
  int handshakeSeconds = 0;
  std::atomic<bool> handshakeDone{false};
  std::atomic<bool> stopping{false};
  std::mutex lock;
  std::string service;
};

WatchState watch;

void Silence() {
  HANDLE null =
      CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (null != INVALID_HANDLE_VALUE) SetStdHandle(STD_ERROR_HANDLE, null);
}

// Ends the process; the job of the servers it started ends with it.
[[noreturn]] void Stop(int status) {
  std::fflush(stderr);
  Silence();
  ExitProcess(static_cast<UINT>(status));
}

BOOL WINAPI Ending(DWORD event) {
  watch.stopping = true;
  int signal = event == CTRL_C_EVENT ? 2 : event == CTRL_BREAK_EVENT ? 21 : 1;
  std::fprintf(stderr, "ferrycat: %s: stopped\n",
               event == CTRL_C_EVENT       ? "Ctrl+C"
               : event == CTRL_BREAK_EVENT ? "Ctrl+Break"
                                           : "closed");
  Stop(128 + signal);
}

void RunWatch() {
  const int64_t deadline = NowMs() + static_cast<int64_t>(watch.handshakeSeconds) * 1000;
  while (!watch.handshakeDone) {
    if (watch.handshakeSeconds > 0 && NowMs() > deadline) {
      std::string service;
      {
        std::lock_guard<std::mutex> hold(watch.lock);
        service = watch.service;
      }
      watch.stopping = true;
      std::fprintf(stderr,
                   "ferrycat: the relay server %s did not answer within %d s; the service "
                   "%s may belong to a program that is not a TCPFERRY server\n",
                   service.c_str(), watch.handshakeSeconds,
                   service.empty() ? "TCPFERRY.DLL-..." : service.c_str());
      Stop(1);
    }
    Sleep(100);
  }
}

// A pipe has no wait of its own for data: it is looked at in short steps.
long ReadPipe(HANDLE input, char* buffer, size_t size, int timeoutMs) {
  const int64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr))
      return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    if (available > 0) break;
    if (timeoutMs >= 0 && NowMs() >= deadline) return kNothingYet;
    Sleep(2);
  }
  DWORD n = 0;
  if (!ReadFile(input, buffer, static_cast<DWORD>(size), &n, nullptr))
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  return static_cast<long>(n);
}

}  // namespace

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SleepMs(int ms) { Sleep(static_cast<DWORD>(ms)); }

long ReadInput(char* buffer, size_t size, int timeoutMs) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return 0;
  switch (GetFileType(input)) {
    case FILE_TYPE_PIPE:
      return ReadPipe(input, buffer, size, timeoutMs);
    case FILE_TYPE_CHAR:
      // The console: its handle is signalled while input waits.
      if (WaitForSingleObject(input, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) ==
          WAIT_TIMEOUT)
        return kNothingYet;
      break;
    default:
      break;  // a file: a read never waits long
  }
  DWORD n = 0;
  if (!ReadFile(input, buffer, static_cast<DWORD>(size), &n, nullptr)) {
    if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_HANDLE_EOF) return 0;
    errno = EIO;
    return -1;
  }
  return static_cast<long>(n);
}

bool WriteOutput(const char* data, size_t size) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  while (size > 0) {
    DWORD n = 0;
    if (!WriteFile(output, data, static_cast<DWORD>(size), &n, nullptr) || n == 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

std::string BuiltServer() {
  const std::string folder = ferry::ProgramFolder();
  for (const char* relative : {"\\TCPFERRY.EXE", "\\..\\win16\\TCPFERRY.EXE"}) {
    std::string candidate = folder + relative;
    if (GetFileAttributesA(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) return candidate;
  }
  return "";
}

void StartWatch(int handshakeSeconds) {
  watch.handshakeSeconds = handshakeSeconds;
  SetConsoleCtrlHandler(Ending, TRUE);
  std::thread(RunWatch).detach();
}

void HandshakeDone() { watch.handshakeDone = true; }

void SetService(const std::string& service) {
  std::lock_guard<std::mutex> hold(watch.lock);
  watch.service = service;
}

void WaitIfStopping() {
  while (watch.stopping) Sleep(1000);
}

}  // namespace ferrycat_host
