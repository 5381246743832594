// The host command line of a DOS program on the virtual PC:
//
//   PROGRAM [--machine DIR] [--keys SCRIPT] [--screen FILE] [--trace FILE]
//           [--headless] [--fail-at N] [--cut-at N[:torn]] [--] [DOS ARGS...]
//   PROGRAM --help | --version
//
// --keys takes the script text itself; "--keys @FILE" reads it from a file
// (a script that starts with the @ key writes it {@}). The machine folder is
// --machine, else $RESCUE_MACHINE, else the default the executable was built
// with; the last two are named on stderr before the run. Without a usable
// terminal the run is headless, and stderr says why. Exit status: the DOS
// program's exit code; 2 when the machine folder cannot be used, the command
// line is wrong or the run cannot start on a terminal that is too small; 3
// when, without a terminal, the program waited for a key that the script did
// not have (stderr names the screen); 4 when --cut-at cut the power
// (faults.cpp has both fault knobs); 128 + N when signal N ended the run.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/host/vpc_internal.h"

#ifndef PROJECT_VERSION_TEXT
#define PROJECT_VERSION_TEXT "unknown"
#endif

namespace vpc {
namespace {

const char kUsage[] =
    "usage: %s [--machine DIR] [--keys SCRIPT|@FILE] [--screen FILE] [--trace FILE]\n"
    "          [--headless] [--fail-at N] [--cut-at N[:torn]] [--] [DOS ARGS...]\n"
    "       %s --help | --version\n";

const char kManual[] =
    "\n"
    "Runs the DOS program on the virtual PC: a machine folder whose MACHINE.INI\n"
    "names its drives (host folders) and settings.\n"
    "\n"
    "Options:\n"
    "  --machine DIR    the machine folder (default: $RESCUE_MACHINE, else\n"
    "                   %s)\n"
    "  --keys SCRIPT    the key script for a run without a terminal: a types a,\n"
    "                   {Enter} {Esc} {Space} {Up} {F1} ... name keys, ~KEY types ahead;\n"
    "                   --keys @FILE reads the script from FILE (default: [keys]\n"
    "                   script= of MACHINE.INI)\n"
    "  --screen FILE    writes the screen at each key wait and at the end\n"
    "                   (\"--- screen N: key wait ---\", numbered from 1)\n"
    "  --trace FILE     writes one line per event: exec, exit, stdout, stderr, end\n"
    "  --headless       never draws on the terminal; keys come from the key script\n"
    "  --fail-at N      the Nth disk call (numbered in the trace) fails as a real\n"
    "                   disk would\n"
    "  --cut-at N[:torn]  the power goes before the Nth disk call (:torn: half\n"
    "                   of that write reaches the disk first)\n"
    "  --               what follows is the DOS program's command line\n"
    "  --help           this text;  --version  the version\n"
    "\n"
    "Environment:\n"
    "  RESCUE_MACHINE   the machine folder when --machine is not given\n"
    "  TERM             the terminal type; unset, unknown or one that cannot place\n"
    "                   the cursor (dumb) means a headless run\n"
    "  LC_ALL, LC_CTYPE, LANG  a locale without UTF-8 (LANG=C) draws frames with\n"
    "                   the terminal's line-drawing set and marks in ASCII\n"
    "\n"
    "The screen is drawn on the terminal when standard input and output are one\n"
    "(at least 80 x 25); otherwise the run is headless and stderr says why.\n"
    "Ctrl-C, SIGTERM and SIGHUP never cut a file operation in half: the run ends\n"
    "when the program next looks for a key, and stderr says what was under way.\n"
    "\n"
    "Exit status:\n"
    "  N                the DOS program's exit code (0 for a normal end)\n"
    "  2                the machine folder cannot be used, the command line is\n"
    "                   wrong, or the terminal stayed smaller than 80 x 25\n"
    "  3                headless, the program waited for a key the script does\n"
    "                   not have (stderr names the screen and its question)\n"
    "  4                --cut-at cut the power\n"
    "  130, 143, 129    ended by SIGINT, SIGTERM, SIGHUP (128 + the signal)\n";

const char* BaseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

bool ReadText(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *text = s.str();
  return true;
}

std::string Trim(const std::string& text) {
  size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

uint8_t Cell(const uint8_t* video, int row, int column) {
  return video[(row * 80 + column) * 2];
}

bool IsTopLeftCorner(uint8_t ch) { return ch == 0xC9 || ch == 0xDA || ch == 0xD5 || ch == 0xD6; }
bool IsBottomLeftCorner(uint8_t ch) { return ch == 0xC8 || ch == 0xC0 || ch == 0xD4 || ch == 0xD3; }
bool IsVerticalLine(uint8_t ch) { return ch == 0xBA || ch == 0xB3; }

// The first line of text in the box the program waits in: the innermost box
// on the screen (the one whose top-left corner is lowest, then rightmost),
// else the first line of the screen that is not blank.
std::string WaitingText(const uint8_t* video) {
  int top = -1, left = -1;
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c)
      if (IsTopLeftCorner(Cell(video, r, c))) top = r, left = c;
  for (int r = top < 0 ? 0 : top + 1; r < 25; ++r) {
    if (top >= 0 && IsBottomLeftCorner(Cell(video, r, left))) break;
    std::string line;
    for (int c = top < 0 ? 0 : left + 1; c < 80; ++c) {
      uint8_t ch = Cell(video, r, c);
      if (top >= 0 && IsVerticalLine(ch)) break;
      line += detail::Cp437Utf8(ch);
    }
    line = Trim(line);
    if (!line.empty()) return line;
  }
  return "";
}

// The screen's bottom line, where the program says what it is doing.
std::string BottomLine(const uint8_t* video) {
  std::string line;
  for (int c = 0; c < 80; ++c) line += detail::Cp437Utf8(Cell(video, 24, c));
  return Trim(line);
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT (Ctrl-C)";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

// --fail-at N and --cut-at N[:torn]: N counts from 1.
bool ParseFaultKnob(const std::string& text, bool allowTorn, uint64_t* n, bool* torn) {
  std::string number = text;
  if (allowTorn && text.size() > 5 && text.compare(text.size() - 5, 5, ":torn") == 0) {
    number = text.substr(0, text.size() - 5);
    *torn = true;
  }
  if (number.empty() || number.size() > 18 ||
      number.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *n = std::stoull(number);
  return *n > 0;
}

// What the command line asked for.
struct HostCommand {
  const char* self = "program";  // the executable's name, for messages
  BootOptions options;
  bool headless = false;
  std::vector<std::string> dosArgs;
};

// A run's end as the report needs it: the status, the signal that ended it
// (0 none), and what the screen showed last.
struct RunOutcome {
  int status = 0;
  int signal = 0;
  int waitingScreen = 0;  // the screen the program waited on for a key
  std::string waiting;    // the first line of the box it waited in
  std::string bottom;     // the screen's bottom line
};

// The step goes on (the other values are exit statuses).
const int kGoOn = -1;

void PrintHelp(const char* self, const std::string& defaultMachineDir,
               const char* programArguments) {
  printf(kUsage, self, self);
  printf(kManual, defaultMachineDir.empty() ? "none built in" : defaultMachineDir.c_str());
  if (programArguments != nullptr) printf("\n%s", programArguments);
}

// The command line's words, read one after the other.
struct Words {
  int argc;
  char** argv;
  int i;
  const char* self;
  // The value after option into out; false (and said) when there is none.
  bool Value(const std::string& option, std::string* out) {
    if (i + 1 >= argc) {
      fprintf(stderr, "%s: %s needs a value\n", self, option.c_str());
      return false;
    }
    *out = argv[++i];
    return true;
  }
};

// --keys SCRIPT, or @FILE for the script in a file.
int ReadKeys(Words* words, BootOptions* options) {
  if (!words->Value("--keys", &options->keys)) return STATUS_MACHINE_ERROR;
  options->keysGiven = true;
  if (options->keys.empty() || options->keys[0] != '@') return kGoOn;
  std::string file = options->keys.substr(1);
  if (ReadText(file, &options->keys)) return kGoOn;
  fprintf(stderr, "%s: --keys @%s: %s\n", words->self, file.c_str(), strerror(errno));
  return STATUS_MACHINE_ERROR;
}

// --fail-at N or --cut-at N[:torn].
int ReadFaultKnob(const std::string& option, Words* words, BootOptions* options) {
  std::string knob;
  if (!words->Value(option, &knob)) return STATUS_MACHINE_ERROR;
  bool cut = option == "--cut-at";
  if (ParseFaultKnob(knob, cut, cut ? &options->cutAt : &options->failAt, &options->torn))
    return kGoOn;
  fprintf(stderr, "%s: %s wants a call number from 1%s, not \"%s\"\n", words->self, option.c_str(),
          cut ? " (N or N:torn)" : "", knob.c_str());
  return STATUS_MACHINE_ERROR;
}

// One option of the run (a word that starts with "--"). kGoOn, or 2 for a
// wrong one.
int ReadOption(const std::string& option, Words* words, HostCommand* command) {
  BootOptions& options = command->options;
  if (option == "--machine")
    return words->Value(option, &options.machineDir) ? kGoOn : STATUS_MACHINE_ERROR;
  if (option == "--keys") return ReadKeys(words, &options);
  if (option == "--screen")
    return words->Value(option, &options.screenFile) ? kGoOn : STATUS_MACHINE_ERROR;
  if (option == "--trace")
    return words->Value(option, &options.traceFile) ? kGoOn : STATUS_MACHINE_ERROR;
  if (option == "--headless") {
    command->headless = true;
    return kGoOn;
  }
  if (option == "--fail-at" || option == "--cut-at") return ReadFaultKnob(option, words, &options);
  fprintf(stderr, "%s: unknown option %s\n", words->self, option.c_str());
  fprintf(stderr, kUsage, words->self, words->self);
  return STATUS_MACHINE_ERROR;
}

// The options up to the DOS command line. kGoOn, or the exit status: 0
// after --help and --version, 2 for a wrong command line.
int ReadOptions(int argc, char** argv, const std::string& defaultMachineDir,
                const char* programArguments, HostCommand* command) {
  command->self = BaseName(argc > 0 ? argv[0] : "program");
  Words words{argc, argv, 1, command->self};
  for (; words.i < argc; ++words.i) {
    std::string word = argv[words.i];
    if (word == "--") {
      ++words.i;
      break;
    }
    if (word == "--help" || word == "-h") {
      PrintHelp(command->self, defaultMachineDir, programArguments);
      return 0;
    }
    if (word == "--version") {
      printf("%s %s\n", command->self, PROJECT_VERSION_TEXT);
      return 0;
    }
    if (word.compare(0, 2, "--") != 0) break;
    int status = ReadOption(word, &words, command);
    if (status != kGoOn) return status;
  }
  for (; words.i < argc; ++words.i) command->dosArgs.push_back(argv[words.i]);
  return kGoOn;
}

// The machine folder (not given: $RESCUE_MACHINE, else the built-in one,
// named on stderr) and whether the run draws on the terminal. kGoOn, or 2
// when there is no machine to run on.
int ChooseMachine(const std::string& defaultMachineDir, HostCommand* command) {
  BootOptions& options = command->options;
  const char* self = command->self;
  if (options.machineDir.empty()) {
    const char* env = getenv("RESCUE_MACHINE");
    bool fromEnv = env && *env;
    options.machineDir = fromEnv ? env : defaultMachineDir;
    if (options.machineDir.empty()) {
      fprintf(stderr, "%s: no machine folder: give --machine DIR or set RESCUE_MACHINE "
                      "(mkmachine DIR writes one)\n", self);
      return STATUS_MACHINE_ERROR;
    }
    const char* source = fromEnv ? "$RESCUE_MACHINE" : "the built-in default";
    if (access((options.machineDir + "/MACHINE.INI").c_str(), F_OK) != 0) {
      fprintf(stderr, "%s: no machine in %s (%s); write one with\n"
                      "  mkmachine --scenario broken %s\n"
                      "or give --machine DIR\n", self, options.machineDir.c_str(), source,
              options.machineDir.c_str());
      return STATUS_MACHINE_ERROR;
    }
    fprintf(stderr, "%s: machine folder %s (%s)\n", self, options.machineDir.c_str(), source);
  }
  std::string why;
  options.terminal = !command->headless && detail::TerminalUsable(&why);
  if (!command->headless && !options.terminal)
    fprintf(stderr, "%s: %s; running headless (keys come from the key script)\n", self,
            why.c_str());
  options.echoStdio = true;
  return kGoOn;
}

// Boots the machine and runs the program, with the signals held from before
// the terminal opens until the session is gone. kGoOn with the outcome, or
// the exit status of a run that could not start.
int RunOnMachine(const HostCommand& command, DosEntry entry, RunOutcome* outcome) {
  const char* self = command.self;
  // Installed before the terminal opens, so that the terminal library keeps
  // its hands off these signals.
  detail::HoldSignals();
  std::string error;
  std::unique_ptr<Session> session = Session::Boot(command.options, &error);
  if (!session) {
    detail::ReleaseSignals();
    fprintf(stderr, "%s: %s\n", self, error.c_str());
    return STATUS_MACHINE_ERROR;
  }
  detail::Machine* m = detail::CurrentMachine();
  if (command.options.terminal && m->terminal == nullptr)
    fprintf(stderr, "%s: the terminal cannot be opened; running headless\n", self);
  if (m->terminal != nullptr && !detail::WaitForTerminalSize(m->terminal)) {
    session.reset();
    int signal = detail::HeldSignal();
    detail::ReleaseSignals();
    fprintf(stderr, "%s: the terminal is smaller than 80 x 25; nothing was run\n", self);
    return signal != 0 ? detail::kStatusSignalBase + signal : STATUS_MACHINE_ERROR;
  }

  outcome->status = session->RunProgram(entry, command.dosArgs);
  bool drewTerminal = m->terminal != nullptr;
  if (drewTerminal && detail::HeldSignal() == 0) {
    // Leave the last screen up until the user has seen it.
    detail::TerminalMessage(m->terminal, "The program ended (status " +
                                             std::to_string(outcome->status) +
                                             "). Press a key to leave the virtual PC.");
    detail::TerminalKey(m->terminal, true);
  }
  outcome->waiting = WaitingText(m->video);
  outcome->bottom = BottomLine(m->video);
  outcome->waitingScreen = m->waitingScreen;
  std::string out = session->Stdout(), err = session->Stderr();
  session.reset();
  if (drewTerminal) {
    // What the program wrote to its standard streams, after the screen.
    fputs(out.c_str(), stdout);
    fputs(err.c_str(), stderr);
  }
  outcome->signal = detail::HeldSignal();
  detail::ReleaseSignals();
  return kGoOn;
}

// What stderr says about how the run ended, and the exit status.
int Report(const char* self, const RunOutcome& outcome) {
  int status = outcome.status;
  if (outcome.signal != 0) {
    bool ranToEnd = status < detail::kStatusSignalBase;
    status = detail::kStatusSignalBase + outcome.signal;
    const std::string& bottom = outcome.bottom;
    fprintf(stderr, "%s: %s: %s; no file operation was cut off (status %d)%s%s%s\n", self,
            SignalName(outcome.signal),
            ranToEnd ? "the program ran to its end first"
                     : "the run ended where the program next looked for a key",
            status, bottom.empty() ? "" : "; the screen's last line read \"", bottom.c_str(),
            bottom.empty() ? "" : "\"");
  } else if (status == STATUS_KEYS_EXHAUSTED && outcome.waitingScreen != 0) {
    fprintf(stderr,
            "%s: screen %d waits for a key and the key script has none left: \"%s\" "
            "(status 3)\n",
            self, outcome.waitingScreen, outcome.waiting.c_str());
  }
  return status;
}

}  // namespace

int HostMain(int argc, char** argv, DosEntry entry, const std::string& defaultMachineDir,
             const char* programArguments) {
  HostCommand command;
  int status = ReadOptions(argc, argv, defaultMachineDir, programArguments, &command);
  if (status == kGoOn) status = ChooseMachine(defaultMachineDir, &command);
  if (status != kGoOn) return status;
  RunOutcome outcome;
  status = RunOnMachine(command, entry, &outcome);
  return status != kGoOn ? status : Report(command.self, outcome);
}

}  // namespace vpc
