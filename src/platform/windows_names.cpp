// Names on Windows: the separator, the roots of paths, the names that are reserved.
#include <cstddef>
#include <string_view>

#include "platform/win32.h"

namespace platform {

const char Separator = '\\';

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// "C:\x", "\\server\share" or "\x" (the root of the current drive).
bool IsAbsolutePath(std::string_view path) {
  return RootLength(path) > 0;
}

std::size_t RootLength(std::string_view path) {
  if (path.size() >= 3 && path[1] == ':' && IsSeparator(path[2])) return 3;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // "\\server\share\": the server and the share belong to the root.
    std::size_t at = 2;
    for (int part = 0; part < 2 && at < path.size(); ++part) {
      while (at < path.size() && !IsSeparator(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

// A '/' stays as written: Windows reads it as a separator too.
void UseNativeSeparators(char*, std::size_t) {}

// The device names are reserved in every directory, with any extension and whatever blanks or
// dots the system strips from the end of a name.
bool IsReservedName(std::string_view component) {
  if (component.find(':') != std::string_view::npos) return true;
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (win32::EqualIgnoringAsciiCase(base, device)) return true;
  }
  if (base.size() == 4 && base[3] >= '1' && base[3] <= '9') {
    std::string_view stem = base.substr(0, 3);
    return win32::EqualIgnoringAsciiCase(stem, "COM") || win32::EqualIgnoringAsciiCase(stem, "LPT");
  }
  return false;
}

}  // namespace platform
