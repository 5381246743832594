// The Win32 client under Wine: the call sequences of ferry_calls run once
// through the host layer with the Linux client and once through
// TCPFERRY.EXE with the Win32 client, against the same Linux peers on
// 127.0.0.1, and must print the same; ferrycat.exe copies 8 MB to a Linux
// listener; the Win32 transport's reply fetches against the floor program.
//
// The Wine prefix and its wineserver are the test fixture's (wine-env up
// and down, run by ctest before and after these tests).
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/tcpferry/loopback.h"

namespace {

namespace fs = std::filesystem;
using tcpferry_test::EchoServer;
using tcpferry_test::LoopbackAddress;
using tcpferry_test::LoopbackSocket;

const std::string kBuild = WINE_TEST_BUILD_DIR;
const std::string kWineEnv = WINE_ENV_PATH;
const std::string kPrefix = kBuild + "/wine-prefix";
const std::string kWin32 = kBuild + "/win32";
const std::string kServerExe = kBuild + "/win16/TCPFERRY.EXE";

// A Unix path as Wine's Z: drive names it.
std::string WindowsPath(const std::string& path) {
  std::string windows = "Z:" + fs::absolute(path).string();
  for (char& c : windows)
    if (c == '/') c = '\\';
  return windows;
}

// A file's text with Windows' line ends made Unix ones.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string content = text.str();
  std::string lines;
  for (char c : content)
    if (c != '\r') lines += c;
  return lines;
}

std::string Quoted(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct WineRun {
  int status;
  std::string out;
  std::string err;
};

// A Win32 program of the build under Wine; `server` is the program its
// client starts (TCPFERRY_PROGRAM).
WineRun Wine(const std::string& program, const std::vector<std::string>& args,
             const std::string& server, const std::string& tag = "0") {
  fs::path folder =
      fs::temp_directory_path() / ("wine-run-" + std::to_string(getpid()) + "-" + tag);
  fs::create_directories(folder);
  std::string out = (folder / "out").string(), err = (folder / "err").string();
  std::string command = "TCPFERRY_PROGRAM=" + Quoted(WindowsPath(server)) + " " + Quoted(kWineEnv) +
                        " run " + Quoted(kPrefix) + " " + Quoted(out) + " " + Quoted(err) + " " +
                        Quoted(WindowsPath(kWin32 + "/" + program));
  for (const std::string& arg : args) command += " " + Quoted(arg);
  command += " < /dev/null";
  int status = std::system(command.c_str());
  WineRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(out), Slurp(err)};
  fs::remove_all(folder);
  return run;
}

// The peers of ferry_calls: echo servers, a closed port, and a client that
// connects to the listen port and says its line, once per run.
class Peers {
 public:
  Peers() : tcp_(SOCK_STREAM), udp_(SOCK_DGRAM) {
    int probe = LoopbackSocket(SOCK_STREAM, listen_);
    close(probe);
    probe = LoopbackSocket(SOCK_STREAM, closed_);
    close(probe);
  }
  ~Peers() { Stop(); }

  std::vector<std::string> Args() const {
    return {std::to_string(tcp_.port()), std::to_string(udp_.port()), std::to_string(listen_),
            std::to_string(closed_)};
  }
  // The client of the listen sequence, until one connection has said its line.
  void StartConnector() {
    Stop();
    stop_ = false;
    connector_ = std::thread([this] {
      while (!stop_) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = LoopbackAddress(listen_);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
          const char line[] = "hello from linux\n";
          ssize_t sent = send(fd, line, sizeof line - 1, MSG_NOSIGNAL);
          close(fd);
          if (sent == static_cast<ssize_t>(sizeof line - 1)) return;
        }
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (connector_.joinable()) connector_.join();
  }

 private:
  EchoServer tcp_;
  EchoServer udp_;
  uint16_t listen_ = 0;
  uint16_t closed_ = 0;
  std::atomic<bool> stop_{false};
  std::thread connector_;
};

class WineClient : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kWin32 + "/ferry_calls.exe"))
      GTEST_SKIP() << "the Win32 programs are not built";
  }
};

