// The host command line of a DOS program on the virtual PC:
//
//   PROGRAM [--machine DIR] [--keys SCRIPT] [--screen FILE] [--trace FILE]
//           [--headless] [--] [DOS ARGS...]
//
// --keys takes the script text itself; "--keys @FILE" reads it from a file
// (a script that starts with the @ key writes it {@}). The machine folder is
// --machine, else $RESCUE_MACHINE, else the default the executable was built
// with. Exit status: the DOS program's exit code; 2 when the machine folder
// cannot be used or the command line is wrong; 3 when, without a terminal,
// the program waited for a key that the script did not have.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/host/vpc_internal.h"

namespace vpc {
namespace {

const char kUsage[] =
    "usage: %s [--machine DIR] [--keys SCRIPT|@FILE] [--screen FILE] [--trace FILE]\n"
    "          [--headless] [--] [DOS ARGS...]\n";

bool ReadText(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

}  // namespace

int HostMain(int argc, char** argv, DosEntry entry, const std::string& defaultMachineDir) {
  BootOptions options;
  bool headless = false;
  std::vector<std::string> dosArgs;
  const char* self = argc > 0 ? argv[0] : "program";
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        fprintf(stderr, "%s: %s needs a value\n", self, a.c_str());
        return false;
      }
      *out = argv[++i];
      return true;
    };
    if (a == "--") {
      ++i;
      break;
    }
    if (a == "--help" || a == "-h") {
      printf(kUsage, self);
      return 0;
    }
    if (a == "--machine") {
      if (!value(&options.machineDir)) return STATUS_MACHINE_ERROR;
    } else if (a == "--keys") {
      if (!value(&options.keys)) return STATUS_MACHINE_ERROR;
      options.keysGiven = true;
      if (!options.keys.empty() && options.keys[0] == '@') {
        std::string file = options.keys.substr(1);
        if (!ReadText(file, &options.keys)) {
          fprintf(stderr, "%s: --keys @%s: %s\n", self, file.c_str(), strerror(errno));
          return STATUS_MACHINE_ERROR;
        }
      }
    } else if (a == "--screen") {
      if (!value(&options.screenFile)) return STATUS_MACHINE_ERROR;
    } else if (a == "--trace") {
      if (!value(&options.traceFile)) return STATUS_MACHINE_ERROR;
    } else if (a == "--headless") {
      headless = true;
    } else if (a.compare(0, 2, "--") == 0) {
      fprintf(stderr, "%s: unknown option %s\n", self, a.c_str());
      fprintf(stderr, kUsage, self);
      return STATUS_MACHINE_ERROR;
    } else {
      break;
    }
  }
  for (; i < argc; ++i) dosArgs.push_back(argv[i]);

  if (options.machineDir.empty()) {
    const char* env = getenv("RESCUE_MACHINE");
    options.machineDir = env && *env ? env : defaultMachineDir;
  }
  if (options.machineDir.empty()) {
    fprintf(stderr, "%s: no machine folder: give --machine DIR or set RESCUE_MACHINE\n", self);
    return STATUS_MACHINE_ERROR;
  }
  options.terminal = !headless && isatty(0) && isatty(1);
  options.echoStdio = true;

  std::string error;
  std::unique_ptr<Session> session = Session::Boot(options, &error);
  if (!session) {
    fprintf(stderr, "%s: %s\n", self, error.c_str());
    return STATUS_MACHINE_ERROR;
  }
  int status = session->RunProgram(entry, dosArgs);
  detail::Machine* m = detail::CurrentMachine();
  bool drewTerminal = m != nullptr && m->terminal != nullptr;
  if (drewTerminal) {
    // Leave the last screen up until the user has seen it.
    detail::TerminalMessage(m->terminal, "The program ended (status " + std::to_string(status) +
                                             "). Press a key to leave the virtual PC.");
    detail::TerminalKey(m->terminal, true);
  }
  std::string out = session->Stdout(), err = session->Stderr();
  session.reset();
  if (drewTerminal) {
    // What the program wrote to its standard streams, after the screen.
    fputs(out.c_str(), stdout);
    fputs(err.c_str(), stderr);
  }
  return status;
}

}  // namespace vpc
