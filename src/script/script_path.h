// Where a script lies, named as a zandrel run from its directory names it.
#pragma once

#include <string>

// path made absolute from the current directory, without "." and with each ".." taking the
// component before it away, as the current directory of a zandrel run there names itself
// (symbolic links aside).
std::string Absolute(const std::string& path);

// The directory part of path, without the separator after it: "" where there is none.
std::string DirectoryOf(const std::string& path);
