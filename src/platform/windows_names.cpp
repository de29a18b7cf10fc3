// Names on Windows: the separator, the roots of paths, the names that are reserved.
#include <windows.h>

#include <cstddef>
#include <string>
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

std::string WithDirectorySeparator(std::string_view path) {
  bool driveAlone = path.size() > 2 && path[1] == ':' && !IsSeparator(path[2]) &&
                    ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (!driveAlone) return std::string(path);
  return std::string(path.substr(0, 2)) + ".\\" + std::string(path.substr(2));
}

// Two separators at the start make a network path (\\server\share) or a device path (\\?\,
// \\.\). Only an answer that begins so may lead there: an empty answer and a header name
// that starts with a separator must not reach another machine or a device.
bool JoinLeavesTheAnswer(std::string_view answer, std::string_view path) {
  auto startsWithTwoSeparators = [](std::string_view text) {
    return text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1]);
  };
  return startsWithTwoSeparators(path) && !startsWithTwoSeparators(answer);
}

// A '/' stays as written: Windows reads it as a separator too.
void UseNativeSeparators(char*, std::size_t) {}

namespace {

// Windows counts the superscript digits one to three (U+00B9, U+00B2, U+00B3) as the digits
// of COM and LPT devices. A script may have been written in another code page than the one of
// the narrow calls here, so their bytes in code page 1252 and in UTF-8 count too.
bool IsSuperscriptDigit(std::string_view text) {
  for (std::string_view digit : {"\xB9", "\xB2", "\xB3", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"}) {
    if (text == digit) return true;
  }
  if (text.empty() || text.size() > 4) return false;
  wchar_t wide[4];
  int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data(),
                              static_cast<int>(text.size()), wide, 4);
  return n == 1 && (wide[0] == 0x00B9 || wide[0] == 0x00B2 || wide[0] == 0x00B3);
}

}  // namespace

// The device names are reserved in every directory, with any extension and whatever blanks or
// dots the system strips from the end of a name.
bool IsReservedName(std::string_view component) {
  if (component.find(':') != std::string_view::npos) return true;
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (win32::EqualIgnoringAsciiCase(base, device)) return true;
  }
  if (base.size() < 4) return false;
  std::string_view stem = base.substr(0, 3);
  if (!win32::EqualIgnoringAsciiCase(stem, "COM") && !win32::EqualIgnoringAsciiCase(stem, "LPT")) {
    return false;
  }
  std::string_view digit = base.substr(3);
  if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') return true;
  return IsSuperscriptDigit(digit);
}

}  // namespace platform
