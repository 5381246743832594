// The terminal renderer, on a real pseudo-terminal: the program's screen is
// drawn there with code page 437 as Unicode and its colours, and keys typed
// on the terminal (a letter, an arrow) reach the program. Where no screen
// can be drawn the run is headless and says why; a locale without UTF-8
// gets the terminal's line-drawing set; a terminal below 80 x 25 is asked to
// grow.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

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

// A title box across the top, a question box in the middle, the two marks
// of the progress screen, and a wait for the answer.
int16_t AskInABox(int16_t, char**) {
  uint8_t* screen = VideoMemory(0xB800);
  auto put = [&](int row, int column, uint8_t ch) {
    screen[(row * 80 + column) * 2] = ch;
    screen[(row * 80 + column) * 2 + 1] = 0x1F;
  };
  auto text = [&](int row, int column, const char* words) {
    for (int i = 0; words[i]; ++i) put(row, column + i, static_cast<uint8_t>(words[i]));
  };
  auto frame = [&](int top, int left, int bottom, int right) {
    for (int c = left + 1; c < right; ++c) put(top, c, 205), put(bottom, c, 205);
    for (int r = top + 1; r < bottom; ++r) put(r, left, 186), put(r, right, 186);
    put(top, left, 201), put(top, right, 187), put(bottom, left, 200), put(bottom, right, 188);
  };
  frame(0, 0, 2, 79);
  text(1, 1, "The title box");
  frame(8, 20, 13, 50);
  text(10, 22, "Save the file?");
  put(15, 10, 0x04);   // the diamond
  put(16, 10, 0xFB);   // the check mark
  uint16_t key = BiosReadKey();
  return (key & 0xFF) == 'y' ? 7 : 1;
}

// Runs HostMain with AskInABox on a pseudo-terminal of `size`, with the
// environment changed by `setup` in the child.
pid_t StartOnTerminal(int* fd, unsigned short rows, unsigned short columns,
                      const std::string& machineDir, const std::function<void()>& setup) {
  struct winsize size = {rows, columns, 0, 0};
  pid_t pid = forkpty(fd, nullptr, nullptr, &size);
  if (pid == 0) {
    setenv("TERM", "xterm-256color", 1);
    setenv("LANG", "C.UTF-8", 1);
    unsetenv("LC_ALL");
    setup();
    std::string dir = machineDir;
    char program[] = "rescue";
    char option[] = "--machine";
    char* argv[] = {program, option, &dir[0], nullptr};
    _exit(vpc::HostMain(3, argv, AskInABox, ""));
  }
  return pid;
}

int Finish(pid_t pid, int fd, std::string* seen) {
  ReadUntil(fd, seen, "\x01never", 300);   // what is left to read
  int status = 0;
  waitpid(pid, &status, 0);
  close(fd);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Terminal, WithoutAScreenToDrawOnTheRunIsHeadlessAndSaysWhy) {
  TempMachine m;
  m.WriteMachineIni();
  std::string file = m.Dir() + "/stdout.txt";
  struct Case {
    const char* what;
    std::function<void()> setup;
    const char* reason;
  };
  const Case cases[] = {
      {"TERM unset", [] { unsetenv("TERM"); }, "TERM is not set"},
      {"TERM=dumb", [] { setenv("TERM", "dumb", 1); }, "TERM=dumb cannot place the cursor"},
      {"TERM unknown", [] { setenv("TERM", "no-such-terminal-type", 1); },
       "TERM=no-such-terminal-type is not a terminal type this system knows"},
      {"stdout redirected",
       [&] {
         int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
         dup2(out, 1);
       },
       "standard output is not a terminal"},
  };
  for (const Case& c : cases) {
    int fd = -1;
    pid_t pid = StartOnTerminal(&fd, 30, 100, m.Dir(), c.setup);
    ASSERT_GE(pid, 0);
    std::string seen;
    EXPECT_TRUE(ReadUntil(fd, &seen, "(status 3)", 5000)) << c.what << ": " << seen;
    EXPECT_EQ(Finish(pid, fd, &seen), 3) << c.what;
    EXPECT_NE(seen.find(std::string(c.reason) + "; running headless"), std::string::npos)
        << c.what << ": " << seen;
    EXPECT_NE(seen.find("screen 1 waits for a key and the key script has none left: "
                        "\"Save the file?\""),
              std::string::npos)
        << c.what << ": the waiting screen and its question: " << seen;
    EXPECT_EQ(seen.find("\x1b["), std::string::npos) << c.what << ": nothing drawn";
  }
}

TEST(Terminal, WithoutUtf8FramesComeFromTheLineDrawingSetAndMarksAreAscii) {
  TempMachine m;
  m.WriteMachineIni();
  int fd = -1;
  pid_t pid = StartOnTerminal(&fd, 30, 100, m.Dir(), [] { setenv("LANG", "C", 1); });
  ASSERT_GE(pid, 0);
  std::string seen;
  EXPECT_TRUE(ReadUntil(fd, &seen, "Save the file?", 5000)) << seen;
  ASSERT_EQ(write(fd, "y", 1), 1);
  EXPECT_TRUE(ReadUntil(fd, &seen, "Press a key to leave", 5000)) << seen;
  ASSERT_EQ(write(fd, "x", 1), 1);
  EXPECT_EQ(Finish(pid, fd, &seen), 7);
  EXPECT_NE(seen.find("\x1b(0"), std::string::npos) << "the line-drawing set was switched on";
  for (unsigned char ch : seen) ASSERT_LT(ch, 0x80) << "only ASCII reaches a C-locale terminal";
  EXPECT_NE(seen.find('*'), std::string::npos) << "the diamond";
}

TEST(Terminal, ASmallTerminalIsAskedToGrowAndTheRunWaitsForIt) {
  TempMachine m;
  m.WriteMachineIni();
  int fd = -1;
  pid_t pid = StartOnTerminal(&fd, 20, 70, m.Dir(), [] {});
  ASSERT_GE(pid, 0);
  std::string seen;
  EXPECT_TRUE(ReadUntil(fd, &seen, "at least 80 x 25; this one is 70 x 20", 5000)) << seen;
  EXPECT_EQ(seen.find("Save the file?"), std::string::npos) << "nothing runs yet";
  struct winsize large = {30, 100, 0, 0};
  ASSERT_EQ(ioctl(fd, TIOCSWINSZ, &large), 0);   // the terminal tells its programs
  EXPECT_TRUE(ReadUntil(fd, &seen, "Save the file?", 5000)) << seen;
  ASSERT_EQ(write(fd, "y", 1), 1);
  EXPECT_TRUE(ReadUntil(fd, &seen, "Press a key to leave", 5000)) << seen;
  ASSERT_EQ(write(fd, "x", 1), 1);
  EXPECT_EQ(Finish(pid, fd, &seen), 7) << "the answer reached the program";

  // Esc instead of a resize: a clean end, nothing run.
  pid = StartOnTerminal(&fd, 20, 70, m.Dir(), [] {});
  seen.clear();
  EXPECT_TRUE(ReadUntil(fd, &seen, "at least 80 x 25", 5000)) << seen;
  ASSERT_EQ(write(fd, "\x1b", 1), 1);
  EXPECT_TRUE(ReadUntil(fd, &seen, "nothing was run", 5000)) << seen;
  EXPECT_EQ(Finish(pid, fd, &seen), 2);
}

}  // namespace