TEST_F(WineClient, CallSequencesMatchTheHostLayer) {
  if (!fs::exists(kServerExe)) GTEST_SKIP() << "TCPFERRY.EXE is not built";
  Peers peers;
  fs::path runtime = fs::temp_directory_path() / ("wine-parity-" + std::to_string(getpid()));
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  std::vector<std::string> table = peers.Args();
  std::vector<std::string> args = {FERRY_CALLS_PATH};
  for (const std::string& arg : table) args.push_back(arg);
  peers.StartConnector();
  ChildProcess host(
      args, {"TCPFERRY_PROGRAM=" TCPFERRY_HOST_PATH, "TCPFERRY_RUNTIME=" + runtime.string()});
  int hostStatus = host.Wait(120000);
  peers.StartConnector();
  WineRun wine = Wine("ferry_calls.exe", table, kServerExe);
  peers.Stop();
  fs::remove_all(runtime);

  EXPECT_EQ(hostStatus, 0) << host.Out() << host.Err();
  EXPECT_EQ(wine.status, 0) << wine.out << wine.err;
  EXPECT_EQ(host.Out().find("FAIL"), std::string::npos) << host.Out();
  EXPECT_EQ(wine.out.find("FAIL"), std::string::npos) << wine.out;
  // Line by line, so that a difference names its step.
  std::istringstream a(host.Out()), b(wine.out);
  std::string left, right;
  int line = 0;
  while (true) {
    bool moreLeft = static_cast<bool>(std::getline(a, left));
    bool moreRight = static_cast<bool>(std::getline(b, right));
    if (!moreLeft && !moreRight) break;
    ++line;
    EXPECT_EQ(moreLeft ? left : "(nothing)", moreRight ? right : "(nothing)")
        << "line " << line << ": host layer, then TCPFERRY.EXE under Wine";
  }
  EXPECT_GT(line, 40);  // the whole table ran, not a stub of it
  EXPECT_NE(wine.out.find("no command line: conversation refused"), std::string::npos) << wine.out;
}

std::string Sha256(const std::string& path) {
  std::string out = (fs::temp_directory_path() / ("sha-" + std::to_string(getpid()))).string();
  std::string command = "sha256sum < " + Quoted(path) + " > " + Quoted(out);
  if (std::system(command.c_str()) != 0) return "";
  std::string sum = Slurp(out);
  fs::remove(out);
  return sum.substr(0, 64);
}

// ferrycat.exe HOST PORT < 8 MB: a plain TCP listener on Linux receives
// all of it, byte for byte, and ferrycat ends with 0 once the listener
// closes.
TEST_F(WineClient, FerrycatCopiesEightMegabytesToALinuxListener) {
  if (!fs::exists(kServerExe)) GTEST_SKIP() << "TCPFERRY.EXE is not built";
  fs::path folder = fs::temp_directory_path() / ("wine-ferrycat-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const std::string input = (folder / "input").string(), received = (folder / "received").string();
  {
    std::ofstream out(input, std::ios::binary);
    uint32_t state = 12345;
    std::vector<char> block(65536);
    for (int i = 0; i < 128; ++i) {
      for (char& c : block) c = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  uint16_t port = 0;
  int listener = LoopbackSocket(SOCK_STREAM, port);
  ASSERT_EQ(listen(listener, 1), 0);
  std::thread receiver([&] {
    int connection = accept(listener, nullptr, nullptr);
    std::ofstream out(received, std::ios::binary);
    char buffer[65536];
    ssize_t n;
    while (connection >= 0 && (n = recv(connection, buffer, sizeof buffer, 0)) > 0)
      out.write(buffer, n);
    if (connection >= 0) close(connection);
  });
  std::string command =
      Quoted(kWineEnv) + " run " + Quoted(kPrefix) + " " + Quoted((folder / "out").string()) + " " +
      Quoted((folder / "err").string()) + " " + Quoted(WindowsPath(kWin32 + "/ferrycat.exe")) +
      " 127.0.0.1 " + std::to_string(port) + " < " + Quoted(input);
  int status = std::system(command.c_str());
  shutdown(listener, SHUT_RDWR);
  receiver.join();
  close(listener);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Slurp((folder / "err").string());
  EXPECT_EQ(fs::file_size(received), 8u << 20);
  std::string sent = Sha256(input);
  EXPECT_EQ(sent.size(), 64u);
  EXPECT_EQ(Sha256(received), sent);
  fs::remove_all(folder);
}

// Every reply fetch of a bulk transfer gets its data: 256 fetches in a row
// per client through the floor program, four clients at once, each with a
// server of its own. An ACK taken for the next request's answer would fail
// a recv; so would an item atom released twice and reused by another
// client's next item.
TEST_F(WineClient, ReplyFetchesDoNotRunBehind) {
  constexpr int kClients = 4;
  std::vector<std::thread> clients;
  std::vector<WineRun> runs(kClients);
  for (int i = 0; i < kClients; ++i)
    clients.emplace_back([&, i] {
      runs[i] = Wine("ferry_bench.exe", {"bulk", "1", "1048576"}, kWin32 + "/ferry_floor.exe",
                     std::to_string(i));
    });
  for (std::thread& client : clients) client.join();
  for (const WineRun& run : runs) {
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.substr(0, 13), "bulk 1048576 ") << run.out << run.err;
  }
}

}  // namespace
