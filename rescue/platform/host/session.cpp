// The session: booting a machine folder, running a program on it, the trace
// and the screen snapshots, and the host command line (HostMain).
//
// A run ends by a C++ exception (RunEnd) thrown inside the layer, by DosExit,
// INT 18h, an abort answer to a critical error and a key wait with the
// script used up, and caught in Session::Run. The system's code is compiled
// with exceptions enabled but never catches any, so the throw passes through
// it to the run's frame.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/vpc_internal.h"

namespace vpc::detail {
namespace {

// The machine that M() and the services built on it work on. It is borrowed, not owned: Boot and
// Run point it at their session, and the session's destructor takes it away again.
Machine* g_machine = nullptr;

// Video memory holds two bytes a cell, the character and then the attribute, hence the + 1. Each
// attribute becomes two digits, 0x1F giving "1F", so a row is 160 digits long.
std::string HexAttributes(const uint8_t* video, int row) {
  static const char digits[] = "0123456789ABCDEF";
  std::string line;
  for (int c = 0; c < 80; ++c) {
    uint8_t a = video[(row * 80 + c) * 2 + 1];
    line += digits[a >> 4];
    line += digits[a & 15];
  }
  return line;
}

// Each cell is turned from code page 437 into UTF-8, where a character may take several bytes. A
// column is therefore not a byte offset into the result; ScreenChar reads by column.
std::string RowText(const uint8_t* video, int row) {
  std::string line;
  for (int c = 0; c < 80; ++c) line += Cp437Utf8(video[(row * 80 + c) * 2]);
  return line;
}

// One cursor line, then 25 rows of text, then the same 25 rows as attributes.
std::string ScreenDump(const Machine& m) {
  std::string text = "cursor " + std::to_string(m.cursorRow) + " " +
                     std::to_string(m.cursorColumn) + "\n";
  for (int r = 0; r < 25; ++r) text += RowText(m.video, r) + "\n";
  for (int r = 0; r < 25; ++r) text += HexAttributes(m.video, r) + "\n";
  return text;
}

// Drops the CR of a DOS line end, so CR LF and LF output trace alike, and empties the buffer for
// the next line.
void TraceOutputLine(const char* stream, std::string* line) {
  if (!line->empty() && line->back() == '\r') line->pop_back();
  Trace(std::string(stream) + " " + *line);
  line->clear();
}

// Output goes three ways: whole into *all, at once to the host stream if echo is on and no
// terminal is open, and line by line into the trace. An unfinished line waits in *line: "ab"
// followed by "c\r\n" gives the single trace line "stdout abc".
void WriteStream(const char* stream, std::string* all, std::string* line, FILE* echo,
                 const char* data, size_t size) {
  Machine& m = M();
  all->append(data, size);
  if (m.options.echoStdio && m.terminal == nullptr) {
    fwrite(data, 1, size, echo);
    fflush(echo);
  }
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') TraceOutputLine(stream, line);
    else line->push_back(data[i]);
  }
}

// The host path of a DOS path without touching the drive's state: existing
// components by their host names, missing ones in upper case.
std::string LookupHostPath(const Machine& m, const std::string& dosPath) {
  // Gives an empty string for a path without a drive letter or on a drive that is not mounted.
  // What follows the colon is taken from the drive's root, with or without a leading backslash.
  if (dosPath.size() < 2 || dosPath[1] != ':') return "";
  char letter = static_cast<char>(toupper(static_cast<unsigned char>(dosPath[0])));
  if (letter < 'A' || letter > 'Z') return "";
  const DriveConfig& drive = m.config.drives[letter - 'A'];
  if (!drive.mounted) return "";
  std::string host = drive.hostRoot;
  bool missing = false;
  size_t start = 2;
  // start may equal the length after a trailing separator; that pass finds an empty part, and
  // start then moves past the length and ends the loop.
  while (start <= dosPath.size()) {
    size_t end = dosPath.find_first_of("\\/", start);
    if (end == std::string::npos) end = dosPath.size();
    std::string part = dosPath.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    std::string canonical;
    if (!CanonicalComponent(part, true, &canonical)) canonical = UpperAscii(part);
    struct stat st;
    // After the first missing component nothing below it can exist, so the rest is not looked up.
    // With a host folder "Data" and no such file in it, "c:\data\new.txt" gives "Data/NEW.TXT"
    // below the drive's folder.
    std::string name = missing ? "" : FindHostName(host, canonical, &st);
    if (name.empty()) {
      missing = true;
      name = canonical;
    }
    host += "/" + name;
  }
  return host;
}

}  // namespace

Machine* CurrentMachine() { return g_machine; }
void SetCurrentMachine(Machine* machine) { g_machine = machine; }

