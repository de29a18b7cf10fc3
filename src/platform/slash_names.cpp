// Names where '/' separates: those of POSIX, and those of the tests' in-memory file system on
// every system, whose paths and texts are the same wherever the tests run.
#include <algorithm>
#include <cstddef>
#include <string_view>

#include "platform/platform.h"

namespace platform {

const char Separator = '/';

bool IsSeparator(char c) {
  return c == '/';
}

bool IsAbsolutePath(std::string_view path) {
  return !path.empty() && path[0] == '/';
}

std::size_t RootLength(std::string_view path) {
  return IsAbsolutePath(path) ? 1 : 0;
}

void UseNativeSeparators(char* name, std::size_t n) {
  std::replace(name, name + n, '\\', '/');
}

std::string WithDirectorySeparator(std::string_view path) {
  return std::string(path);
}

bool IsReservedName(std::string_view) {
  return false;
}

// "//" at the start of a path is the root, as "/" is.
bool JoinLeavesTheAnswer(std::string_view, std::string_view) {
  return false;
}

}  // namespace platform
