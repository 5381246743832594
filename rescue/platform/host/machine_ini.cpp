// MACHINE.INI: the description of one virtual PC. Every line is checked; the
// first bad one ends the boot with a message naming the file and the line.
//
// Syntax: [section] lines, key=value lines, blank lines. A ';' at the start
// of a line or after a blank starts a comment (so a key script can still
// hold ';' inside a token such as {;}).
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/host/vpc_internal.h"

namespace vpc::detail {
namespace {

namespace fs = std::filesystem;

// The file is read in binary and getline cuts only at LF, so a CR LF line still carries its CR; it
// is stripped here with the blanks. A string of nothing but blanks gives an empty one, because b
// runs up to e and the second loop then stops at once.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
    --e;
  return s.substr(b, e - b);
}

// Cuts at the first ';' that opens the line or follows a blank or tab. From "script={;} ; note"
// the first ';' follows '{' and stays, the second follows a blank, so "script={;} " is left for
// Trim to finish.
std::string StripComment(const std::string& line) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ';' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t'))
      return line.substr(0, i);
  }
  return line;
}

// Takes plain decimal digits only: a sign, a blank or an empty text fails. *value is written only
// on success, so a caller's default survives a bad number.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // Tests before multiplying, and for the worst digit, 9, so that v * 10 + digit can never wrap
    // round and slip under max as a small number.
    if (v > (UINT64_MAX - 9) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > max) return false;
  *value = v;
  return true;
}