// Stops the process when no machine is current, so callers can use the reference without a check.
Machine& M() {
  if (g_machine == nullptr) {
    fprintf(stderr, "virtual PC: a DOS service was called with no machine booted\n");
    abort();
  }
  return *g_machine;
}

void Trace(const std::string& line) {
  Machine& m = M();
  m.trace.push_back(line);
  if (m.traceFile != nullptr) {
    fprintf(m.traceFile, "%s\n", line.c_str());
    // Flushed line by line, so the file holds everything up to the last step even if the process
    // dies.
    fflush(m.traceFile);
  }
}

// Must be called below Session::Run, which catches the RunEnd. Only the pointer to the reason
// travels with the exception, so it has to outlive the unwinding, as a string literal does.
void EndRun(int status, const char* reason) { throw RunEnd{status, reason}; }

void WriteSnapshot(const char* reason) {
  Machine& m = M();
  ++m.snapshots;   // counted without --screen too: messages name screens by it
  if (m.screenFile == nullptr) return;
  fprintf(m.screenFile, "--- screen %d: %s ---\n%s", m.snapshots, reason,
          ScreenDump(m).c_str());
  fflush(m.screenFile);
}

void WriteStdout(const char* data, size_t size) {
  Machine& m = M();
  WriteStream("stdout", &m.out, &m.outLine, stdout, data, size);
}

void WriteStderr(const char* data, size_t size) {
  Machine& m = M();
  WriteStream("stderr", &m.err, &m.errLine, stderr, data, size);
}

// Traces what a program wrote last without a line end; without this those words would be in the
// output text but not in the trace.
void FlushOutputLines() {
  Machine& m = M();
  if (!m.outLine.empty()) TraceOutputLine("stdout", &m.outLine);
  if (!m.errLine.empty()) TraceOutputLine("stderr", &m.errLine);
}

// Releases first, so that a run starts with no handles, streams or blocks from the one before, and
// then sets the starting values. The critical error handler goes back to the default because a
// program may have put in its own.
void ResetProgramState(Machine& m) {
  ReleaseProgramState(m);
  m.int24 = DosDefaultCriticalHandler;
  m.rtErrno = 0;
  m.faults.commandDepth = 0;
  m.faults.tearing = false;
  StartKeyboard(m);
}

// Can be called again at any time, as each list is emptied and each slot blanked once its contents
// are freed. Run calls it before and after the program, and the destructor once more.
void ReleaseProgramState(Machine& m) {
  // DOS closes the files of a program that ends and takes back its memory.
  for (OpenFile& f : m.handles) {
    if (f.used && f.fd >= 0) close(f.fd);
    f = OpenFile{};
  }
  // Frees only the stream objects; their host files were closed with the handle table above, so
  // nothing is closed twice.
  ReleaseStreams(m);
  for (auto& block : m.blocks) free(block.first);
  m.blocks.clear();
  m.heapUsed = 0;
  m.findSlots.clear();
  m.findLru.clear();
  ForgetFolders(m);
  for (Machine::DayOffset& d : m.dayOffsets) d = Machine::DayOffset{};
  m.lastDate = Machine::LastDate{};
}

}  // namespace vpc::detail

