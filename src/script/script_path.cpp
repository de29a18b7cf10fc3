#include "script/script_path.h"

#include <algorithm>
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

// Where the last separator of path is; npos where it has none.
std::size_t LastSeparator(const std::string& path) {
  for (std::size_t at = path.size(); at > 0; --at) {
    if (platform::IsSeparator(path[at - 1])) return at - 1;
  }
  return std::string::npos;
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

bool NamesAFile(const std::string& scriptPath) {
  const std::size_t at = LastSeparator(scriptPath);
  const std::string name = at == std::string::npos ? scriptPath : scriptPath.substr(at + 1);
  return !name.empty() && name != "." && name != "..";
}

void EnterScriptDirectory(const std::string& typedPath, ScriptRun& script) {
  // "D:zandrel.dat" lies in the current directory of drive D:, which is entered as "D:.".
  const std::string scriptPath = platform::WithDirectorySeparator(typedPath);
  const std::size_t at = LastSeparator(scriptPath);
  const std::string name = at == std::string::npos ? scriptPath : scriptPath.substr(at + 1);
  if (at != std::string::npos) {
    // The root itself where the script lies there: "/" or "C:\".
    std::string directory = scriptPath.substr(0, std::max(at, platform::RootLength(scriptPath)));
    if (platform::ChangeDirectory(platform::System(), directory.c_str()) != 0) {
      std::string absolute = Absolute(scriptPath);
      script.scriptDir = LineString(DirectoryOf(absolute));
      script.scriptPath = LineString(absolute);
      return;
    }
  }
  script.scriptName = LineString(name);
}