// Gives 0 for A up to 25 for Z, the index into the drive table. "c", "C" and "C:" all give 2; the
// form with a colon calls itself once with the letter alone.
bool DriveLetter(const std::string& text, uint8_t* drive) {
  if (text.size() == 2 && text[1] == ':') return DriveLetter(text.substr(0, 1), drive);
  if (text.size() != 1) return false;
  char c = text[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return false;
  *drive = static_cast<uint8_t>(c - 'A');
  return true;
}

// stat follows symbolic links, so a link to a folder counts as a folder. A path that cannot be
// examined counts as none.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A DOS path with its drive letter: "C:\DIR". Upper case, no trailing "\".
bool AbsoluteDosPath(const std::string& text, std::string* out) {
  // These tests fix the shape the callers rely on: an upper-case letter at [0] and the path proper
  // from [3]. "c:\dir\" becomes "C:\DIR", while "C:\" keeps its backslash because the trimming
  // stops at three characters.
  if (text.size() < 3 || text[1] != ':' || text[2] != '\\') return false;
  uint8_t drive;
  if (!DriveLetter(text.substr(0, 1), &drive)) return false;
  std::string upper = UpperAscii(text);
  while (upper.size() > 3 && upper.back() == '\\') upper.pop_back();
  *out = upper;
  return true;
}

// Carries the place in the file and the caller's error string through the parsing functions. Fail
// always returns false, so a function can report and give up in one return statement. The error
// pointer is borrowed and must be set before the first Fail.
struct Parser {
  std::string file;
  int line = 0;
  std::string* error;

  bool Fail(const std::string& message) {
    std::ostringstream s;
    s << file << ":" << line << ": " << message;
    *error = s.str();
    return false;
  }
};

// The value is "folder[,flag[=argument]]...", as in "disk,free=5000,label=work". Flags may come in
// any order after the folder. *drive may be partly filled when this returns false, so the caller
// stores it only on success.
bool ParseDriveFlags(Parser& p, const std::string& machineDir, char letter,
                     const std::string& value, DriveConfig* drive) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(value);
  while (std::getline(in, field, ',')) fields.push_back(Trim(field));
  // An empty value yields no field at all from getline; the empty one added here keeps fields[0]
  // valid and lets the check for a missing folder below give the message.
  if (fields.empty()) fields.push_back("");
  drive->folder = fields[0];
  for (size_t i = 1; i < fields.size(); ++i) {
    const std::string& f = fields[i];
    std::string name = f, arg;
    bool hasArg = false;
    size_t eq = f.find('=');
    if (eq != std::string::npos) {
      name = Trim(f.substr(0, eq));
      arg = Trim(f.substr(eq + 1));
      hasArg = true;
    }
    name = UpperAscii(name);
    std::string where = std::string("drive ") + letter + ": ";
    // The flags that take no argument match only without '='. "readonly=1" therefore falls through
    // to the unknown flag message instead of having its argument ignored.
    if (name == "CDROM" && !hasArg) {
      drive->cdrom = true;
    } else if (name == "NOTREADY" && !hasArg) {
      drive->notready = true;
    } else if (name == "READONLY" && !hasArg) {
      drive->readonly = true;
    } else if (name == "CRITICAL" && !hasArg) {
      drive->critical = true;
    } else if (name == "NETWORK") {
      drive->network = true;
      // The share name for a bare "network" flag; an argument replaces it below once it has been
      // checked.
      drive->networkRoot = "\\\\SERVER\\SHARE";
      if (hasArg) {
        std::string root = UpperAscii(arg);
        while (!root.empty() && root.back() == '\\') root.pop_back();
        // The shortest root that fits is "\\A\B", five characters. Trailing backslashes are gone
        // by now, so "\\SERVER\" has no separator left after position 2 and is refused for want of
        // a share.
        if (root.size() < 5 || root.compare(0, 2, "\\\\") != 0 ||
            root.find('\\', 2) == std::string::npos)
          return p.Fail(where + "network= wants \\\\SERVER\\SHARE, not \"" +
                        arg + "\"");
        drive->networkRoot = root;
      }
    } else if (name == "SUBST" && hasArg) {
      if (!AbsoluteDosPath(arg, &drive->subst))
        return p.Fail(where + "subst= wants a DOS path such as C:\\DIR, not \"" +
                      arg + "\"");
    } else if (name == "FREE" && hasArg) {
      if (!ParseNumber(arg, UINT64_MAX, &drive->freeBytes))
        return p.Fail(where + "free= wants a number of bytes, not \"" + arg +
                      "\"");
      // Kept apart from freeBytes so that free=0, a full disk, differs from a drive with no free=
      // at all. CheckMachine works out clusters only for drives with this set.
      drive->limited = true;
    } else if (name == "CLUSTER" && hasArg) {
      uint64_t n = 0;
      // n & (n - 1) clears the lowest set bit, so only a power of two leaves 0: 4096 & 4095 is 0,
      // but 3000 & 2999 is 2992. As 0 is refused too, CheckMachine can take a cluster of 0 to mean
      // that none was given.
      if (!ParseNumber(arg, 65536, &n) || n < 512 || (n & (n - 1)) != 0)
        return p.Fail(where + "cluster= wants a power of two from 512 to 65536 bytes, not \"" +
                      arg + "\"");
      drive->cluster = static_cast<uint32_t>(n);
    } else if (name == "LABEL" && hasArg) {
      std::string label = UpperAscii(arg);
      if (label.empty() || label.size() > 11)
        return p.Fail(where + "label= wants 1 to 11 characters");
      // The control character test must come first: strchr also finds the terminating zero of its
      // list. Through unsigned char, bytes from 0x80 up are not mistaken for negative values and
      // are let through.
      for (char c : label)
        if (static_cast<unsigned char>(c) < 0x20 || strchr("*?./\\:;,=+<>|[]\"", c))
          return p.Fail(where + "label= holds a character DOS does not allow");
      drive->label = label;
    } else {
      return p.Fail(where + "unknown flag \"" + f + "\"");
    }
  }
  // Only a drive with subst= may leave out its folder. Its hostRoot stays empty here because the
  // drive it points to may stand on a later line; CheckMachine fills it in.
  if (drive->folder.empty()) {
    if (drive->subst.empty())
      return p.Fail(std::string("drive ") + letter + ": no host folder given");
    return true;  // the folder of the substituted path, found after parsing
  }
  // A folder that starts with '/' is taken as it is, any other is relative to the machine folder
  // and not to the directory the process was started in.
  std::string host = drive->folder[0] == '/' ? drive->folder
                                             : machineDir + "/" + drive->folder;
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  if (!IsDirectory(host))
    return p.Fail(std::string("drive ") + letter + ": folder \"" + drive->folder +
                  "\" does not exist");
  drive->hostRoot = host;
  return true;
}

