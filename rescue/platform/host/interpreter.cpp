// The command interpreter behind RtSystem (COMSPEC /c): one command with an
// optional "> NUL", "> FILE" or ">> FILE". MOVE and CLS are built in; every
// other first word is a program that must exist on the virtual disks (.COM,
// .EXE and .BAT tried in that order when no extension is given), and what it
// does is its [programs] entry in MACHINE.INI (default ok). No host program
// and no host shell is ever started: the command line only ever selects one
// of the three behaviours that MACHINE.INI names.
#include <cstring>

#include "extract/cabinet_extract.h"
#include "platform/host/vpc_internal.h"

namespace vpc::detail {
namespace {

// Where the command's standard output goes.
struct Output {
  // Only the File kind uses handle; Interpret sets kind to File once the open or create has
  // succeeded, so -1 never reaches DosWrite.
  enum Kind { Console, Null, File } kind = Console;
  int16_t handle = -1;

  void Write(const std::string& text) {
    if (kind == Null || text.empty()) return;
    if (kind == Console) {
      WriteStdout(text.data(), text.size());
      return;
    }
    std::string dos;   // text output: LF goes out as CR LF
    for (char c : text) {
      if (c == '\n') dos += '\r';
      dos += c;
    }
    uint16_t done;
    DosWrite(handle, dos.data(), static_cast<uint16_t>(dos.size()), &done);
  }
};

// Splits at blanks, tabs, CR and LF outside quotes. The quotes themselves are dropped, so "A B"C
// comes out as the one word A BC, and an unclosed quote runs to the end of the text. An empty pair
// of quotes gives no word, so no returned word is empty; Move relies on that when it looks at a
// word's first character.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      if (!word.empty()) words.push_back(word);
      word.clear();
      continue;
    }
    word += c;
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// NUL is a device in every directory and with any extension, so C:\TMP\nul.txt counts too: its
// last part is NUL.TXT. NULL does not, because only a dot may follow the three letters.
bool IsNulName(const std::string& path) {
  std::string upper = UpperAscii(path);
  size_t slash = upper.find_last_of("\\:");
  std::string last = slash == std::string::npos ? upper : upper.substr(slash + 1);
  return last == "NUL" || last.compare(0, 4, "NUL.") == 0;
}

// Returns 0 or a DOS error code. A path that names nothing can still return 0, so callers must
// look at r->exists as well.
uint16_t Resolve(const std::string& path, DosPath* dos, Resolved* r) {
  if (uint16_t e = ParseDosPath(path.c_str(), dos, false)) return e;
  return ResolvePath(*dos, r);
}

// Compares host device and inode, so two different DOS spellings of one file are still recognised
// as the same.
bool SameFile(const Resolved& a, const Resolved& b) {
  return a.exists && b.exists && a.st.st_dev == b.st.st_dev && a.st.st_ino == b.st.st_ino;
}

// ------------------------------------------------------------ CLS

int Cls() {
  Machine& m = M();
  // 80 x 25 cells of two bytes make 4000: the even byte is the character, the odd one its
  // attribute.
  for (int i = 0; i < 4000; i += 2) {
    m.video[i] = ' ';
    m.video[i + 1] = 0x07;
  }
  m.cursorRow = 0;
  m.cursorColumn = 0;
  MaybeDraw(true);
  return 0;
}

// ------------------------------------------------------------ MOVE

uint16_t CopyAcross(const std::string& from, const std::string& to) {
  // Copies the bytes first and sets the attributes last, on the closed file. Returns 0 or the DOS
  // error that stopped it; on an error during the copy the unfinished target is deleted. The
  // source is left alone: Move deletes it after a 0.
  uint8_t attributes;
  if (uint16_t e = DosGetAttributes(from.c_str(), &attributes)) return e;
  int16_t in, out;
  if (uint16_t e = DosOpen(from.c_str(), OPEN_READ, &in)) return e;
  if (uint16_t e = DosCreate(to.c_str(), ATTR_NORMAL, &out)) {
    DosClose(in);
    return e;
  }
  uint8_t buffer[4096];
  uint16_t e = 0;
  for (;;) {
    uint16_t got = 0, put = 0;
    e = DosRead(in, buffer, sizeof buffer, &got);
    // At the end of the file e is 0 and got is 0, so the loop leaves with success; a read error
    // leaves through the same line with e set.
    if (e != 0 || got == 0) break;
    e = DosWrite(out, buffer, got, &put);
    // DOS reports a full disk as a short count without an error code, so the shortfall has to be
    // turned into an error here.
    if (e == 0 && put < got) e = DOSERR_DISK_FULL;
    if (e != 0) break;
  }
  DosClose(in);
  DosClose(out);
  if (e != 0) {
    DosDelete(to.c_str());
    return e;
  }
  DosSetAttributes(to.c_str(), attributes);
  return 0;
}

// Resolves both names, settles the final target, clears an existing file out of the way, then
// renames or copies. Returns 0 or 1 and puts its messages in out, so a redirection catches them.
int Move(const std::vector<std::string>& words, Output& out) {
  std::vector<std::string> args;
  // Words that start with / are switches; they are skipped without being checked.
  for (size_t i = 1; i < words.size(); ++i)
    if (words[i][0] != '/') args.push_back(words[i]);
  if (args.size() != 2) {
    out.Write("Required parameter missing\n");
    return 1;
  }
  DosPath src, dst, target;
  Resolved s, d, t;
  auto fail = [&](uint16_t e) {
    out.Write("Cannot move " + args[0] + " - " + RtErrorText(e) + "\n");
    return 1;
  };
  if (uint16_t e = Resolve(args[0], &src, &s)) return fail(e);
  // An empty parts list is the root of a drive, which cannot be moved and has no last name to
  // carry over to the target.
  if (!s.exists || src.parts.empty()) return fail(DOSERR_FILE_NOT_FOUND);
  if (uint16_t e = Resolve(args[1], &dst, &d)) return fail(e);
  // Into an existing directory, or to the name given.
  target = dst;
  // With C:\DOS an existing directory, MOVE A.TXT C:\DOS gets the target C:\DOS\A.TXT; if C:\DOS
  // does not exist, that is itself the new name.
  if (d.exists && d.isDir) target.parts.push_back(src.parts.back());
  std::string from = DosPathText(src), to = DosPathText(target);
  if (target.parts.empty()) return fail(DOSERR_ACCESS_DENIED);
  if (uint16_t e = ResolvePath(target, &t)) return fail(e);
  // Must come before the delete below: when a file is moved onto itself, removing the "old" target
  // would destroy the source.
  if (SameFile(s, t)) return 0;
  if (t.exists) {
    // An existing file of that name is replaced.
    if (t.isDir) return fail(DOSERR_ACCESS_DENIED);
    if (uint16_t e = DosDelete(to.c_str())) return fail(e);
  }
  uint16_t e;
  // A rename works only within one drive, and it moves directories as well as files. Between
  // drives a file is copied and then deleted, and a directory is refused.
  if (src.drive == target.drive) {
    e = DosRename(from.c_str(), to.c_str());
  } else if (s.isDir) {
    e = DOSERR_ACCESS_DENIED;
  } else {
    // The read-only check comes before the copy, so that a source that may not be deleted does not
    // end up on both drives.
    uint8_t attributes = 0;
    DosGetAttributes(from.c_str(), &attributes);
    e = (attributes & ATTR_READONLY) ? static_cast<uint16_t>(DOSERR_ACCESS_DENIED)
                                       : CopyAcross(from, to);
    if (e == 0) e = DosDelete(from.c_str());
  }
  if (e != 0) return fail(e);
  out.Write(from + " => " + to + " [ok]\n");
  return 0;
}

// ------------------------------------------------------------ EXTRACT

// Writes the members through the DOS layer: a temporary file in the folder,
// renamed into place once it is complete, so that a failed extraction (a
// full disk, a damaged cabinet) never leaves a partial or empty file.
class DosWriter : public cabinet_extract::Writer {
 public:
  explicit DosWriter(const std::string& dir) : dir_(dir) {
    if (!dir_.empty() && dir_.back() == '\\') dir_.pop_back();
  }
  bool Open(const std::string& name, bool replace, std::string* error) override {
    std::string canonical;
    // A name that canonicalising changes in more than case is refused, so a member is never stored
    // under a name other than its own.
    if (!CanonicalComponent(name, false, &canonical) || canonical != UpperAscii(name)) {
      *error = "not a DOS 8.3 name";
      return false;
    }
    target_ = dir_ + "\\" + canonical;
    temp_ = dir_ + "\\~EXTRACT.$$$";
    replace_ = replace;
    // Refuses early, before any data is written; Finish looks at the target once more before it
    // renames.
    if (!replace && RtAccess(target_.c_str()) == 0) {
      *error = "the file exists (/Y replaces it)";
      return false;
    }
    // Clears a temporary file left by an earlier run. The usual result is that there is none, so
    // the error code is not looked at.
    DosDelete(temp_.c_str());
    if (uint16_t e = DosCreate(temp_.c_str(), ATTR_NORMAL, &handle_)) {
      *error = RtErrorText(e);
      return false;
    }
    return true;
  }
  bool Write(const uint8_t* data, size_t size, std::string* error) override {
    while (size > 0) {
      // A DOS write takes a 16-bit count, so larger data goes out in pieces of 0x8000: 100000
      // bytes become three writes of 32768 and one of 1696.
      uint16_t part = size > 0x8000 ? 0x8000 : static_cast<uint16_t>(size);
      uint16_t done = 0;
      uint16_t e = DosWrite(handle_, data, part, &done);
      if (e == 0 && done < part) e = DOSERR_DISK_FULL;
      if (e != 0) {
        *error = RtErrorText(e);
        return false;
      }
      data += part;
      size -= part;
    }
    return true;
  }
  // Closes the temporary file first, then removes the old target, then renames, since a DOS rename
  // does not overwrite. True means the member is in place. With keep false the temporary file is
  // dropped and the result is false, with error left untouched.
  bool Finish(bool keep, std::string* error) override {
    DosClose(handle_);
    uint16_t e = 0;
    if (keep && RtAccess(target_.c_str()) == 0)
      e = replace_ ? DosDelete(target_.c_str()) : static_cast<uint16_t>(DOSERR_FILE_EXISTS);
    if (keep && e == 0) e = DosRename(temp_.c_str(), target_.c_str());
    if (!keep || e != 0) DosDelete(temp_.c_str());
    if (e != 0) *error = RtErrorText(e);
    return keep && e == 0;
  }

