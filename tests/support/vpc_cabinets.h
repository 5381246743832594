// Real Microsoft cabinet files for tests, written by the gcab tool.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Writes a cabinet at hostPath holding the members (stored name with "\" or
// "/" between folders, content). compress: MSZIP folders, else stored.
// False and *error when gcab fails.
bool WriteTestCabinet(const std::string& hostPath,
                      const std::vector<std::pair<std::string, std::string>>& members,
                      bool compress, std::string* error);

// Replaces the first occurrence of a member name in the cabinet's bytes
// with another of the same length (member names are not checksummed), to
// make names that gcab itself refuses to store, such as "..\..\X".
bool RenameCabinetMember(const std::string& hostPath, const std::string& from,
                         const std::string& to);