// Expects the key in upper case and the value trimmed, as ParseMachineIni passes them. Numbers are
// checked against their range before they are narrowed to the field's type.
bool ParseMachineKey(Parser& p, const std::string& key, const std::string& value,
                     MachineConfig* c, uint8_t* currentGiven) {
  uint64_t n = 0;
  if (key == "PROGRAM") {
    std::string path;
    // AbsoluteDosPath leaves a bare root at three characters, so the length test refuses "A:\",
    // which names no program.
    if (!AbsoluteDosPath(value, &path) || path.size() < 4)
      return p.Fail("program= wants the DOS path of the program, such as A:\\RESCUE.EXE");
    c->program = path;
  } else if (key == "CURRENT") {
    if (!DriveLetter(value, &c->current))
      return p.Fail("current= wants a drive letter, not \"" + value + "\"");
    *currentGiven = 1;
  } else if (key == "LASTDRIVE") {
    uint8_t d;
    if (!DriveLetter(value, &d))
      return p.Fail("lastdrive= wants a drive letter, not \"" + value + "\"");
    // Stored as a count, not an index: "E" gives 4 from DriveLetter and 5 here, so drives 0 to 4
    // stay in reach and CheckMachine drops those from index 5 on.
    c->lastdrive = static_cast<uint8_t>(d + 1);
  } else if (key == "WINDOWS") {
    if (!ParseNumber(value, 255, &n))
      return p.Fail("windows= wants a number 0-255, not \"" + value + "\"");
    c->windows = static_cast<uint8_t>(n);
  } else if (key == "XMS") {
    if (value != "0" && value != "1")
      return p.Fail("xms= wants 0 or 1, not \"" + value + "\"");
    c->xms = value == "1";
  } else if (key == "VIDEO") {
    if (!ParseNumber(value, 255, &n) || (n != 2 && n != 3 && n != 7))
      return p.Fail("video= wants a text mode of 80 x 25: 2, 3 or 7, not \"" +
                    value + "\"");
    c->video = static_cast<uint8_t>(n);
  } else if (key == "REALSHELL") {
    if (value != "0" && value != "1")
      return p.Fail("realshell= wants 0 or 1, not \"" + value + "\"");
    c->realShell = value == "1";
  } else if (key == "HEAP") {
    // A limit of 0 is allowed and means no limit, since FarAlloc compares against heapLimit only
    // when it is not 0.
    if (!ParseNumber(value, UINT32_MAX, &n))
      return p.Fail("heap= wants a number of bytes, not \"" + value + "\"");
    c->heapLimit = static_cast<uint32_t>(n);
  } else {
    return p.Fail("unknown key \"" + key + "\" in [machine]");
  }
  return true;
}

// The name must come back from CanonicalComponent unchanged, so what becomes a key of the programs
// map is already in the form that function produces.
bool ProgramName(const std::string& name) {
  if (name.empty() || name.size() > 8) return false;
  std::string canonical;
  return CanonicalComponent(name, false, &canonical) && canonical == name;
}

// Bytes of the files below a host folder.
uint64_t BytesInUse(const std::string& root) {
  uint64_t total = 0;
  std::error_code ec;
  // The error_code forms keep the walk from throwing. An error on the walk itself ends it with the
  // total so far, and a root that cannot be opened gives 0; a single file whose size cannot be
  // read is just left out.
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) {
      uint64_t size = it->file_size(sizeError);
      if (!sizeError) total += size;
    }
  }
  return total;
}

