// The select call through a real server: the 32-bit sets in, the ready
// sockets back, time-outs, bad counts, and reply handles that cannot be
// made.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/tcpferry/loopback.h"
#include "tests/tcpferry/relay_fixture.h"

namespace tcpferry_test {
namespace {

namespace field = call::select;
constexpr uint32_t kRead = 0;
constexpr uint32_t kWrite = 1;
constexpr uint32_t kException = 2;

class SelectCallTest : public SocketTest {
 protected:
  // A select block: `read` in the read set, the time-out when given.
  static Block ReadSelect(const std::vector<uint32_t>& read, int32_t seconds = -1,
                          int32_t microseconds = 0) {
    Block block(field::kSize, 0xAB);
    block.U8(field::kPresent + kRead, 1)
        .U8(field::kPresent + kWrite, 0)
        .U8(field::kPresent + kException, 0)
        .U8(field::kTimeOutPresent, seconds >= 0 ? 1 : 0);
    block.U32(field::SetOffset(kRead), static_cast<uint32_t>(read.size()));
    for (uint32_t i = 0; i < read.size(); ++i) block.U32(field::SocketOffset(kRead, i), read[i]);
    if (seconds >= 0)
      block.U32(field::kSeconds, static_cast<uint32_t>(seconds))
          .U32(field::kMicroseconds, static_cast<uint32_t>(microseconds));
    return block;
  }
};

TEST_F(SelectCallTest, OneReadySocketOfThree) {
  Listener listener;
  int peers[3];
  uint32_t sockets[3];
  for (int i = 0; i < 3; ++i) sockets[i] = Connected(listener, peers[i]);
  ASSERT_EQ(send(peers[1], "x", 1, 0), 1);
  // The ready one given as a 32-bit value above FFFFh: its low 16 bits count.
  const uint32_t ready = 0x00030000 | sockets[1];
  Block request = ReadSelect({sockets[0], ready, sockets[2]}, 5);
  std::vector<uint8_t> reply = Reply(Call(call::kSelect, request));
  ASSERT_EQ(reply.size(), field::kSize);
  EXPECT_EQ(U32At(reply, field::kReplyResult), 1u);  // in place of the presence bytes
  EXPECT_EQ(U32At(reply, field::SetOffset(kRead)), 1u);
  EXPECT_EQ(U32At(reply, field::SocketOffset(kRead, 0)), sockets[1]);  // zero-extended from 16 bits
  EXPECT_EQ(U32At(reply, field::SocketOffset(kRead, 1)), ready);      // the entries after it as sent
  EXPECT_EQ(U32At(reply, field::SocketOffset(kRead, 2)), sockets[2]);
  EXPECT_EQ(U32At(reply, field::SocketOffset(kRead, 3)), 0xABABABABu);
  // Absent sets and the time-out come back as they went.
  EXPECT_EQ(BytesAt(reply, field::SetOffset(kWrite), field::kSeconds - field::SetOffset(kWrite)),
            BytesAt(request.bytes(), field::SetOffset(kWrite),
                    field::kSeconds - field::SetOffset(kWrite)));
  EXPECT_EQ(U32At(reply, field::kSeconds), 5u);
  for (int peer : peers) close(peer);
}

TEST_F(SelectCallTest, WriteAndExceptionSets) {
  Listener listener;
  int peer = -1;
  uint32_t s = Connected(listener, peer);
  Block request(field::kSize);
  request.U8(field::kPresent + kWrite, 1)
      .U8(field::kPresent + kException, 1)
      .U8(field::kTimeOutPresent, 1)
      .U32(field::SetOffset(kWrite), 1)
      .U32(field::SocketOffset(kWrite, 0), s)
      .U32(field::SetOffset(kException), 1)
      .U32(field::SocketOffset(kException, 0), s)
      .U32(field::kSeconds, 2);
  std::vector<uint8_t> reply = Reply(Call(call::kSelect, request));
  EXPECT_EQ(U32At(reply, field::kReplyResult), 1u);
  EXPECT_EQ(U32At(reply, field::SetOffset(kWrite)), 1u);
  EXPECT_EQ(U32At(reply, field::SocketOffset(kWrite, 0)), s);
  EXPECT_EQ(U32At(reply, field::SetOffset(kException)), 0u);  // nothing urgent
  close(peer);
}

TEST_F(SelectCallTest, TimeOutsAndNothingReady) {
  Listener listener;
  int peer = -1;
  uint32_t s = Connected(listener, peer);
  // Zero time-out with nothing ready: 0 and no handle.
  EXPECT_EQ(Call(call::kSelect, ReadSelect({s}, 0, 0)), 0);
  // A short time-out that passes: 0 too, after waiting.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Call(call::kSelect, ReadSelect({s}, 0, 150000)), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
  // Data coming while select waits ends the wait.
  std::thread later([peer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send(peer, "y", 1, 0);
  });
  std::vector<uint8_t> reply = Reply(Call(call::kSelect, ReadSelect({s}, 10)));
  later.join();
  EXPECT_EQ(U32At(reply, field::kReplyResult), 1u);
  close(peer);
}

TEST_F(SelectCallTest, BadSetsAreRefusedBeforeTheStack) {
  uint32_t s = NewSocket();
  // No set present: the stack's own verdict.
  Block none(field::kSize);
  none.U8(field::kTimeOutPresent, 1);
  EXPECT_EQ(Call(call::kSelect, none), -1);
  EXPECT_EQ(LastError(), WSAEINVAL);
  // A count above the 64 a set holds, or one whose low 16 bits are: refused.
  for (uint32_t count : {field::kSetCapacity + 1, 0xFFFFu, 0x8000FFFFu}) {
    SCOPED_TRACE(count);
    Block request = ReadSelect({s}, 0);
    request.U32(field::SetOffset(kRead), count);
    EXPECT_EQ(Call(call::kSelect, request), -1);
    EXPECT_EQ(LastError(), WSAEINVAL);
  }
  // A full set reads exactly the set; a socket in it that is none fails.
  Block full = ReadSelect({}, 0);
  full.U32(field::SetOffset(kRead), field::kSetCapacity);
  for (uint32_t i = 0; i < field::kSetCapacity; ++i) full.U32(field::SocketOffset(kRead, i), s);
  EXPECT_EQ(Call(call::kSelect, full), 0);
  full.U32(field::SocketOffset(kRead, field::kSetCapacity - 1), 0xFFFE);
  EXPECT_EQ(Call(call::kSelect, full), -1);
  EXPECT_EQ(LastError(), WSAENOTSOCK);
  // A count whose high 16 bits are set: its low 16 bits count.
  Block high = ReadSelect({s}, 0);
  high.U32(field::SetOffset(kRead), 0x00010001);
  EXPECT_EQ(Call(call::kSelect, high), 0);
  // A short request: the rest of the block is zeros, so the read set
  // holds socket 0.
  EXPECT_EQ(Call(call::kSelect, std::vector<uint8_t>{1, 0, 0, 1, 1, 0, 0, 0}), -1);
  EXPECT_EQ(LastError(), WSAENOTSOCK);  // socket 0 in the read set
}

TEST_F(SelectCallTest, DataThatCannotBeHandedOverIsAFailureNotAnEnd) {
  Listener listener;
  int peer = -1;
  uint32_t s = Connected(listener, peer);
  // Fill the server's table of waiting reply handles (replies not fetched).
  int32_t handle = 1;
  for (int i = 0; i < 2000 && handle != 0; ++i) handle = Call(call::kGetSockName, NameRequest(s));
  ASSERT_EQ(handle, 0) << "the server kept making handles";
  ASSERT_EQ(send(peer, "data", 4, 0), 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // select and recv with data ready: -1 and WSAENOBUFS, not 0 (which would
  // read as a time-out and as a closed connection).
  EXPECT_EQ(Call(call::kSelect, ReadSelect({s}, 1)), -1);
  EXPECT_EQ(LastError(), WSAENOBUFS);
  EXPECT_EQ(Call(call::kRecv, Fields({s, 100, 0})), -1);
  EXPECT_EQ(LastError(), WSAENOBUFS);
  close(peer);
}

}  // namespace
}  // namespace tcpferry_test
