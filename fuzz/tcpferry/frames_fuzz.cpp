// libFuzzer target for the server as its clients reach it: an input is a
// run of frames written to real connections on the task socket, which the
// task's own serving loop accepts, reads, parses and hands on (SEND, POST,
// DDE_CONNECT, DDE_REQUEST, DDE_DISCONNECT), through the window procedure,
// DefWindowProc, the call dispatch and the DDE callback, and the message
// loop then dispatches what was posted. Frames of bad lengths, cut short, on
// connections that go away half-way, all belong here.
//
// Input: records of [flags byte] [n: 2 bytes LE] [n bytes: a frame's body,
// what follows its length field]; a record whose n runs past the input
// takes what is left. Flags bits 0-1 choose one of four connections. With
// bit 2 clear the frame gets its true length (and a WM_COPYDATA its true
// cbData); with it set the length field is n + (flags >> 3) - 8, only the
// bytes up to that length are written, and the connection is closed after
// it, so that nothing it leaves over is read as the start of another frame.
// hwnd 1000h in a SEND or POST names the server's window, whatever handle
// it has now.
//
// The target must not talk to the network: the request block of every
// WM_COPYDATA is rewritten by keep_local.h as the server will see it (the
// bytes the frame's length leaves it), and a frame with a lookup that could
// reach the name server is not written.
//
// A quit is posted before each round of serving, so a call that would wait
// ends at once (WSAEINTR). Each input starts a fresh WinSock and DDE
// instance and ends with every connection closed and served to its end,
// and the lookups joined, so nothing of one input runs into the next.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/tcpferry/fuzz_task.h"
#include "fuzz/tcpferry/keep_local.h"
#include "tcpferry/platform/host/frames.h"
#include "tcpferry/platform/host/host_net.h"
#include "tcpferry/platform/host/runtime.h"
#include "tcpferry/platform/host/task.h"
#include "tcpferry/relay.h"

using namespace win16;

namespace {

constexpr int kConnections = 4;
constexpr uint16_t kNamedWindow = 0x1000;
// Offsets in a SEND or POST body: op, hwnd, msg, wParam, then for
// WM_COPYDATA dwData, cbData and the data.
constexpr size_t kHwnd = 2;
constexpr size_t kMessage = 4;
constexpr size_t kWParam = 6;
constexpr size_t kCbData = 12;
constexpr size_t kData = 16;
constexpr int kMaxRounds = 10000;

void StartOnce() {
  // One line for each service registered would flood the log.
  if (!fuzz_task::StartOnce({"WIN16_FIRST_HWND=1000", "TCPFERRY_QUIET=1"})) return;
  signal(SIGPIPE, SIG_IGN);  // replies to connections the input closed
  DdeMode = 1;
}

// The server's window as WinMain makes it, again when a frame destroyed it.
void MakeWindow() {
  if (IsWindow(ServerWindow)) return;
  ServerWindow = CreateWindow("STATIC", "\r\nVersion 2.01\r\n", 0, 0, 0, 0, 0, 0, 0, 1, nullptr);
  if (ServerWindow == 0) std::abort();
  SetWindowLong(ServerWindow, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(EVENTHANDLER));
}

uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void Store16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

// Readies one frame's body as the server will read `size` bytes of it:
// the named window, the true cbData when asked, the request block kept
// local. False when the frame must not go out.
bool Prepare(uint8_t* body, size_t size, bool trueLengths) {
  if (size < kData) return true;
  uint16_t operation = Load16(body);
  if (operation != host::kFrameSend && operation != host::kFramePost) return true;
  if (Load16(body + kHwnd) == kNamedWindow) Store16(body + kHwnd, ServerWindow);
  if (Load16(body + kMessage) != host::kFrameCopyData) return true;
  const uint32_t dataSize = static_cast<uint32_t>(size - kData);
  if (trueLengths) host::StoreU32(body + kCbData, dataSize);
  const uint16_t index = Load16(body + kWParam);
  if (!keep_local::StaysLocal(index, body + kData, dataSize)) return false;
  keep_local::MakeLocal(index, body + kData, dataSize);
  return true;
}

// One round of the server: what its connections brought is handled, and
// the message loop dispatches what was posted. The replies are read off
// the client ends still open, so that no reply waits for room.
void ServeRound(const int* fds) {
  PostQuitMessage(0);  // any wait ends at once
  host::Serve(nullptr, 0, 0, nullptr);
  MSG message;
  while (GetMessage(&message, 0, 0, 0)) DispatchMessage(&message);
  MakeWindow();
  char sink[16384];
  for (int i = 0; i < kConnections; ++i) {
    if (fds[i] < 0) continue;
    while (read(fds[i], sink, sizeof sink) > 0) {
    }
  }
}

// Writes a frame, letting the server take what fills the connection.
void WriteFrame(int fd, const uint8_t* data, size_t size, const int* fds) {
  for (int round = 0; size > 0 && round < kMaxRounds; ++round) {
    ssize_t n = write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      return;  // the server closed it
    } else {
      ServeRound(fds);
    }
  }
}

// Serves until every connection has been read to its end and let go.
void ServeToTheEnd(const int* fds) {
  for (int round = 0; round < kMaxRounds; ++round) {
    ServeRound(fds);
    if (host::ConnectionsHeld() == 0) return;
  }
  std::abort();  // a connection that never ends
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t inputSize) {
  StartOnce();
  MakeWindow();
  while (WSACleanup() == 0) {
  }
  WSADATA data;
  WSAStartup(0x0101, &data);
  WinsockStarted = 1;
  if (ServiceDdeSetup() == 0) std::abort();

  const std::string socket = host::TaskFolder() + "/" + host::TaskSocketName();
  int fds[kConnections];
  for (int& fd : fds) {
    fd = host::ConnectUnix(socket, false);
    if (fd >= 0) fcntl(fd, F_SETFL, O_NONBLOCK);
  }
  std::vector<uint8_t> frame;
  size_t at = 0;
  while (at + 3 <= inputSize) {
    const uint8_t flags = input[at];
    size_t n = Load16(input + at + 1);
    at += 3;
    if (n > inputSize - at) n = inputSize - at;
    int& fd = fds[flags & 3];
    const bool trueLengths = (flags & 4) == 0;
    const int64_t declared =
        trueLengths ? static_cast<int64_t>(n) : static_cast<int64_t>(n) + (flags >> 3) - 8;
    const size_t written = declared < 0 ? 0 : std::min(n, static_cast<size_t>(declared));
    frame.assign(4, 0);
    host::StoreU32(frame.data(), static_cast<uint32_t>(declared));
    frame.insert(frame.end(), input + at, input + at + written);
    at += n;
    if (fd < 0 || !Prepare(frame.data() + 4, written, trueLengths)) continue;
    WriteFrame(fd, frame.data(), frame.size(), fds);
    if (!trueLengths) {
      close(fd);
      fd = -1;
    }
  }
  for (int& fd : fds) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  ServeToTheEnd(fds);
  host::NetFinishHostLookups();
  DdeUninitialize(DdeInstance);
  DdeInstance = 0;  // the next DdeInitialize makes a new instance
  ServiceName = 0;
  return 0;
}
