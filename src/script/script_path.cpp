#include "script/script_path.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/platform.h"

namespace {

// The components of an absolute path without "." and with each ".." taking the one before it
// away, as the current directory of a zandrel run from there names itself (symbolic links
// aside).
std::string Normalized(const std::string& path) {
  const char separator = platform::Separator;
  std::vector<std::string> parts;
  // A path that does not begin with the separator begins with a drive ("C:"), kept as it is.
  std::size_t at = 0;
  std::string drive;
  if (!path.empty() && path[0] != separator) {
    at = std::min(path.find(separator), path.size());
    drive = path.substr(0, at);
    at++;
  }
  while (at <= path.size()) {
    std::size_t end = path.find(separator, at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string normal = drive;
  for (const std::string& part : parts) normal += separator + part;
  return normal.empty() ? std::string(1, separator) : normal;
}

}  // namespace

std::string Absolute(const std::string& path) {
  if (platform::IsAbsolutePath(path)) return Normalized(path);
  std::unique_ptr<char[]> buffer(new char[4096]);
  if (!platform::CurrentDirectory(platform::System(), buffer.get(), 4096)) return path;
  return Normalized(std::string(buffer.get()) + platform::Separator + path);
}

std::string DirectoryOf(const std::string& path) {
  std::size_t at = path.rfind(platform::Separator);
  return at == std::string::npos ? "" : path.substr(0, at);
}
