// The select call through a real server: the 32-bit sets in, the ready
// sockets back, time-outs, bad counts, and reply handles that cannot be
// made.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/tcpferry/loopback.h"

namespace tcpferry_test {
namespace {

class SelectCallTest : public SocketTest {
 protected:
  // A select block: `read` in the read set, the time-out when given.
  static Block ReadSelect(const std::vector<uint32_t>& read, int32_t seconds = -1,
                          int32_t microseconds = 0) {
    Block block(792, 0xAB);
    block.bytes()[0] = 1;
    block.bytes()[1] = 0;
    block.bytes()[2] = 0;
    block.bytes()[3] = seconds >= 0 ? 1 : 0;
    block.U32(4, static_cast<uint32_t>(read.size()));
    for (size_t i = 0; i < read.size(); ++i) block.U32(8 + 4 * i, read[i]);
    if (seconds >= 0) block.U32(784, static_cast<uint32_t>(seconds)).U32(788, static_cast<uint32_t>(microseconds));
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
  std::vector<uint8_t> reply = Reply(Call(kSelect, request));
  ASSERT_EQ(reply.size(), 792u);
  EXPECT_EQ(U32At(reply, 0), 1u);  // select's result replaces the presence bytes
  EXPECT_EQ(U32At(reply, 4), 1u);
  EXPECT_EQ(U32At(reply, 8), sockets[1]);  // zero-extended from 16 bits
  EXPECT_EQ(U32At(reply, 12), ready);      // the entries after it as sent
  EXPECT_EQ(U32At(reply, 16), sockets[2]);
  EXPECT_EQ(U32At(reply, 20), 0xABABABABu);
  // Absent sets and the time-out come back as they went.
  EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 264, reply.begin() + 784),
            std::vector<uint8_t>(request.bytes().begin() + 264, request.bytes().begin() + 784));
  EXPECT_EQ(U32At(reply, 784), 5u);
  for (int peer : peers) close(peer);
}

TEST_F(SelectCallTest, WriteAndExceptionSets) {
  Listener listener;
  int peer = -1;
  uint32_t s = Connected(listener, peer);
  Block request(792);
  request.bytes()[1] = 1;  // write set
  request.bytes()[2] = 1;  // exception set
  request.bytes()[3] = 1;
  request.U32(264, 1).U32(268, s).U32(524, 1).U32(528, s).U32(784, 2);
  std::vector<uint8_t> reply = Reply(Call(kSelect, request));
  EXPECT_EQ(U32At(reply, 0), 1u);
  EXPECT_EQ(U32At(reply, 264), 1u);
  EXPECT_EQ(U32At(reply, 268), s);
  EXPECT_EQ(U32At(reply, 524), 0u);  // nothing urgent
  close(peer);
}

TEST_F(SelectCallTest, TimeOutsAndNothingReady) {
  Listener listener;
  int peer = -1;
  uint32_t s = Connected(listener, peer);
  // Zero time-out with nothing ready: 0 and no handle.
  EXPECT_EQ(Call(kSelect, ReadSelect({s}, 0, 0)), 0);
  // A short time-out that passes: 0 too, after waiting.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Call(kSelect, ReadSelect({s}, 0, 150000)), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
  // Data coming while select waits ends the wait.
  std::thread later([peer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send(peer, "y", 1, 0);
  });
  std::vector<uint8_t> reply = Reply(Call(kSelect, ReadSelect({s}, 10)));
  later.join();
  EXPECT_EQ(U32At(reply, 0), 1u);
  close(peer);
}

TEST_F(SelectCallTest, BadSetsAreRefusedBeforeTheStack) {
  uint32_t s = NewSocket();
  // No set present: the stack's own verdict.
  Block none(792);
  none.bytes()[3] = 1;
  EXPECT_EQ(Call(kSelect, none), -1);
  EXPECT_EQ(LastError(), kWSAEINVAL);
  // A count above the 64 a set holds, or one whose low 16 bits are: refused.
  for (uint32_t count : {65u, 0xFFFFu, 0x8000FFFFu}) {
    SCOPED_TRACE(count);
    Block request = ReadSelect({s}, 0);
    request.U32(4, count);
    EXPECT_EQ(Call(kSelect, request), -1);
    EXPECT_EQ(LastError(), kWSAEINVAL);
  }
  // A count of 64 reads exactly the set; a socket in it that is none fails.
  Block full = ReadSelect({}, 0);
  full.U32(4, 64);
  for (uint32_t i = 0; i < 64; ++i) full.U32(8 + 4 * i, s);
  EXPECT_EQ(Call(kSelect, full), 0);
  full.U32(8 + 4 * 63, 0xFFFE);
  EXPECT_EQ(Call(kSelect, full), -1);
  EXPECT_EQ(LastError(), kWSAENOTSOCK);
  // A count whose high 16 bits are set: its low 16 bits count.
  Block high = ReadSelect({s}, 0);
  high.U32(4, 0x00010001);
  EXPECT_EQ(Call(kSelect, high), 0);
  // A short request: the rest of the block is zeros, so the read set
  // holds socket 0.
  EXPECT_EQ(Call(kSelect, std::vector<uint8_t>{1, 0, 0, 1, 1, 0, 0, 0}), -1);
  EXPECT_EQ(LastError(), kWSAENOTSOCK);  // socket 0 in the read set
}

TEST_F(SelectCallTest, DataThatCannotBeHandedOverIsAFailureNotAnEnd) {
  Listener listener;
  int peer = -1;
  uint32_t s = Connected(listener, peer);
  // Fill the server's table of waiting reply handles (replies not fetched).
  int32_t handle = 1;
  for (int i = 0; i < 2000 && handle != 0; ++i)
    handle = Call(kGetSockName, Block(24).U32(0, s).U32(20, 16));
  ASSERT_EQ(handle, 0) << "the server kept making handles";
  ASSERT_EQ(send(peer, "data", 4, 0), 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // select and recv with data ready: -1 and WSAENOBUFS, not 0 (which would
  // read as a time-out and as a closed connection).
  EXPECT_EQ(Call(kSelect, ReadSelect({s}, 1)), -1);
  EXPECT_EQ(LastError(), kWSAENOBUFS);
  EXPECT_EQ(Call(kRecv, Fields({s, 100, 0})), -1);
  EXPECT_EQ(LastError(), kWSAENOBUFS);
  close(peer);
}

}  // namespace
}  // namespace tcpferry_test
