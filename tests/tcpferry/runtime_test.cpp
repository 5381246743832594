// The runtime folder: a folder that is open to others, owned by another user
// or not a real directory is refused (status 2 and a message naming it), by
// the server and by the client.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/tcpferry/relay_fixture.h"

namespace tcpferry_test {
namespace {

namespace fs = std::filesystem;

using RuntimeFolderTest = RelayTest;

struct Outcome {
  int status;
  std::string stderrText;
};

// Runs the server on `runtime` to its end, with its standard error in a file.
Outcome RunServer(const std::string& runtime, const std::string& errorFile) {
  pid_t child = fork();
  if (child == 0) {
    setenv("TCPFERRY_RUNTIME", runtime.c_str(), 1);
    int fd = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    execl(kServer, kServer, "DDE", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::ifstream in(errorFile);
  std::stringstream text;
  text << in.rdbuf();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

TEST_F(RuntimeFolderTest, FoldersThatAreRefused) {
  struct Case {
    const char* what;
    mode_t mode;        // of the runtime folder
    mode_t ddeMode;     // of dde/ inside it
    bool otherOwner;    // owned by another user (needs root)
    bool symlink;       // the runtime path is a link to a good folder
    const char* says;
  };
  const Case cases[] = {
      {"open to others", 0705, 0700, false, false, "open to group or others (mode 0705)"},
      {"open to the group", 0750, 0700, false, false, "open to group or others (mode 0750)"},
      {"world-writable", 0777, 0700, false, false, "open to group or others"},
      {"dde/ open to others", 0700, 0755, false, false, "/dde: open to group or others"},
      {"another user's", 0700, 0700, true, false, "owned by another user"},
      {"a link", 0700, 0700, false, true, "not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.otherOwner && geteuid() != 0) continue;  // cannot hand a folder to another user
    std::string real = folder_ + "/real-" + std::to_string(&c - cases);
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((real + "/dde").c_str(), 0700), 0);
    ASSERT_EQ(chmod((real + "/dde").c_str(), c.ddeMode), 0);
    ASSERT_EQ(chmod(real.c_str(), c.mode), 0);
    if (c.otherOwner) {
      ASSERT_EQ(chown(real.c_str(), 65534, 65534), 0);
    }
    std::string runtime = real;
    if (c.symlink) {
      runtime = real + ".link";
      fs::create_symlink(real, runtime);
    }
    Outcome outcome = RunServer(runtime, folder_ + "/stderr.txt");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.stderrText.find(runtime), std::string::npos) << outcome.stderrText;
    EXPECT_NE(outcome.stderrText.find(c.says), std::string::npos) << outcome.stderrText;
    // Nothing was made in it.
    for (const auto& entry : fs::directory_iterator(real)) {
      EXPECT_EQ(entry.path().filename(), "dde") << "left behind: " << entry.path();
    }
    // The client refuses the folder as well.
    setenv("TCPFERRY_RUNTIME", runtime.c_str(), 1);
    EXPECT_THROW(ferry::RuntimeFolder(), ferry::TransportError);
    setenv("TCPFERRY_RUNTIME", folder_.c_str(), 1);
  }
}

TEST_F(RuntimeFolderTest, MissingFolderIsMadePrivate) {
  std::string runtime = folder_ + "/fresh";
  setenv("TCPFERRY_RUNTIME", runtime.c_str(), 1);
  ferry::ServerProcess& server = Start({"DDE"});
  struct stat info;
  ASSERT_EQ(stat(runtime.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((runtime + "/dde").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  std::string socketPath = runtime + "/task-" + std::to_string(server.pid()) + ".sock";
  ASSERT_EQ(lstat(socketPath.c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A clean end removes the socket and the links.
  ferry::Relay relay = ferry::Relay::Attach(server.service());
  relay.Close();
  ExpectEnds(server);
  EXPECT_FALSE(fs::exists(socketPath));
  EXPECT_FALSE(fs::is_symlink(server.WindowPath()));
  EXPECT_TRUE(fs::is_empty(runtime + "/dde"));
}

}  // namespace
}  // namespace tcpferry_test