// The cluster of a FAT file system holding the drive's files and its free
// space: a 1.44 MB diskette's 512 bytes on A: and B:, else what FORMAT
// gives a FAT16 partition of that size (2 KB up to 128 MB, doubling with
// each doubling of the size, 32 KB at most).
uint32_t DefaultCluster(int letter, const DriveConfig& drive) {
  if (letter < 2) return 512;
  uint64_t size = BytesInUse(drive.hostRoot) + drive.freeBytes;
  uint32_t cluster = 2048;
  // For 300 MB the limit goes 128, 256, 512 MB while the cluster goes 2048, 4096, 8192, and the
  // loop stops there. Exactly 128 MB stays at 2048, as the test is for more than the limit.
  for (uint64_t limit = 128ull << 20; size > limit && cluster < 32768; limit *= 2) cluster *= 2;
  return cluster;
}

// After all lines: the drives named by other settings must exist.
bool CheckMachine(Parser& p, MachineConfig* c) {
  // The faults found from here on belong to no single line, so the messages carry the file name
  // only. The order of the steps matters: substituted folders are settled while all drives are
  // still mounted, then the drives beyond LASTDRIVE go, and only then are the program's and the
  // current drive checked.
  p.line = 0;
  auto fail = [&](const std::string& m) {
    *p.error = p.file + ": " + m;
    return false;
  };
  if (c->program.empty()) return fail("[machine] program= is missing");
  for (int d = 0; d < 26; ++d) {
    DriveConfig& drive = c->drives[d];
    if (!drive.mounted) continue;
    if (!drive.subst.empty()) {
      uint8_t target = static_cast<uint8_t>(drive.subst[0] - 'A');
      // Drives are settled in letter order, so a drive without a folder can serve as target only
      // for later letters. E: on D: works when D: itself was filled in from C:, but D: on a
      // folderless E: finds an empty hostRoot and fails. A drive cannot stand for itself.
      if (target == d || !c->drives[target].mounted ||
          c->drives[target].hostRoot.empty())
        return fail(std::string("drive ") + char('A' + d) + ": subst=" +
                    drive.subst + " names no mounted drive");
      if (drive.hostRoot.empty()) {
        // The drive shows the folder that the substituted path stands for.
        std::string host = c->drives[target].hostRoot;
        // Skips the "C:\" in front. For a bare root nothing is left, the loop does not run, and
        // the drive shares its target's host folder.
        std::string rest = drive.subst.substr(3);
        size_t start = 0;
        while (start < rest.size()) {
          size_t end = rest.find('\\', start);
          if (end == std::string::npos) end = rest.size();
          struct stat st;
          // Looks up one component at a time, since the host's spelling may differ from the
          // upper-case DOS name. st is read only when a name came back.
          std::string name =
              FindHostName(host, rest.substr(start, end - start), &st);
          if (name.empty() || !S_ISDIR(st.st_mode))
            return fail(std::string("drive ") + char('A' + d) + ": subst=" +
                        drive.subst + " is not a folder");
          host += "/" + name;
          start = end + 1;
        }
        drive.hostRoot = host;
      }
    }
  }
  // A drive beyond LASTDRIVE has no drive letter DOS can reach.
  for (int d = c->lastdrive; d < 26; ++d) c->drives[d].mounted = false;
  for (int d = 0; d < 26; ++d) {
    DriveConfig& drive = c->drives[d];
    if (!drive.mounted || !drive.limited) continue;
    // A cluster= from the file wins; the default may have to walk the whole host folder, so it is
    // worked out only when needed.
    if (drive.cluster == 0) drive.cluster = DefaultCluster(d, drive);
    // Rounds down to whole clusters: free=5000 with clusters of 2048 gives 2, which is 4096 bytes.
    drive.freeClusters = drive.freeBytes / drive.cluster;
  }
  uint8_t pd = static_cast<uint8_t>(c->program[0] - 'A');
  if (!c->drives[pd].mounted)
    return fail(std::string("program=") + c->program + ": drive " +
                char('A' + pd) + ": is not in [drives]");
  if (!c->drives[c->current].mounted)
    return fail(std::string("current=") + char('A' + c->current) +
                ": that drive is not in [drives]");
  return true;
}

}  // namespace

