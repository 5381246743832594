// Files of the source tree that the tests read, above all the shipped
// message file rescue/data/STRINGRC.DAT.
#pragma once

#include <string>

// The path of a file of the source tree, given relative to its top: below
// $PROJECT_SOURCE_DIR as ctest sets it, else found by looking upwards from
// the working directory (a build folder inside the tree), else the relative
// path itself.
std::string SourceTreePath(const std::string& relative);

// The text of the shipped message file, as the program shows its texts
// ("" when it cannot be read).
std::string ShippedMessageFile();
