// ferrycat as a user runs it: a page over HTTP, UDP, a listen that pipes
// one peer, refused connections and usage errors, netcat's flag spellings,
// the port a listen on port 0 bound, signals that must leave the runtime
// folder clean, and a dde/ link to something that is not a relay. Then
// ferrycat beside netcat-openbsd and socat as its real peers, flag by flag.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/tcpferry/loopback.h"
#include "tests/tcpferry/relay_fixture.h"

namespace tcpferry_test {
namespace {

using FerrycatUse = RelayTest;

const sockaddr* Address(const sockaddr_in& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

// The port "ferrycat: listening on port N" names, 0 when there is none.
uint16_t ReportedPort(const std::string& errors) {
  size_t at = errors.find("listening on port ");
  if (at == std::string::npos) return 0;
  // 18 is the length of "listening on port ", so the parse starts at the first digit; atoi stops
  // at the first character that is not one.
  return static_cast<uint16_t>(std::atoi(errors.c_str() + at + 18));
}

// What is left in the runtime folder besides its lock and dde/.
std::vector<std::string> Leftovers(const std::string& folder) {
  std::vector<std::string> left;
  // With an error code passed in, a folder that does not exist gives an empty iteration instead of
  // an exception. A runtime folder without dde/ therefore counts as having nothing left in it.
  std::error_code error;
  for (const std::string& dir : {folder, folder + "/dde"})
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
      std::string name = entry.path().filename().string();
      if (name != ".lock" && name != "dde") left.push_back(entry.path().string());
    }
  return left;
}

// ferrycat run to its end with `words` and `input` on its standard input,
// the server it starts being the one of this build.
struct Finished {
  int status = -1;  // -1: still running after 20 s
  std::string output;
  std::string errors;
};

// Blocks until ferrycat ends or 20 s pass, and collects both output streams after that wait. A
// peer that must act during the run has to be started before this call, in a thread or a process
// of its own.
Finished Ferrycat(const std::vector<std::string>& words, const std::string& input) {
  std::vector<std::string> argv = {FERRYCAT_PATH};
  argv.insert(argv.end(), words.begin(), words.end());
  ChildProcess ferrycat(argv, {std::string("TCPFERRY_PROGRAM=") + kServer}, input);
  Finished run;
  run.status = ferrycat.Wait(20000);
  run.output = ferrycat.Out();
  run.errors = ferrycat.Err();
  return run;
}

// Bytes of a pattern that shows loss and reordering.
std::string Pattern(size_t size, int seed) {
  std::string data(size, '\0');
  // The sum is shifted and cut to its low byte. With seed 3 the first bytes are 51 >> 3 = 6, 182
  // >> 3 = 22 and 313 >> 3 = 39, so neighbours differ; another seed shifts the sequence, which
  // keeps the two directions of a transfer apart.
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + seed * 17) >> 3);
  return data;
}

