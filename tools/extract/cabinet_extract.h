// The EXTRACT stand-in: members of Microsoft cabinet files (MSZIP, LZX,
// Quantum and stored folders) through libmspack.
//
// EXTRACT [/Y] [/L dir] cabinet file...
//   /L dir   the folder to write into (default: the current one)
//   /Y       replace an existing file without asking (without it an existing
//            file is left alone and the member counts as failed)
//   /D       list the members instead of extracting
//   /E       every member (when no file is named)
//   /A       accepted and ignored (cabinet chains are not followed)
// A file argument names a member ignoring case, by its last path component
// (a member "SUB\FOO.TXT" is FOO.TXT) or by a pattern with * and ?. A member
// is written under its last path component only, inside the folder: nothing
// is ever written outside it. Exit status 0 when every named file was taken
// out, else 1.
//
// The library is used in-process by the virtual PC's command interpreter
// (which writes through the DOS layer) and by the host tool `extract`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cabinet_extract {

struct Member {
  std::string name;      // as stored in the cabinet, e.g. "SYSTEM\VGA.DRV"
  uint32_t size = 0;
  uint16_t attributes = 0;
};

// The members of the cabinet at a host path. False and *error when it cannot
// be read or is no cabinet.
bool ListMembers(const std::string& cabinetPath, std::vector<Member>* members,
                 std::string* error);

// Decompresses the member with exactly this stored name, handing its bytes to
// sink in order. The sink returns false to stop; the call then fails.
typedef std::function<bool(const uint8_t* data, size_t size)> Sink;
bool ExtractMember(const std::string& cabinetPath, const std::string& memberName,
                   const Sink& sink, std::string* error);

// The last path component of a member name (after the last \ or /).
std::string LastComponent(const std::string& memberName);
// Whether a member's last component is one a file may be written under: not
// empty, not "." or "..", no control characters.
bool SafeOutputName(const std::string& name);
// Whether a file argument selects a member: its last component equal to the
// argument ignoring case, or matching it as a pattern (* and ?, "*.*" all).
bool NameMatches(const std::string& spec, const std::string& memberName);

struct Command {
  std::string dir;               // "" when /L was not given
  bool overwrite = false;        // /Y
  bool list = false;             // /D
  bool all = false;              // /E
  std::string cabinet;
  std::vector<std::string> files;
};
// Parses the arguments after the program name. False and *error (a usage
// message) when they make no command.
bool ParseCommand(const std::vector<std::string>& args, Command* command,
                  std::string* error);

// What an extraction writes to: the host tool writes host files, the virtual
// PC writes through its DOS layer. Open begins a new file of that name in the
// folder (refusing to replace one unless replace is set), Write appends,
// Finish keeps it (true) or throws it away (false); each returns false with
// *error on failure.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual bool Open(const std::string& name, bool replace, std::string* error) = 0;
  virtual bool Write(const uint8_t* data, size_t size, std::string* error) = 0;
  virtual bool Finish(bool keep, std::string* error) = 0;
};

// Runs a parsed command on the cabinet at a host path, writing the members
// through writer and messages (one line each, ending in \n) to *messages.
// Returns the exit status: 0 or 1.
int RunCommand(const Command& command, const std::string& cabinetHostPath,
               Writer* writer, std::string* messages);

// The host tool: arguments after the program name, host paths. Returns the
// exit status; messages go to *messages.
int RunOnHost(const std::vector<std::string>& args, std::string* messages);

}  // namespace cabinet_extract