namespace vpc {

using namespace detail;

struct Session::State {
  Machine machine;
};

Session::Session() : state_(new State) {}

// Makes this machine current while its state is released, then puts the previous one back. If that
// was this same machine, the pointer becomes null, so it never points at a machine that is gone.
Session::~Session() {
  Machine& m = state_->machine;
  Machine* previous = CurrentMachine();
  SetCurrentMachine(&m);
  ReleaseProgramState(m);
  SetCurrentMachine(previous == &m ? nullptr : previous);
  if (m.terminal != nullptr) CloseTerminal(m.terminal);
  if (m.traceFile != nullptr) fclose(m.traceFile);
  if (m.screenFile != nullptr) fclose(m.screenFile);
  delete[] m.video;
}

// On failure *error is filled and nullptr returned; dropping the session runs its destructor,
// which closes the files opened so far. The machine becomes current only at the end, so a failed
// boot leaves the current one in place.
std::unique_ptr<Session> Session::Boot(const BootOptions& options, std::string* error) {
  std::unique_ptr<Session> session(new Session);
  Machine& m = session->state_->machine;
  m.options = options;
  if (!ParseMachineIni(options.machineDir, &m.config, error)) return nullptr;
  std::string why;
  // keysGiven decides, not whether the text is empty, so an empty script from the command line
  // still replaces the one in MACHINE.INI.
  const std::string& script = options.keysGiven ? options.keys : m.config.script;
  if (!ParseKeyScript(script, &m.script, &why)) {
    *error = (options.keysGiven ? "--keys: " : m.config.iniPath + ": [keys] script=: ") + why;
    return nullptr;
  }
  if (!options.traceFile.empty()) {
    m.traceFile = fopen(options.traceFile.c_str(), "w");
    if (m.traceFile == nullptr) {
      *error = "--trace " + options.traceFile + ": " + strerror(errno);
      return nullptr;
    }
  }
  if (!options.screenFile.empty()) {
    m.screenFile = fopen(options.screenFile.c_str(), "w");
    if (m.screenFile == nullptr) {
      *error = "--screen " + options.screenFile + ": " + strerror(errno);
      return nullptr;
    }
  }
  // The screen of a machine that has just booted: blanks, light grey on black.
  m.video = new uint8_t[4000];
  for (int i = 0; i < 4000; i += 2) {
    m.video[i] = ' ';
    m.video[i + 1] = 0x07;
  }
  m.currentDrive = m.config.current;
  m.int24 = DosDefaultCriticalHandler;
  m.faults.failAt = options.failAt;
  m.faults.cutAt = options.cutAt;
  m.faults.torn = options.torn;
  // Comes after the last step that can return an error, so a failed boot never has a terminal
  // open.
  if (options.terminal) m.terminal = OpenTerminal();
  SetCurrentMachine(&m);
  return session;
}

// A body that simply returns ends with status 0; a RunEnd brings its own status and reason. Any
// other exception is passed on after the program's state is released, without a snapshot or an end
// line.
int Session::Run(const std::function<void()>& body) {
  Machine& m = state_->machine;
  SetCurrentMachine(&m);
  ResetProgramState(m);
  m.inRun = true;
  int status = 0;
  const char* reason = "exit";
  try {
    body();
  } catch (const RunEnd& end) {
    status = end.status;
    reason = end.reason;
  } catch (...) {
    m.inRun = false;
    ReleaseProgramState(m);
    throw;
  }
  m.inRun = false;
  ReleaseProgramState(m);
  // The unfinished lines come first, so that all the program's output stands in the trace before
  // the "end" line.
  FlushOutputLines();
  WriteSnapshot(reason);
  Trace("end " + std::to_string(status));
  MaybeDraw(true);
  return status;
}

// Builds argc and argv as C expects: the program's DOS path first and a null pointer last. The
// strings are copied into writable, zero-ended buffers that live in this frame until Run is back.
int Session::RunProgram(DosEntry entry, const std::vector<std::string>& args) {
  Machine& m = state_->machine;
  std::vector<std::string> words;
  words.push_back(m.config.program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::vector<char>> storage;
  for (const std::string& w : words) {
    storage.emplace_back(w.begin(), w.end());
    storage.back().push_back(0);
  }
  std::vector<char*> argv;
  for (auto& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return Run([&] {
    // Only the low byte of the result becomes the exit code: -1 gives 255 and 256 gives 0.
    int16_t code = entry(static_cast<int16_t>(words.size()), argv.data());
    // Returning from main is exit() with its value.
    DosExit(static_cast<uint8_t>(code & 0xFF));
  });
}

std::string Session::ScreenRow(int row) const {
  if (row < 0 || row >= 25) return "";
  return RowText(state_->machine.video, row);
}

// Gives the raw code page 437 byte. Outside the screen the result is 0, while a blank cell of a
// fresh screen holds a space.
uint8_t Session::ScreenChar(int row, int column) const {
  if (row < 0 || row >= 25 || column < 0 || column >= 80) return 0;
  return state_->machine.video[(row * 80 + column) * 2];
}

uint8_t Session::ScreenAttr(int row, int column) const {
  if (row < 0 || row >= 25 || column < 0 || column >= 80) return 0;
  return state_->machine.video[(row * 80 + column) * 2 + 1];
}

std::string Session::ScreenText() const { return ScreenDump(state_->machine); }

int Session::CursorRow() const { return state_->machine.cursorRow; }
int Session::CursorColumn() const { return state_->machine.cursorColumn; }
std::vector<std::string> Session::TraceLines() const { return state_->machine.trace; }
std::string Session::Stdout() const { return state_->machine.out; }
std::string Session::Stderr() const { return state_->machine.err; }

// Reads this session's own machine, so it need not be the current one.
std::string Session::HostPath(const std::string& dosPath) const {
  return LookupHostPath(state_->machine, dosPath);
}

// Bytes counted by FarAlloc for blocks not yet freed. Run sets the count back to 0 when it ends,
// so a leak shows only when this is read from inside the run.
uint64_t Session::HeapInUse() const { return state_->machine.heapUsed; }
uint64_t Session::DiskCalls() const { return state_->machine.faults.calls; }
bool Session::PowerCut() const { return state_->machine.faults.poweredOff; }

}  // namespace vpc