// A real HTTP server (python3 -m http.server) serving one page, stopped
// when the object goes.
class HttpServer {
 public:
  // Writes the page, picks a port and starts python3 on it, then polls with connections until one
  // is taken. The page is on disk before the server runs, so the first request can find it.
  explicit HttpServer(const std::string& folder) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/page.html") << kPage;
    // The socket is there to obtain a port number and is closed at once, because python3 has to
    // bind that port itself.
    close(LoopbackSocket(SOCK_STREAM, port_));
    std::string port = std::to_string(port_);
    pid_ = fork();
    if (pid_ == 0) {
      // The server's request log would otherwise mix with the test's own output, as the child
      // inherits both streams.
      int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      execlp("python3", "python3", "-m", "http.server", port.c_str(), "--bind", "127.0.0.1",
             "--directory", folder.c_str(), static_cast<char*>(nullptr));
      // Reached when python3 could not be executed. _exit leaves without running the exit handlers
      // or flushing the stream buffers that fork copied from the test process.
      _exit(127);
    }
    // Ready once it takes connections.
    for (int i = 0; i < 500; ++i) {
      // A new socket for each try, since the state of a socket after a failed connect is not
      // specified. 500 tries with 10 ms between them allow about 5 s for the start.
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to = LoopbackAddress(port_);
      bool up = connect(fd, Address(to), sizeof to) == 0;
      close(fd);
      if (up) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The kill needs the waitpid after it: that reaps the child, so no zombie remains and the
  // process is gone before the test continues.
  ~HttpServer() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  uint16_t port() const { return port_; }
  static constexpr const char* kPage = "<html><body>carried by the ferry</body></html>\n";

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

// Sends a whole HTTP/1.0 request as standard input. The server closes the connection after its
// answer, which gives ferrycat the end it needs to exit with 0.
TEST_F(FerrycatUse, HttpGetOfAPage) {
  HttpServer http(folder_ + "/www");
  Finished run = Ferrycat({"localhost", std::to_string(http.port())},
                       "GET /page.html HTTP/1.0\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(run.status, 0) << run.errors;
  // rfind with position 0 can match at the start alone, so this is a prefix test on the status
  // line.
  EXPECT_EQ(run.output.rfind("HTTP/1.0 200", 0), 0u) << run.output;
  EXPECT_NE(run.output.find(std::string("\r\n\r\n") + HttpServer::kPage), std::string::npos) << run.output;
}

TEST_F(FerrycatUse, UdpEcho) {
  EchoServer echo(SOCK_DGRAM);
  // UDP has no end of stream to tell ferrycat that the peer is done, so the one-second idle limit
  // is what ends this run.
  Finished run = Ferrycat({"-u", "-w", "1", "127.0.0.1", std::to_string(echo.port())},
                       "a datagram\n");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, "a datagram\n");
}

TEST_F(FerrycatUse, ListensAndPipesOnePeer) {
  uint16_t port = 0;
  close(LoopbackSocket(SOCK_STREAM, port));
  std::string big = Pattern(300000, 3);
  // The peer runs in a thread started first, because the Ferrycat call below does not return until
  // the transfer is over. It dials repeatedly, as ferrycat is not listening yet when the thread
  // begins.
  std::thread peer([port, &big] {
    // Dial until ferrycat listens, send, take what it sends, close.
    int fd = -1;
    for (int i = 0; i < 500; ++i) {
      fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in to = LoopbackAddress(port);
      if (connect(fd, Address(to), sizeof to) == 0) break;
      close(fd);
      fd = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(fd, 0);
    send(fd, "from the peer\n", 14, 0);
    std::string got(big.size(), '\0');
    EXPECT_TRUE(ReadExactly(fd, got.data(), got.size()));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 300000 bytes.
    EXPECT_TRUE(got == big);
    close(fd);
  });
  Finished run = Ferrycat({"-l", std::to_string(port)}, big);
  // The thread reads `big` by reference and must be finished before that string goes; destroying a
  // thread that was not joined would also terminate the program.
  peer.join();
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, "from the peer\n");
}

// Separates two kinds of failure by exit status: 1 when the arguments were fine but the connection
// or the lookup failed, 2 when the command line itself was wrong.
TEST_F(FerrycatUse, RefusedConnectionAndBadUsage) {
  uint16_t port = 0;
  close(LoopbackSocket(SOCK_STREAM, port));
  Finished run = Ferrycat({"127.0.0.1", std::to_string(port)}, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("Connection refused"), std::string::npos) << run.errors;
  run = Ferrycat({kNoSuchHost, "80"}, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("unknown host " + kNoSuchHost), std::string::npos) << run.errors;
  run = Ferrycat({"-l"}, "");
  EXPECT_EQ(run.status, 2) << "a usage error";
  EXPECT_NE(run.errors.find("usage"), std::string::npos);
  // No server left behind in the runtime folder.
  for (const auto& entry : std::filesystem::directory_iterator(folder_))
    EXPECT_EQ(entry.path().filename().string().rfind("hwnd-", 0), std::string::npos) << entry.path();
}

TEST_F(FerrycatUse, ListenSpellingsTakeAPeerOnTheReportedPort) {
  // The port is given as a word of its own, as the value of -p, or attached as in -lvp0. Each
  // spelling asks for port 0, so the real number has to be read from the message on standard
  // error.
  const std::vector<std::vector<std::string>> spellings = {
      {"-lv", "0"}, {"-l", "-v", "-p", "0"}, {"-lvp0"}, {"-vl", "-p", "0"}, {"-l", "0"}};
  for (const auto& flags : spellings) {
    std::vector<std::string> argv = {FERRYCAT_PATH};
    argv.insert(argv.end(), flags.begin(), flags.end());
    std::string shown = ::testing::PrintToString(flags);
    ChildProcess ferrycat(argv, {}, "to the peer\n");
    ASSERT_TRUE(ferrycat.WaitFor("listening on port ", 15000, true)) << shown << ferrycat.Err();
    uint16_t port = ReportedPort(ferrycat.Err());
    ASSERT_NE(port, 0) << shown << ferrycat.Err();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to = LoopbackAddress(port);
    bool connected = false;
    for (int i = 0; i < 200 && !connected; ++i) {
      connected = connect(fd, Address(to), sizeof to) == 0;
      if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(connected) << shown;
    ASSERT_EQ(send(fd, "from the peer\n", 14, 0), 14);
    std::string got(12, '\0');
    EXPECT_TRUE(ReadExactly(fd, got.data(), got.size())) << shown;
    EXPECT_EQ(got, "to the peer\n") << shown;
    // Ends just the sending direction. ferrycat sees the end of its peer's data and can finish,
    // while this socket stays open until its exit status has been checked.
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(ferrycat.Wait(15000), 0) << shown << ferrycat.Err();
    close(fd);
    EXPECT_EQ(ferrycat.Out(), "from the peer\n") << shown;
  }
}

TEST_F(FerrycatUse, CombinedUdpFlags) {
  uint16_t port = 0;
  int echo = LoopbackSocket(SOCK_DGRAM, port);
  // Answers a single datagram to whatever address it came from, then the thread ends. It is joined
  // after ferrycat has exited, and the socket is closed after the join, so the descriptor stays
  // valid while the thread uses it.
  std::thread server([echo] {
    char buffer[512];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n = recvfrom(echo, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n > 0) sendto(echo, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), length);
  });
  // Three flags in one word, the last with its value attached: -u, -v and -w 1. The echoed line
  // shows that -u took effect, and the "connected to" message below shows -v.
  ChildProcess ferrycat({FERRYCAT_PATH, "-uvw1", "127.0.0.1", std::to_string(port)}, {},
                        "a datagram\n");
  EXPECT_EQ(ferrycat.Wait(20000), 0) << ferrycat.Err();
  server.join();
  close(echo);
  EXPECT_EQ(ferrycat.Out(), "a datagram\n");
  EXPECT_NE(ferrycat.Err().find("connected to 127.0.0.1:" + std::to_string(port)), std::string::npos)
      << "-v in the combined flags: " << ferrycat.Err();
}

TEST_F(FerrycatUse, BadFlagsAreUsageErrors) {
  // Covers an unknown short and long flag, a missing port, -w without a value and with one that is
  // no number, and -p beside a host to dial.
  const std::vector<std::vector<std::string>> cases = {
      {"-x", "127.0.0.1", "80"}, {"-l"}, {"-lw"}, {"-w", "many", "127.0.0.1", "80"},
      {"-p", "80", "127.0.0.1", "80"}, {"127.0.0.1"}, {"--colour", "127.0.0.1", "80"}};
  for (const auto& words : cases) {
    std::vector<std::string> argv = {FERRYCAT_PATH};
    argv.insert(argv.end(), words.begin(), words.end());
    ChildProcess ferrycat(argv);
    EXPECT_EQ(ferrycat.Wait(10000), 2) << ::testing::PrintToString(words);
    EXPECT_NE(ferrycat.Err().find("usage: ferrycat"), std::string::npos) << ferrycat.Err();
    // The usage text belongs on standard error, so a program reading ferrycat's output through a
    // pipe receives nothing.
    EXPECT_EQ(ferrycat.Out(), "");
  }
}

TEST_F(FerrycatUse, SignalsEndTheServerAndLeaveTheRuntimeFolderClean) {
  for (int signal : {SIGINT, SIGTERM}) {
    ChildProcess ferrycat({FERRYCAT_PATH, "-l", "0"});
    ASSERT_TRUE(ferrycat.WaitFor("listening on port ", 15000, true)) << ferrycat.Err();
    // Without this check the comparison at the end of the loop would prove little: a folder that
    // had been empty throughout would pass it too.
    ASSERT_FALSE(Leftovers(folder_).empty()) << "the server's socket and links while it runs";
    ferrycat.Signal(signal);
    // The exit status follows the shell's convention for signals: 128 + 2 = 130 for SIGINT and 128
    // + 15 = 143 for SIGTERM.
    EXPECT_EQ(ferrycat.Wait(10000), 128 + signal) << ferrycat.Err();
    EXPECT_NE(ferrycat.Err().find("stopped"), std::string::npos) << ferrycat.Err();
    EXPECT_EQ(Leftovers(folder_), std::vector<std::string>{}) << strsignal(signal);
  }
}

TEST_F(FerrycatUse, ALinkToSomethingElseTimesOutWithAMessage) {
  // A live socket that takes connections and never answers a frame.
  std::string socketName = "task-" + std::to_string(getpid()) + ".sock";
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = folder_ + "/" + socketName;
  // Copies at most one byte less than the field holds; the structure was zeroed above, so the path
  // keeps its terminating NUL.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // No accept follows. The kernel completes connections to a listening Unix socket from its queue,
  // so ferrycat can connect and send, and then waits for an answer that does not come.
  ASSERT_EQ(listen(fd, 4), 0);
  std::filesystem::create_directories(folder_ + "/dde");
  std::filesystem::permissions(folder_ + "/dde", std::filesystem::perms::owner_all);
  // The link's target is relative to the folder that holds the link, so "../" leads from dde/ back
  // to the socket in the runtime folder.
  ASSERT_EQ(symlink(("../" + socketName).c_str(), (folder_ + "/dde/TCPFERRY.DLL-2000").c_str()), 0);

  auto start = std::chrono::steady_clock::now();
  ChildProcess ferrycat({FERRYCAT_PATH, "-w", "1", "127.0.0.1", "9"},
                        {"TCPFERRY_SERVICE=TCPFERRY.DLL-2000"});
  int status = ferrycat.Wait(30000);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(fd);
  EXPECT_EQ(status, 1) << ferrycat.Err();
  // The message names a limit of 3 s for the relay's answer, separate from the -w 1 on the command
  // line. The bound of 20 s leaves room for a slow machine and still lies below the 30 s that Wait
  // allows.
  EXPECT_LT(seconds, 20.0) << "ended by its own time-out";
  EXPECT_NE(ferrycat.Err().find("TCPFERRY.DLL-2000 did not answer within 3 s"), std::string::npos)
      << ferrycat.Err();
}

// Starts the server directly, reads its service name from standard error and hands that name to a
// client through TCPFERRY_SERVICE. The client's "Connection refused" is the expected outcome: it
// had to travel through the relay, so it proves that the two found each other.
TEST_F(FerrycatUse, AServerStartedByHandNamesItsServiceForAClient) {
  // "--" passes even --help on to the Win16 program as its command line.
  for (const std::vector<std::string>& argv :
       {std::vector<std::string>{TCPFERRY_PROGRAM_PATH, "DDE"},
        std::vector<std::string>{TCPFERRY_PROGRAM_PATH, "--", "--help"}}) {
    std::string shown = ::testing::PrintToString(argv);
    ChildProcess server(argv, {"TCPFERRY_QUIET"});
    ASSERT_TRUE(server.WaitFor("runtime folder " + folder_, 10000, true)) << shown << server.Err();
    size_t at = server.Err().find("serving DDE service ");
    ASSERT_NE(at, std::string::npos) << server.Err();
    // "serving DDE service " is 20 characters long, so the name starts at `at` + 20 and runs up to
    // the next space. The length is that space's position less `at` and 20.
    std::string service = server.Err().substr(at + 20, server.Err().find(' ', at + 20) - at - 20);
    EXPECT_EQ(service.rfind("TCPFERRY.DLL-", 0), 0u) << service;
    EXPECT_EQ(server.Out(), "") << shown << ": not the manual";

    uint16_t port = 0;
    close(LoopbackSocket(SOCK_STREAM, port));   // a port nobody listens on
    ChildProcess client({FERRYCAT_PATH, "-v", "127.0.0.1", std::to_string(port)},
                        {"TCPFERRY_SERVICE=" + service});
    EXPECT_EQ(client.Wait(15000), 1);
    EXPECT_NE(client.Err().find("ferrycat: relay " + service), std::string::npos) << client.Err();
    EXPECT_NE(client.Err().find("Connection refused"), std::string::npos) << client.Err();
    // The server ends after its client has left, even though the client's own connect failed.
    EXPECT_EQ(server.Wait(10000), 0) << "one conversation, then the server ends";
  }
}

// --- Beside netcat and socat ---

using FerrycatWithNetcat = RelayTest;

constexpr const char* kNc = "/usr/bin/nc";
constexpr const char* kSocat = "/usr/bin/socat";
constexpr const char* kNoIpv6 = "WinSock 1.1 has no IPv6: use an IPv4 address";

// Gives back a port that was free a moment ago. The socket is closed before the return so that nc,
// socat or ferrycat can bind the number; `type` matters because TCP and UDP ports are counted
// separately.
uint16_t FreePort(int type) {
  uint16_t port = 0;
  close(LoopbackSocket(type, port));
  return port;
}

// A listener on the port: the kernel's table of TCP sockets shows it, so
// the test need not connect, which nc would take as its one peer.
bool ListenerUp(uint16_t port) {
  char hex[8];
  // The kernel's table writes ports as four upper-case hex digits, so 8080 is looked for as
  // ":1F90".
  std::snprintf(hex, sizeof hex, ":%04X", port);
  for (int i = 0; i < 500; ++i) {
    // Opened again on each round, because a stream that has reached the end of the table would not
    // show a listener added later. The rounds add up to about 5 s.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    while (std::getline(table, line)) {
      // local address, then " 00000000:0000 0A": state 0A is LISTEN
      if (line.find(std::string(hex) + " 00000000:0000 0A") != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A program run with `input` as its standard input (a descriptor the child
// takes; the caller keeps or closes its own), and settings added to its
// environment. ferrycat (FERRYCAT_PATH) is given this build's server.
std::unique_ptr<ChildProcess> Spawn(const std::vector<std::string>& argv, int input,
                                    const std::vector<std::string>& settings = {}) {
  // The lambda copies its arguments and is the child's whole program. Its copies also supply the
  // memory behind the pointers in `args` and behind putenv, which stores the pointer and not the
  // text, so they must live until execv replaces the process.
  return std::make_unique<ChildProcess>([argv, input, settings] {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& setting : settings) putenv(const_cast<char*>(setting.c_str()));
    // Set after the caller's settings and with overwrite on, so this build's server wins over a
    // value given there or inherited.
    setenv("TCPFERRY_PROGRAM", kServer, 1);
    // The copy made by dup2 does not carry the close-on-exec flag, so descriptor 0 survives execv
    // while the original, opened with O_CLOEXEC by the helpers below, closes.
    dup2(input, 0);
    // execv does not search PATH, so the first word has to be a path, as kNc, kSocat and
    // FERRYCAT_PATH are. It returns on failure alone, and 127 is then the shell's status for a
    // command that could not be run.
    execv(args[0], args.data());
    return 127;
  });
}

// A standard input that stays open, with nothing in it, while this lives.
class HeldInput {
 public:
  HeldInput() {
    // Close-on-exec keeps the write end out of the programs started with this input. The test
    // process alone holds it, so the reader sees the end of its input when this object goes and
    // not before; declare it ahead of the child that reads it.
    if (pipe2(fds_, O_CLOEXEC) != 0) std::abort();
  }
  ~HeldInput() {
    close(fds_[0]);
    close(fds_[1]);
  }
  int fd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
};

// A file of `data` in the test's folder, open for reading (closed with the
// object), for an input too large to write before the program reads it.
class InputFile {
 public:
  InputFile(const std::string& path, const std::string& data) {
    // The stream is a temporary that is destroyed at the end of this statement, which flushes and
    // closes the file before it is opened for reading.
    std::ofstream(path, std::ios::binary) << data;
    // A descriptor and its dup2 copy in a child share one file offset. A program that has read the
    // input to its end leaves nothing for the next, so each run needs an object of its own.
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~InputFile() { close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

TEST_F(FerrycatWithNetcat, TcpBothWaysWithNcAsListenerAndAsClient) {
  // One MiB in each direction at once is more than the pipes and socket buffers usually hold, so a
  // side that wrote everything before reading could stall. The two seeds differ, so data sent back
  // to its own sender would not pass for the peer's.
  const std::string toPeer = Pattern(1 << 20, 5);
  const std::string fromPeer = Pattern(1 << 20, 6);
  InputFile ours(folder_ + "/to-peer", toPeer);
  {
    // ferrycat dials nc -l; both shut their sides down at the end of their
    // input (-N, ferrycat's default, given here as a netcat user would).
    InputFile theirs(folder_ + "/from-peer", fromPeer);
    uint16_t port = FreePort(SOCK_STREAM);
    auto nc = Spawn({kNc, "-n", "-N", "-l", "127.0.0.1", std::to_string(port)}, theirs.fd());
    // nc has to be listening before ferrycat dials, as the connect would otherwise be refused.
    ASSERT_TRUE(ListenerUp(port));
    auto ferrycat = Spawn({FERRYCAT_PATH, "-N", "127.0.0.1", std::to_string(port)}, ours.fd());
    EXPECT_EQ(ferrycat->Wait(30000), 0) << ferrycat->Err();
    EXPECT_EQ(nc->Wait(10000), 0) << nc->Err();
    EXPECT_TRUE(nc->Out() == toPeer) << nc->Out().size() << " bytes reached nc";
    EXPECT_TRUE(ferrycat->Out() == fromPeer) << ferrycat->Out().size() << " bytes came from nc";
  }
  {
    // nc dials ferrycat -l.
    InputFile again(folder_ + "/to-peer-again", toPeer);
    InputFile theirs(folder_ + "/from-peer-again", fromPeer);
    // Port 0 lets the system choose, and the message on standard error then tells where nc has to
    // dial. That message also shows that the listener is ready, so ListenerUp is not needed here.
    auto listener = Spawn({FERRYCAT_PATH, "-l", "0"}, again.fd());
    ASSERT_TRUE(listener->WaitFor("listening on port ", 15000, true)) << listener->Err();
    uint16_t port = ReportedPort(listener->Err());
    auto nc = Spawn({kNc, "-n", "-N", "127.0.0.1", std::to_string(port)}, theirs.fd());
    EXPECT_EQ(listener->Wait(30000), 0) << listener->Err();
    EXPECT_EQ(nc->Wait(15000), 0) << nc->Err();
    EXPECT_TRUE(nc->Out() == toPeer) << nc->Out().size() << " bytes reached nc";
    EXPECT_TRUE(listener->Out() == fromPeer) << listener->Out().size() << " bytes came from nc";
  }
}

TEST_F(FerrycatWithNetcat, UdpBothWaysWithSocat) {
  {
    // ferrycat -u sends first; socat answers the peer it heard from.
    uint16_t port = FreePort(SOCK_DGRAM);
    ChildProcess socat(
        {kSocat, "-T3", "UDP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1", "STDIO"}, {},
        "from socat\n");
    // ListenerUp reads the table of TCP sockets and cannot see a UDP one, so socat is given a
    // fixed time to bind before the first datagram is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Finished run =
        Ferrycat({"-u", "-w", "2", "127.0.0.1", std::to_string(port)}, "from ferrycat\n");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output, "from socat\n");
    socat.Wait(10000);
    EXPECT_EQ(socat.Out(), "from ferrycat\n");
  }
  {
    // socat sends to ferrycat -lu, which answers whoever sent.
    ChildProcess listener({FERRYCAT_PATH, "-lu", "-w", "2", "0"},
                          {std::string("TCPFERRY_PROGRAM=") + kServer}, "from ferrycat\n");
    ASSERT_TRUE(listener.WaitFor("listening on port ", 15000, true)) << listener.Err();
    uint16_t port = ReportedPort(listener.Err());
    // The input ends right after its one line. -t3 makes socat stay up to 3 s longer for the other
    // direction, which is how the answer still reaches it.
    ChildProcess socat({kSocat, "-t3", "-", "UDP:127.0.0.1:" + std::to_string(port)}, {},
                       "from socat\n");
    EXPECT_EQ(socat.Wait(15000), 0) << socat.Err();
    EXPECT_EQ(socat.Out(), "from ferrycat\n");
    EXPECT_EQ(listener.Wait(15000), 0) << listener.Err();
    EXPECT_EQ(listener.Out(), "from socat\n");
  }
}

TEST_F(FerrycatWithNetcat, ScanSaysWhetherThePortAnswers) {
  uint16_t open = FreePort(SOCK_STREAM);
  // -k keeps nc listening after a peer has left. Two of the cases connect to this port, and a
  // plain -l would be gone after the first.
  ChildProcess nc({kNc, "-n", "-k", "-l", "127.0.0.1", std::to_string(open)});
  ASSERT_TRUE(ListenerUp(open));
  // Chosen once nc holds the other port, so the system cannot hand out the same number for both.
  const uint16_t closed = FreePort(SOCK_STREAM);
  struct Case {
    std::vector<std::string> words;
    int status;
    const char* said;  // on stderr, "" for nothing at all
  };
  // The exit status tells whether the port answered, and -v decides whether anything is said: the
  // two closed cases both give 1, but just the one with -v prints the reason.
  const Case cases[] = {
      {{"-z", "127.0.0.1", std::to_string(open)}, 0, ""},
      {{"-zv", "127.0.0.1", std::to_string(open)}, 0, "connected to 127.0.0.1:"},
      {{"-z", "127.0.0.1", std::to_string(closed)}, 1, ""},
      {{"-vz", "127.0.0.1", std::to_string(closed)}, 1, "Connection refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    // Input is offered on purpose: the check of nc's output after the loop can then show that a
    // scan leaves it unsent.
    Finished run = Ferrycat(c.words, "never sent\n");
    EXPECT_EQ(run.status, c.status) << run.errors;
    EXPECT_EQ(run.output, "");
    if (c.said[0] == '\0') {
      EXPECT_EQ(run.errors, "");
    } else {
      EXPECT_NE(run.errors.find(c.said), std::string::npos) << run.errors;
    }
  }
  EXPECT_EQ(nc.Out(), "") << "a scan sends nothing";
}

TEST_F(FerrycatWithNetcat, KeepListeningTakesOnePeerAfterAnother) {
  ChildProcess listener({FERRYCAT_PATH, "-lk", "0"}, {std::string("TCPFERRY_PROGRAM=") + kServer});
  ASSERT_TRUE(listener.WaitFor("listening on port ", 15000, true)) << listener.Err();
  uint16_t port = ReportedPort(listener.Err());
  for (const char* line : {"first peer\n", "second peer\n", "third peer\n"}) {
    ChildProcess nc({kNc, "-n", "-N", "127.0.0.1", std::to_string(port)}, {}, line);
    // Waiting for one nc to finish before the next starts fixes the order of the three lines in
    // the listener's output.
    EXPECT_EQ(nc.Wait(15000), 0) << nc.Err();
  }
  // The last nc may exit before the listener has written what it received, so the text is awaited
  // before the output is compared as a whole.
  ASSERT_TRUE(listener.WaitFor("third peer", 5000));
  EXPECT_EQ(listener.Out(), "first peer\nsecond peer\nthird peer\n");
  // With -k the listener goes on waiting for peers, so it is stopped by a signal; the status is
  // 128 + 15 = 143.
  listener.Signal(SIGTERM);
  EXPECT_EQ(listener.Wait(10000), 128 + SIGTERM);
  EXPECT_EQ(Leftovers(folder_), std::vector<std::string>{});
}

TEST_F(FerrycatWithNetcat, IdleAndQuitTimesEndASilentConnection) {
  {
    // nc -l keeps the connection open and says nothing; ferrycat's own
    // input stays open too.
    uint16_t port = FreePort(SOCK_STREAM);
    ChildProcess nc({kNc, "-n", "-l", "127.0.0.1", std::to_string(port)});
    ASSERT_TRUE(ListenerUp(port));
    // An open, empty input rules out the end of input as a reason to stop, which leaves -w as what
    // ends the run.
    HeldInput input;
    auto start = std::chrono::steady_clock::now();
    auto ferrycat =
        Spawn({FERRYCAT_PATH, "-w", "2", "127.0.0.1", std::to_string(port)}, input.fd());
    EXPECT_EQ(ferrycat->Wait(15000), 0) << ferrycat->Err();
    // The lower bound shows that ferrycat waited instead of leaving at once. The upper one allows
    // for starting the server as well as the 2 s.
    EXPECT_GT(SecondsSince(start), 1.5);
    EXPECT_LT(SecondsSince(start), 6.0) << "-w 2 on an idle connection";
  }
  {
    // After the end of ferrycat's input, socat (its own input open, and
    // ten seconds of grace after one side ends) holds the connection
    // without a word: -q 1 ends the wait.
    uint16_t port = FreePort(SOCK_STREAM);
    HeldInput held;
    auto socat =
        Spawn({kSocat, "-t10", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1", "STDIO"},
              held.fd());
    ASSERT_TRUE(ListenerUp(port));
    auto start = std::chrono::steady_clock::now();
    Finished run = Ferrycat({"-q", "1", "127.0.0.1", std::to_string(port)}, "then silence\n");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_GT(SecondsSince(start), 0.8);
    // socat's grace of 10 s lies beyond this bound, so a run that waited for the peer instead of
    // obeying -q 1 would fail here.
    EXPECT_LT(SecondsSince(start), 5.0) << "-q 1 after the end of input";
    EXPECT_TRUE(socat->WaitFor("then silence", 5000));
  }
  {
    // Data that keeps coming holds the connection past -w.
    uint16_t port = FreePort(SOCK_STREAM);
    // Lines leave at about 0, 0.5, 1 and 1.5 s, and the input ends near 2 s, when -N makes nc shut
    // its side down. No gap reaches the 1 s of -w, but the whole exchange lasts longer, so the
    // four ticks arrive only if data restarts the limit.
    ChildProcess peer({"/bin/sh", "-c",
                       "for i in 1 2 3 4; do echo tick; sleep 0.5; done | exec " +
                           std::string(kNc) + " -n -N -l 127.0.0.1 " + std::to_string(port)});
    ASSERT_TRUE(ListenerUp(port));
    HeldInput input;
    auto ferrycat =
        Spawn({FERRYCAT_PATH, "-w", "1", "127.0.0.1", std::to_string(port)}, input.fd());
    EXPECT_EQ(ferrycat->Wait(15000), 0) << ferrycat->Err();
    EXPECT_EQ(ferrycat->Out(), "tick\ntick\ntick\ntick\n");
    EXPECT_EQ(peer.Wait(10000), 0);
  }
}

TEST_F(FerrycatWithNetcat, WaitLimitsAConnectThatGetsNoAnswer) {
  // A listener whose queue is full drops the next connection's SYN, so the
  // connect waits (on loopback, without leaving the machine).
  uint16_t port = 0;
  int full = LoopbackSocket(SOCK_STREAM, port);
  // With a backlog of 0 Linux still queues one connection. Nothing is accepted here, so the four
  // connects below are more than enough to fill it.
  ASSERT_EQ(listen(full, 0), 0);
  std::vector<int> queued;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because the connects that find the queue full would otherwise hold up the test
    // itself.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in to = LoopbackAddress(port);
    connect(fd, Address(to), sizeof to);
    queued.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto start = std::chrono::steady_clock::now();
  Finished run = Ferrycat({"-w", "1", "127.0.0.1", std::to_string(port)}, "");
  EXPECT_EQ(run.status, 1) << run.errors;
  EXPECT_NE(run.errors.find("timed out"), std::string::npos) << run.errors;
  // Left to itself the kernel repeats the SYN for more than a minute by default, so ending within
  // 6 s shows that -w also covers the connect.
  EXPECT_LT(SecondsSince(start), 6.0);
  for (int fd : queued) close(fd);
  close(full);
}

TEST_F(FerrycatWithNetcat, SourceAddressAndNumericFlags) {
  uint16_t port = FreePort(SOCK_STREAM);
  ChildProcess nc({kNc, "-n", "-v", "-l", "127.0.0.1", std::to_string(port)});
  ASSERT_TRUE(ListenerUp(port));
  Finished run = Ferrycat({"-n4", "-s", "127.0.0.2", "127.0.0.1", std::to_string(port)}, "hello\n");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(nc.Wait(10000), 0);
  EXPECT_NE(nc.Err().find("Connection received on 127.0.0.2"), std::string::npos) << nc.Err();
  EXPECT_EQ(nc.Out(), "hello\n");

  // -n: names are not looked up, neither hosts nor services.
  run = Ferrycat({"-n", "localhost", std::to_string(port)}, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("-n: no name lookups"), std::string::npos) << run.errors;
  run = Ferrycat({"-n", "127.0.0.1", "echo"}, "");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("-n: no service lookups"), std::string::npos) << run.errors;

  // -l -s listens on that address alone.
  ChildProcess listener({FERRYCAT_PATH, "-l", "-s", "127.0.0.3", "0"},
                        {std::string("TCPFERRY_PROGRAM=") + kServer}, "to the peer\n");
  ASSERT_TRUE(listener.WaitFor("listening on port ", 15000, true)) << listener.Err();
  std::string listened = std::to_string(ReportedPort(listener.Err()));
  // The address that must fail is tried first. Its refusal does not use up the single peer that a
  // listener without -k takes, so the second nc can still be served.
  ChildProcess wrong({kNc, "-n", "-N", "127.0.0.1", listened});
  EXPECT_EQ(wrong.Wait(10000), 1) << "nothing listens on 127.0.0.1";
  ChildProcess right({kNc, "-n", "-N", "127.0.0.3", listened});
  EXPECT_EQ(right.Wait(10000), 0) << right.Err();
  EXPECT_EQ(right.Out(), "to the peer\n");
  EXPECT_EQ(listener.Wait(10000), 0) << listener.Err();
}

TEST_F(FerrycatWithNetcat, Ipv6IsRefusedPlainly) {
  // An IPv6 address is tried as the host, in brackets, as the source and as the listening address,
  // and -6 is given beside an IPv4 host.
  const std::vector<std::vector<std::string>> cases = {{"::1", "80"},
                                                       {"[::1]", "80"},
                                                       {"-6", "127.0.0.1", "80"},
                                                       {"-s", "::1", "127.0.0.1", "80"},
                                                       {"-l", "-s", "fe80::1", "0"}};
  for (const auto& words : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    Finished run = Ferrycat(words, "");
    EXPECT_EQ(run.status, 2);
    // The whole of standard error is compared, so the one line must stand alone, without the usage
    // text that other errors with status 2 print.
    EXPECT_EQ(run.errors, std::string("ferrycat: ") + kNoIpv6 + "\n");
  }
  EXPECT_EQ(Leftovers(folder_), std::vector<std::string>{}) << "no server was started";
}

TEST_F(FerrycatWithNetcat, FlagsThatNeedAnotherAreUsageErrors) {
  // In turn: -k without -l, -z combined with -l and with -u, -q with a value that is no number,
  // and -s with no value.
  const std::vector<std::vector<std::string>> cases = {{"-k", "127.0.0.1", "80"},
                                                       {"-lz", "80"},
                                                       {"-zu", "127.0.0.1", "80"},
                                                       {"-q", "soon", "127.0.0.1", "80"},
                                                       {"-s"}};
  for (const auto& words : cases) {
    SCOPED_TRACE(::testing::PrintToString(words));
    Finished run = Ferrycat(words, "");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("usage: ferrycat"), std::string::npos) << run.errors;
  }
}

}  // namespace
}  // namespace tcpferry_test
