// The program's start-up code: the task's runtime folder and socket, then
// WinMain with the command line (the words after the program name, joined
// by blanks), then the task's clean-up. Exit status: WinMain's result, or 2
// when the runtime folder cannot be used.
//
// The host program answers --help and --version itself when either is the
// whole command line; any other words, and everything after a first "--",
// are the Win16 program's command line.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tcpferry/platform/host/runtime.h"
#include "tcpferry/platform/host/task.h"
#include "tcpferry/platform/win16.h"

namespace {

const char kManual[] =
    "usage: tcpferry [--] [WORDS...]\n"
    "       tcpferry --help | --version\n"
    "\n"
    "The relay server: a hidden Win16 program that makes WinSock 1.1 calls for\n"
    "its clients (ferrycat, the client library). The words are its Win16\n"
    "command line: with any, it registers the DDE service TCPFERRY.DLL-XXXX\n"
    "(XXXX its window handle) and serves one client conversation, then ends;\n"
    "without, it serves calls sent to its window. Words after \"--\" always go\n"
    "to the Win16 program, so `tcpferry -- --help` passes --help on.\n"
    "Started by hand, it prints its service name and runtime folder on stderr.\n"
    "Clients name a running server by its service: TCPFERRY_SERVICE=TCPFERRY.DLL-XXXX.\n"
    "\n"
    "Environment:\n"
    "  TCPFERRY_RUNTIME   the runtime folder (default $XDG_RUNTIME_DIR/win16,\n"
    "                     else /tmp/win16-<uid>); it must be 0700 and this user's\n"
    "  XDG_RUNTIME_DIR    see TCPFERRY_RUNTIME\n"
    "  WIN16_FIRST_HWND   the first window handle, hex (default 1000)\n"
    "  WIN16_CLIENT_SHARE the connections one client process may hold of the 64\n"
    "                     (default 16)\n"
    "  TCPFERRY_QUIET     set (by clients that start a server): no start-up line\n"
    "\n"
    "SIGINT, SIGTERM and SIGHUP end it with its socket and links removed; a new\n"
    "server removes those that ended servers left.\n"
    "\n"
    "Exit status: 0 when the conversation or the window ends (WinMain's result),\n"
    "2 when the runtime folder cannot be used, 128 + N after signal N.\n";

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kManual, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("tcpferry %s\n", PROJECT_VERSION_TEXT);
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "--") == 0) first = 2;

  signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the server
  std::string problem = host::StartTask();
  if (!problem.empty()) {
    std::fprintf(stderr, "tcpferry: %s\n", problem.c_str());
    return 2;
  }
  std::string line;
  for (int i = first; i < argc; ++i) {
    if (i > first) line += ' ';
    line += argv[i];
  }
  if (line.empty() && host::AnnounceWanted())
    std::fprintf(stderr, "tcpferry: serving without a DDE service (no command line); "
                         "runtime folder %s\n", host::TaskFolder().c_str());
  std::vector<char> commandLine(line.begin(), line.end());
  commandLine.push_back('\0');
  constexpr win16::HINSTANCE kInstance = 1;
  int16_t result = WinMain(kInstance, 0, commandLine.data(), win16::SW_SHOWNORMAL);
  host::EndTask();
  return result;
}
