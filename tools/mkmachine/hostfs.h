// Host-side file writing for machine folders: files with their DOS
// attributes in the extended attribute user.DOSATTRIB (hex text, "0x27", the
// convention of Samba and Wine), and the replacement of a folder that an
// earlier run wrote. Failures throw std::runtime_error naming the path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mkmachine {

// Writes the file (making its parent directories) and, when attributes is
// not 20h (what a file without the attribute has), sets user.DOSATTRIB.
void WriteHostFile(const std::string& path, std::string_view content,
                   uint8_t attributes = 0x20);
void SetHostAttributes(const std::string& path, uint8_t attributes);
void MakeHostDirectory(const std::string& path);
void RemoveHostFile(const std::string& path);
std::string ReadHostFile(const std::string& path);

// The marker that tells a folder written by mkmachine from any other one.
extern const char kMachineMarker[];

// Makes dir an empty machine folder. A folder that does not exist is made;
// an empty one is used; one that holds the marker of an earlier run is
// emptied. Any other non-empty folder is refused (so a mistyped DIR can
// never lose someone's files).
void PrepareMachineFolder(const std::string& dir);

}  // namespace mkmachine
