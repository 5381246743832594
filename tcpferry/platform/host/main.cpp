// The program's start-up code: the task's runtime folder and socket, then
// WinMain with the command line (the words after the program name, joined
// by blanks), then the task's clean-up. Exit status: WinMain's result, or 2
// when the runtime folder cannot be used.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tcpferry/platform/host/task.h"
#include "tcpferry/platform/win16.h"

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the server
  std::string problem = host::StartTask();
  if (!problem.empty()) {
    std::fprintf(stderr, "tcpferry: %s\n", problem.c_str());
    return 2;
  }
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  std::vector<char> commandLine(line.begin(), line.end());
  commandLine.push_back('\0');
  constexpr win16::HINSTANCE kInstance = 1;
  int16_t result = WinMain(kInstance, 0, commandLine.data(), win16::SW_SHOWNORMAL);
  host::EndTask();
  return result;
}