// Fills *c while reading, so after a false return it may be half done and must be dropped, as
// Session::Boot does. Success needs every line to pass and then CheckMachine, which sees the
// settings together.
bool ParseMachineIni(const std::string& machineDir, MachineConfig* c,
                     std::string* error) {
  Parser p;
  p.file = machineDir + "/MACHINE.INI";
  p.error = error;
  std::ifstream in(p.file, std::ios::binary);
  if (!in) {
    *error = p.file + ": cannot be read: " + std::strerror(errno);
    return false;
  }
  c->iniPath = p.file;
  std::string section;
  // Sections are entered as "[MACHINE" and keys as "MACHINE/XMS"; the bracket keeps the two kinds
  // apart in one map.
  std::map<std::string, int> seen;  // section/key -> line
  uint8_t currentGiven = 0;
  std::string raw;
  while (std::getline(in, raw)) {
    ++p.line;
    std::string line = Trim(StripComment(raw));
    if (line.empty()) continue;
    if (line[0] == '[') {
      if (line.back() != ']') return p.Fail("a section line must end with ]");
      section = UpperAscii(Trim(line.substr(1, line.size() - 2)));
      if (section != "MACHINE" && section != "DRIVES" && section != "PROGRAMS" &&
          section != "KEYS")
        return p.Fail("unknown section [" + line.substr(1, line.size() - 2) + "]");
      if (seen.count("[" + section)) return p.Fail("section [" + section + "] given twice");
      seen["[" + section] = p.line;
      continue;
    }
    // Splits at the first '=' only, so "c=disk,free=0" gives the key "c" and leaves "free=0" in
    // the value for ParseDriveFlags.
    size_t eq = line.find('=');
    if (eq == std::string::npos) return p.Fail("expected key=value, got \"" + line + "\"");
    if (section.empty()) return p.Fail("key=value before any [section]");
    std::string key = UpperAscii(Trim(line.substr(0, eq)));
    std::string value = Trim(line.substr(eq + 1));
    if (key.empty()) return p.Fail("a line with no key");
    std::string id = section + "/" + key;
    if (seen.count(id))
      return p.Fail("\"" + key + "\" given twice in [" + section + "] (first on line " +
                    std::to_string(seen[id]) + ")");
    seen[id] = p.line;

    if (section == "MACHINE") {
      if (!ParseMachineKey(p, key, value, c, &currentGiven)) return false;
    } else if (section == "DRIVES") {
      uint8_t d;
      if (!DriveLetter(key, &d)) return p.Fail("\"" + key + "\" is not a drive letter");
      // A fresh description for each line, marked mounted and copied into the table only after all
      // its flags have passed.
      DriveConfig drive;
      if (!ParseDriveFlags(p, machineDir, static_cast<char>('A' + d), value, &drive))
        return false;
      drive.mounted = true;
      c->drives[d] = drive;
    } else if (section == "PROGRAMS") {
      if (!ProgramName(key))
        return p.Fail("\"" + key + "\" is not the base name of a DOS program");
      std::string kind = UpperAscii(value);
      if (kind == "OK") c->programs[key] = ProgramKind::Ok;
      else if (kind == "FAIL") c->programs[key] = ProgramKind::Fail;
      else if (kind == "EXTRACT") c->programs[key] = ProgramKind::Extract;
      else return p.Fail(key + "=" + value + ": a program is extract, ok or fail");
    } else if (section == "KEYS") {
      if (key != "SCRIPT") return p.Fail("unknown key \"" + key + "\" in [keys]");
      std::vector<KeyToken> tokens;
      std::string why;
      // Parsed here only so that a bad script is reported with its line; the tokens are thrown
      // away. The text is kept, and Session::Boot parses it again unless keys from the command
      // line replace it.
      if (!ParseKeyScript(value, &tokens, &why)) return p.Fail("script=: " + why);
      c->hasScript = true;
      c->script = value;
    }
  }
  return CheckMachine(p, c);
}

}  // namespace vpc::detail
