#include "script/script_path.h"

#include <memory>
#include <vector>

#include "platform/platform.h"

namespace {

// The components of path without "." and with each ".." taking the one before it away, as
// the current directory of a zandrel run from there names itself (symbolic links aside). The
// root that path starts from stays as it is.
std::string Normalized(const std::string& path) {
  std::size_t root = platform::RootLength(path);
  std::vector<std::string> parts;
  std::size_t at = root;
  while (at <= path.size()) {
    std::size_t end = at;
    while (end < path.size() && !platform::IsSeparator(path[end])) ++end;
    std::string part = path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string normal = path.substr(0, root);
  for (const std::string& part : parts) normal = platform::JoinPath(normal, part);
  return normal.empty() ? std::string(1, platform::Separator) : normal;
}

}  // namespace

std::string Absolute(const std::string& path) {
  if (platform::IsAbsolutePath(path)) return Normalized(path);
  std::unique_ptr<char[]> buffer(new char[4096]);
  if (!platform::CurrentDirectory(platform::System(), buffer.get(), 4096)) return path;
  return Normalized(platform::JoinPath(buffer.get(), path));
}

std::string DirectoryOf(const std::string& path) {
  std::size_t at = path.rfind(platform::Separator);
  return at == std::string::npos ? "" : path.substr(0, at);
}
