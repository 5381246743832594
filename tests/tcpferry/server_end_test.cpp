// What a server leaves in the runtime folder: nothing when a signal ends it,
// and what a killed server left is removed by the next server to start.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tcpferry/platform/host/frames.h"
#include "tests/tcpferry/relay_fixture.h"

namespace tcpferry_test {
namespace {

using ServerEndTest = RelayTest;

// The names in the runtime folder and its dde/, the lock file aside.
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name != ".lock" && name != "dde") names.push_back(name);
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder + "/dde"))
    names.push_back("dde/" + entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Adds a running server's socket and links to `names`, kept sorted.
void TaskFiles(ferry::ServerProcess& server, std::vector<std::string>& names) {
  names.push_back(std::filesystem::path(server.WindowPath()).filename().string());
  names.push_back("task-" + std::to_string(server.pid()) + ".sock");
  if (!server.service().empty()) names.push_back("dde/" + server.service());
  std::sort(names.begin(), names.end());
}

TEST_F(ServerEndTest, AnEndingSignalRemovesTheSocketAndLinks) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    ferry::ServerProcess& server = Start({"DDE"});
    // Its socket, window link and service link are there while it runs.
    std::vector<std::string> expected;
    TaskFiles(server, expected);
    EXPECT_EQ(FolderNames(folder_), expected);
    ASSERT_EQ(kill(server.pid(), signal), 0);
    EXPECT_EQ(server.Wait(5000), 128 + signal);
    EXPECT_TRUE(FolderNames(folder_).empty());
  }
}

TEST_F(ServerEndTest, ASignalDuringABlockingCallStillCleansUp) {
  // The server waits in accept, nested in its message loop's serving.
  ferry::ServerProcess& server = Start({"DDE"});
  ferry::Relay relay = ferry::Relay::Attach(server.service());
  ferry::Connection caller = relay.OpenConnection();
  ASSERT_EQ(Call(caller, server.hwnd(), call::kWSAStartup, Fields({0x0101})), 0);
  int32_t s = Call(caller, server.hwnd(), call::kSocket, Fields({2, 1, 0}));
  ASSERT_GE(s, 0);
  ASSERT_EQ(Call(caller, server.hwnd(), call::kBind,
                 AddressRequest(static_cast<uint32_t>(s), WinsockAddress(0)).bytes()),
            0);
  ASSERT_EQ(Call(caller, server.hwnd(), call::kListen, Fields({static_cast<uint32_t>(s), 1})), 0);
  caller.Write(host::CopyDataFrame(host::kFrameSend, server.hwnd(), call::kAccept, 0,
                                   NameRequest(static_cast<uint32_t>(s)).bytes().data(),
                                   call::socket_address::kSize));
  usleep(100 * 1000);
  ferry::Connection other = relay.OpenConnection();
  ASSERT_EQ(Call(other, server.hwnd(), call::kWSAIsBlocking), 1);
  ASSERT_EQ(kill(server.pid(), SIGTERM), 0);
  EXPECT_EQ(server.Wait(5000), 128 + SIGTERM);
  EXPECT_TRUE(FolderNames(folder_).empty());
}

TEST_F(ServerEndTest, ANewServerRemovesWhatEndedServersLeft) {
  ferry::ServerProcess& live = Start({});
  // A server killed outright leaves its socket and links behind.
  ferry::ServerProcess& killed = Start({"DDE"});
  std::vector<std::string> expected;
  TaskFiles(live, expected);
  TaskFiles(killed, expected);
  EXPECT_EQ(FolderNames(folder_), expected);
  ASSERT_EQ(kill(killed.pid(), SIGKILL), 0);
  EXPECT_EQ(killed.Wait(5000), 128 + SIGKILL);
  EXPECT_EQ(FolderNames(folder_), expected);
  // The next server's start removes them; the live server's files stay.
  ferry::ServerProcess& next = Start({"DDE"});
  expected.clear();
  TaskFiles(live, expected);
  TaskFiles(next, expected);
  EXPECT_EQ(FolderNames(folder_), expected);
  ExpectServing(live);
}

}  // namespace
}  // namespace tcpferry_test
