// The terminal renderer, on a real pseudo-terminal: the program's screen is
// drawn there with code page 437 as Unicode and its colours, and keys typed
// on the terminal (a letter, an arrow) reach the program.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/host/vpc.h"
#include "platform/pc.h"
#include "support/temp_machine.h"

namespace {

int16_t DrawAndRead(int16_t, char**) {
  uint8_t* screen = VideoMemory(0xB800);
  const char* text = "TERMINAL";
  screen[0] = 201;   // a double-line corner
  screen[1] = 0x1F;  // white on blue
  for (int i = 0; text[i]; ++i) {
    screen[(1 + i) * 2] = static_cast<uint8_t>(text[i]);
    screen[(1 + i) * 2 + 1] = 0x1F;
  }
  BiosSetCursor(5, 5);
  uint16_t first = BiosReadKey();
  uint16_t second = BiosReadKey();
  return ((first & 0xFF) == 'q' && second == 0x4800) ? 7 : 1;
}

// Reads what the terminal shows until the text appears or time runs out.
bool ReadUntil(int fd, std::string* seen, const std::string& text, int milliseconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (seen->find(text) == std::string::npos) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    end - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

TEST(Terminal, DrawsTheScreenAndTakesKeysFromTheKeyboard) {
  TempMachine m;
  m.WriteMachineIni();
  struct winsize size = {30, 100, 0, 0};
  int fd = -1;
  pid_t pid = forkpty(&fd, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    std::string dir = m.Dir();
    char program[] = "pcterm";
    char option[] = "--machine";
    char* argv[] = {program, option, &dir[0], nullptr};
    _exit(vpc::HostMain(3, argv, DrawAndRead, ""));
  }
  std::string seen;
  EXPECT_TRUE(ReadUntil(fd, &seen, "TERMINAL", 5000)) << seen;
  EXPECT_NE(seen.find("╔"), std::string::npos) << "code page 437 shown as Unicode";
  EXPECT_NE(seen.find("\x1b["), std::string::npos) << "drawn with the terminal's controls";
  ASSERT_EQ(write(fd, "q", 1), 1);
  // keypad mode: the Up arrow as the terminal sends it.
  ASSERT_EQ(write(fd, "\x1bOA", 3), 3);
  EXPECT_TRUE(ReadUntil(fd, &seen, "Press a key to leave", 5000));
  ASSERT_EQ(write(fd, "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(fd);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7) << "both keys reached the program";
}

}  // namespace