 private:
  std::string dir_, target_, temp_;
  bool replace_ = false;
  int16_t handle_ = -1;
};

int Extract(const std::vector<std::string>& words, Output& out) {
  std::vector<std::string> args(words.begin() + 1, words.end());
  cabinet_extract::Command command;
  std::string error;
  if (!cabinet_extract::ParseCommand(args, &command, &error)) {
    out.Write(error);
    return 1;
  }
  DosPath cabPath, dirPath;
  Resolved cab, dir;
  // The cabinet's DOS path is resolved to a host path, which RunCommand gets directly; the
  // extracted members go back through DosWriter and so through the DOS calls.
  uint16_t e = Resolve(command.cabinet, &cabPath, &cab);
  if (e == 0 && (!cab.exists || cab.isDir)) e = DOSERR_FILE_NOT_FOUND;
  if (e != 0) {
    out.Write("Cannot read cabinet " + command.cabinet + ": " + RtErrorText(e) + "\n");
    return 1;
  }
  // Without a folder on the command line the members go to the root of the current drive:
  // currentDrive 2 gives C:\.
  std::string folder = command.dir.empty()
                           ? std::string(1, static_cast<char>('A' + M().currentDrive)) + ":\\"
                           : command.dir;
  e = Resolve(folder, &dirPath, &dir);
  if (e == 0 && !(dir.exists && dir.isDir)) e = DOSERR_PATH_NOT_FOUND;
  if (e != 0) {
    out.Write(folder + ": " + RtErrorText(e) + "\n");
    return 1;
  }
  DosWriter writer(DosPathText(dirPath));
  std::string messages;
  int status = cabinet_extract::RunCommand(command, cab.hostPath, &writer, &messages);
  out.Write(messages);
  return status;
}

// ------------------------------------------------------------ programs

int Program(const std::vector<std::string>& words, Output& out) {
  const std::string& name = words[0];
  size_t slash = name.find_last_of("\\:");
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  std::vector<std::string> candidates;
  // Looks for the dot in the last part only, so a dot in a directory name does not pass for an
  // extension.
  size_t dot = last.find('.');
  if (dot == std::string::npos) {
    for (const char* ext : {".COM", ".EXE", ".BAT"}) candidates.push_back(name + ext);
  } else {
    std::string ext = UpperAscii(last.substr(dot));
    // Any other extension leaves the candidate list empty, and the command ends as a bad command
    // name.
    if (ext == ".COM" || ext == ".EXE" || ext == ".BAT") candidates.push_back(name);
  }
  for (const std::string& candidate : candidates) {
    DosPath dos;
    Resolved r;
    uint16_t e = Resolve(candidate, &dos, &r);
    if (e == DOSERR_FAIL_ON_INT24) break;   // one critical error is enough
    if (e != 0 || !r.exists || r.isDir) continue;
    // The [programs] table is looked up by the name without path or extension, so TOOL.COM and
    // TOOL.EXE share one entry.
    std::string base = dos.parts.back().substr(0, dos.parts.back().find('.'));
    auto it = M().config.programs.find(base);
    ProgramKind kind = it == M().config.programs.end() ? ProgramKind::Ok : it->second;
    switch (kind) {
      case ProgramKind::Ok: return 0;
      case ProgramKind::Fail: return 1;
      case ProgramKind::Extract: return Extract(words, out);
    }
  }
  // COMMAND.COM reports this on standard error, which "> NUL" does not catch.
  std::string message = "Bad command or file name\n";
  WriteStderr(message.data(), message.size());
  return 1;
}

// Takes the redirection off the line, splits the rest into words, opens the output and only then
// runs the command. Returns the command's status, or 1 for a syntax error or an output file that
// cannot be made.
int Interpret(const std::string& command) {
  std::string line = command;
  Output out;
  // The search runs on the raw line before quotes are read, so a > inside quotes redirects too.
  size_t redirect = line.find('>');
  std::vector<std::string> extra;
  std::string target;
  bool append = false;
  if (redirect != std::string::npos) {
    std::string rest = line.substr(redirect + 1);
    line = line.substr(0, redirect);
    if (!rest.empty() && rest[0] == '>') {
      append = true;
      rest = rest.substr(1);
    }
    std::vector<std::string> words = Words(rest);
    if (words.empty() || rest.find('>') != std::string::npos) {
      std::string message = "Syntax error\n";
      WriteStderr(message.data(), message.size());
      return 1;
    }
    // The file name ends where DOS's delimiters begin.
    target = words[0].substr(0, words[0].find_first_of(";,=|<"));
    // Words after the file name still belong to the command: MOVE A > NUL B runs as MOVE A B.
    extra.assign(words.begin() + 1, words.end());
  }
  std::vector<std::string> words = Words(line);
  words.insert(words.end(), extra.begin(), extra.end());
  if (!words.empty()) {
    // COMMAND.COM ends the program name at ; , and = as at a blank.
    size_t cut = words[0].find_first_of(";,=");
    if (cut != std::string::npos) {
      std::string rest = words[0].substr(cut + 1);
      words[0].resize(cut);
      if (!rest.empty()) words.insert(words.begin() + 1, rest);
      // A leading delimiter leaves an empty first word: ,CLS is cut into "" and CLS, and dropping
      // the first makes CLS the command.
      if (words[0].empty()) words.erase(words.begin());
    }
  }
  if (!target.empty()) {
    if (IsNulName(target)) {
      out.kind = Output::Null;
    } else {
      // Starts nonzero so that a plain > goes straight to DosCreate; >> gets there only when the
      // file cannot be opened for writing.
      uint16_t e = 1;
      if (append) {
        e = DosOpen(target.c_str(), OPEN_WRITE, &out.handle);
        int32_t position;
        if (e == 0) DosSeek(out.handle, 0, SEEK_FROM_END, &position);
      }
      if (e != 0) e = DosCreate(target.c_str(), ATTR_NORMAL, &out.handle);
      if (e != 0) {
        std::string message = "File creation error\n";
        WriteStderr(message.data(), message.size());
        return 1;
      }
      out.kind = Output::File;
    }
  }
  int status = 0;
  // A line with only a redirection runs nothing and ends with 0, but its file has been created by
  // now.
  if (!words.empty()) {
    std::string first = UpperAscii(words[0]);
    if (first == "MOVE") status = Move(words, out);
    else if (first == "CLS") status = Cls();
    else status = Program(words, out);
  }
  if (out.kind == Output::File) DosClose(out.handle);
  return status;
}

}  // namespace

// Traces the command, runs it between EnterCommand and LeaveCommand, and traces its status. The
// trace shows the interpreter's own status even when realShell makes the caller see 0.
int16_t RunCommandLine(const std::string& command) {
  Trace("exec " + command);
  EnterCommand();
  int status = Interpret(command);
  LeaveCommand();   // ends the run here when the power went during the command
  Trace("exit " + std::to_string(status));
  // A real COMMAND.COM's /C ends with 0 whatever the command ended with.
  if (M().config.realShell) return 0;
  return static_cast<int16_t>(status);
}

}  // namespace vpc::detail
