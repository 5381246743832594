// Host lookups that their caller gives up (a cancelled gethostbyname) go on
// in a thread of their own. A server that lives long must not grow with
// them: at most kMaxHostLookups threads run at once, each is joined when
// its answer is in, and nothing of a lookup outlives the join. Checked in
// this process, with names from the hosts file only (no name server).
#include <malloc.h>
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer run time's count of live heap bytes (its allocator takes
// the place of the C library's, whose counters then say nothing).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tcpferry/platform/host/host_net.h"
#include "tcpferry/platform/host/task.h"
#include "tcpferry/platform/win16.h"
#include "tcpferry/platform/winsock.h"

namespace tcpferry_test {
namespace {

// Heap bytes in use now, as the allocator in this build counts them. The C
// library counts only its main arena, so the lookup threads are made to
// allocate there too (OneArena, before any thread starts).
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

void OneArena() { mallopt(M_ARENA_MAX, 1); }

// 127.0.0.1 in network byte order, as a lookup by address takes it.
uint32_t Loopback() {
  const uint8_t bytes[4] = {127, 0, 0, 1};
  uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

constexpr int kLookups = 400;
// A lookup's own buffers are 4 KiB at least: 400 of them kept would be
// 1.6 MiB. What may stay is the C library's state made once per process.
constexpr size_t kAllowedGrowth = 64 * 1024;

TEST(HostLookupThreads, GivenUpLookupsAreBoundedAndJoined) {
  OneArena();
  // The first lookups load the resolver's modules and files, once.
  for (int i = 0; i < 4; ++i) {
    auto query = host::NetHostQuery::ByName("localhost");
    ASSERT_NE(query, nullptr);
  }
  host::NetFinishHostLookups();
  const size_t before = HeapInUse();

  int started = 0;
  int refused = 0;
  while (started < kLookups) {
    // Each query is dropped at once, as a cancelled call drops it.
    bool byName = started % 2 == 0;
    auto query = byName ? host::NetHostQuery::ByName("localhost")
                        : host::NetHostQuery::ByAddress(Loopback());
    if (query == nullptr) {
      ++refused;
      ASSERT_LE(host::NetHostLookupsRunning(), host::kMaxHostLookups);
      continue;
    }
    ++started;
    ASSERT_LE(host::NetHostLookupsRunning(), host::kMaxHostLookups);
  }
  host::NetFinishHostLookups();
  EXPECT_EQ(host::NetHostLookupsRunning(), 0);
  const size_t after = HeapInUse();
  EXPECT_LT(after, before + kAllowedGrowth) << "before " << before << ", after " << after
                                            << ", refused at the bound " << refused;
}

TEST(HostLookupThreads, AnAnswerIsStillReadAfterTheThreadIsReaped) {
  auto query = host::NetHostQuery::ByName("localhost");
  ASSERT_NE(query, nullptr);
  host::NetFinishHostLookups();  // joins it, and drops the registry's share
  ASSERT_TRUE(query->Done());
  host::NetHost entry;
  ASSERT_EQ(query->Result(entry), host::NetLookup::kFound);
  ASSERT_FALSE(entry.addresses.empty());
  EXPECT_EQ(entry.addresses[0], Loopback());
}

// Through the relay's own WinSock: gethostbyname cancelled by a posted quit
// (its wait ends at once with WSAEINTR), hundreds of times in one task.
class CancelledLookups : public ::testing::Test {
 protected:
  void SetUp() override {
    OneArena();
    char name[] = "/tmp/tcpferry-lookups-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
    setenv("TCPFERRY_RUNTIME", folder_.c_str(), 1);
    ASSERT_EQ(host::StartTask(), "");
    win16::WSADATA data;
    ASSERT_EQ(win16::WSAStartup(0x0101, &data), 0);
  }
  void TearDown() override {
    win16::WSACleanup();
    host::EndTask();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string folder_;
};

TEST_F(CancelledLookups, LeaveNoThreadAndNoMemoryBehind) {
  for (int i = 0; i < 4; ++i) win16::gethostbyname("localhost");
  host::NetFinishHostLookups();
  const size_t before = HeapInUse();
  int interrupted = 0;
  for (int i = 0; i < kLookups; ++i) {
    win16::PostQuitMessage(0);
    if (win16::gethostbyname("localhost") == nullptr &&
        win16::WSAGetLastError() == win16::WSAEINTR)
      ++interrupted;
    ASSERT_LE(host::NetHostLookupsRunning(), host::kMaxHostLookups);
  }
  EXPECT_GT(interrupted, 0);  // the cancel really came before the answer
  host::NetFinishHostLookups();
  EXPECT_EQ(host::NetHostLookupsRunning(), 0);
  const size_t after = HeapInUse();
  EXPECT_LT(after, before + kAllowedGrowth) << "before " << before << ", after " << after;
}

}  // namespace
}  // namespace tcpferry_test
