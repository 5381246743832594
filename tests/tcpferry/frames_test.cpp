// Frames from outside: a frame whose lengths do not add up closes its
// connection while the server goes on serving the others, and a peer of
// another user is refused.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "tcpferry/platform/host/frames.h"
#include "tests/tcpferry/relay_fixture.h"

namespace tcpferry_test {
namespace {

using FramesTest = RelayTest;

std::vector<uint8_t> Raw(std::initializer_list<uint8_t> bytes) { return bytes; }

// A frame with the given length field and body bytes.
std::vector<uint8_t> Frame(uint32_t length, std::vector<uint8_t> body) {
  // The length is passed in and not taken from the body, so the two can disagree:
  // Frame(0x7FFFFFF0, {1, 0, 0, 0}) announces about 2 GiB and carries four bytes. In a well-formed
  // frame it counts the body without the length field itself.
  std::vector<uint8_t> frame = Fields({length});
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

// True when the server closes the connection without replying.
bool ClosedWithoutReply(ferry::Connection& connection) {
  // The wait ends for a reply as well as for a close, so ReadReply has to tell them apart. A
  // server that stays silent for 10 seconds but keeps the connection open counts as a failure.
  pollfd wait{connection.fd(), POLLIN, 0};
  if (poll(&wait, 1, 10000) != 1) return false;
  std::vector<uint8_t> body;
  return !connection.ReadReply(body);
}

TEST_F(FramesTest, FramesThatDoNotAddUpCloseTheirConnection) {
  const uint16_t hwnd = 0x1000;
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
  };
  // SEND WM_COPYDATA header: op 1, hwnd, msg 4Ah, wParam 40.
  const std::vector<uint8_t> copyData = Raw({1, 0, 0x00, 0x10, 0x4A, 0, 40, 0});
  // Adds lParam, cbData and the data to the 8 header bytes. With four data bytes that makes 8 + 4
  // + 4 + 4 = 20, the 16 + 4 given as length below, so in those cases only cbData is wrong.
  auto withCopyData = [&](std::vector<uint8_t> tail) {
    std::vector<uint8_t> body = copyData;
    body.insert(body.end(), tail.begin(), tail.end());
    return body;
  };
  // In most cases the outer length matches the body and the fault lies inside: the service length
  // 50 has only four bytes after it, and the 13-byte SEND is a good 12-byte one plus a 9. The two
  // oversized lengths must be refused from the length alone, because the rest of the body never
  // comes.
  const Case cases[] = {
      {"length 0", Frame(0, {})},
      {"length 1", Frame(1, {1})},
      {"length far beyond any frame", Frame(0x7FFFFFF0, {1, 0, 0, 0})},
      {"length past the frame limit", Frame(host::kMaxFrameLength + 1, {1, 0})},
      {"unknown operation", Frame(2, {9, 0})},
      {"cbData beyond the frame",
       Frame(16 + 4, withCopyData({0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 1, 2, 3, 4}))},
      {"cbData short of the frame",
       Frame(16 + 4, withCopyData({0, 0, 0, 0, 2, 0, 0, 0, 1, 2, 3, 4}))},
      {"copy data without cbData", Frame(12, withCopyData({0, 0, 0, 0}))},
      {"SEND with a 2-byte lParam", Frame(10, {1, 0, 0x00, 0x10, 0x10, 0, 0, 0, 0, 0})},
      {"SEND with a trailing byte", Frame(13, {1, 0, 0x00, 0x10, 0x10, 0, 0, 0, 0, 0, 0, 0, 9})},
      {"POST cut short", Frame(6, {2, 0, 0x00, 0x10, 0x10, 0})},
      {"DDE_CONNECT service longer than the frame", Frame(8, {3, 0, 50, 0, 'a', 'b', 0, 0})},
      {"DDE_CONNECT without a topic", Frame(6, {3, 0, 2, 0, 'a', 'b'})},
      {"DDE_REQUEST without its format", Frame(9, {4, 0, 1, 0, 0, 0, 1, 0, 'A'})},
      {"DDE_DISCONNECT with extra bytes", Frame(7, {5, 0, 1, 0, 0, 0, 0})},
  };
  ferry::ServerProcess& server = Start({"DDE"}, {"WIN16_FIRST_HWND=1000"});
  // The frames above carry this handle as the bytes 00h 10h. If the server had another one, they
  // could be turned away for their window and not for their lengths.
  ASSERT_EQ(server.hwnd(), hwnd);
  // Attached once, before the loop, so the same conversation has to live through every bad frame.
  ferry::Relay relay = ferry::Relay::Attach(server.service());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ferry::Connection bad = server.Connect();
    bad.Write(c.frame);
    EXPECT_TRUE(ClosedWithoutReply(bad));
    // The server keeps serving the conversation on its own connection.
    EXPECT_EQ(relay.Call(call::kWSASetLastError, Fields({7}).data(), call::WSASetLastError::kSize), 0);
    EXPECT_EQ(relay.Call(call::kWSAGetLastError), 7);
  }
  EXPECT_TRUE(server.Running());
}

TEST_F(FramesTest, PartialFrameAndPipelinedFrames) {
  ferry::ServerProcess& server = Start({});
  {
    // Half a frame, then the client goes away.
    ferry::Connection partial = server.Connect();
    std::vector<uint8_t> frame = host::CopyDataFrame(host::kFrameSend, server.hwnd(),
                                                     call::kWSAGetLastError, 0, nullptr, 0);
    frame.resize(frame.size() / 2);
    partial.Write(frame);
  }
  // Two requests written at once get two replies in order.
  ferry::Connection connection = server.Connect();
  std::vector<uint8_t> set = host::CopyDataFrame(host::kFrameSend, server.hwnd(),
                                                 call::kWSASetLastError, 0, Fields({99}).data(),
                                                 call::WSASetLastError::kSize);
  std::vector<uint8_t> get = host::CopyDataFrame(host::kFrameSend, server.hwnd(),
                                                 call::kWSAGetLastError, 0, nullptr, 0);
  std::vector<uint8_t> both = set;
  both.insert(both.end(), get.begin(), get.end());
  // A stream socket keeps no boundary between the frames, so one read may bring the server both.
  // The bytes after the first frame must be kept for the second.
  connection.Write(both);
  std::vector<uint8_t> reply;
  ASSERT_TRUE(connection.ReadReply(reply));
  EXPECT_EQ(reply, Fields({0}));
  ASSERT_TRUE(connection.ReadReply(reply));
  // 99 shows that the second request ran after the first and saw what it had set.
  EXPECT_EQ(reply, Fields({99}));
}

TEST_F(FramesTest, PeerOfAnotherUserIsRefused) {
  // Only root can take on another user's id, which the child does below.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  ferry::ServerProcess& server = Start({});
  // Let another user reach the socket at all: the peer check must still
  // refuse it.
  std::string socketPath = folder_ + "/task-" + std::to_string(server.pid()) + ".sock";
  // Search permission on the folder and write permission on the socket are both needed to connect.
  // Without them the child would stop at exit code 11 and the peer check would never be reached.
  ASSERT_EQ(chmod(folder_.c_str(), 0711), 0);
  ASSERT_EQ(chmod(socketPath.c_str(), 0666), 0);
  std::vector<uint8_t> frame =
      host::CopyDataFrame(host::kFrameSend, server.hwnd(), call::kWSAGetLastError, 0, nullptr, 0);

  // Giving up root cannot be undone, so it happens in a child. The child leaves through _exit,
  // which skips the exit handlers and destructors it inherited from the test.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Writing to a connection the server has already closed would otherwise kill the child by
    // signal, and WIFEXITED would fail below.
    signal(SIGPIPE, SIG_IGN);
    // The group goes first: once the user id is dropped, the process may no longer change its
    // group.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) _exit(11);
    // A write that fails or falls short means the server closed first, which is a refusal too.
    if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) _exit(0);
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 10000) != 1) _exit(12);
    char reply[8];
    ssize_t n = read(fd, reply, sizeof reply);
    // Zero is an orderly close and a negative count an error such as a reset; neither brought a
    // reply.
    _exit(n <= 0 ? 0 : 13);  // 0: closed without a reply
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10 setuid, 11 connect, 12 no answer, 13 got a reply";
  ASSERT_EQ(chmod(folder_.c_str(), 0700), 0);
  // The refusal must not cost the server's own user anything.
  ExpectServing(server);
}

}  // namespace
}  // namespace tcpferry_test
