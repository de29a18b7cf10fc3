#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix.h"
#include "platform/streams.h"

namespace platform {

namespace {

int Descriptor(Stream stream) {
  return stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
}

constexpr int MostLinks = 40;  // as the system's own ELOOP limit

// The text of the symbolic link at path; false where it cannot be read.
bool ReadLink(const std::string& path, std::string& text) {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t length = readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0) return false;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      text.assign(buffer.data(), static_cast<std::size_t>(length));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Where the link at path, which holds text, leads: text itself where absolute, otherwise
// taken from the link's own directory.
std::string LinkTarget(const std::string& path, const std::string& text) {
  if (!text.empty() && text[0] == '/') return text;
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? text : path.substr(0, slash + 1) + text;
}

OutputKind KindOf(const struct stat& info) {
  return S_ISREG(info.st_mode)   ? OutputKind::File
         : S_ISDIR(info.st_mode) ? OutputKind::Directory
                                 : OutputKind::Other;
}

}  // namespace

// What the name leads to is taken from stat first: a link into /proc (/dev/stdout) names a
// pipe or a terminal by a text that is no path, so such a place is opened through the link.
// Only a regular file (or nothing) is followed link by link, to the name a new file is made
// beside.
int FindOutputPlace(const char* path, OutputPlace& place) {
  place = {OutputKind::Missing, path};
  struct stat info;
  if (stat(path, &info) == 0) {
    place.kind = KindOf(info);
    if (place.kind != OutputKind::File) return 0;
  } else if (errno != ENOENT) {
    return errno;
  }
  for (int links = 0;; ++links) {
    if (lstat(place.path.c_str(), &info) != 0) {
      if (errno != ENOENT) return errno;
      place.kind = links == 0 ? OutputKind::Missing : OutputKind::Dangling;
      return 0;
    }
    if (!S_ISLNK(info.st_mode)) {
      place.kind = KindOf(info);
      return 0;
    }
    std::string text;
    if (links == MostLinks) return ELOOP;
    if (!ReadLink(place.path, text)) return errno;
    place.path = LinkTarget(place.path, text);
  }
}

int WriteDirectly(const char* path, const void* data, std::size_t n) {
  int fd = posix::OpenRetrying(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info;
  int code = fstat(fd, &info) != 0   ? errno
             : S_ISREG(info.st_mode) ? EEXIST
             : S_ISDIR(info.st_mode) ? EISDIR
                                     : 0;
  if (code == 0 && n > 0) code = posix::WriteToDescriptor(fd, static_cast<const char*>(data), n);
  if (close(fd) != 0 && code == 0 && errno != EINTR) code = errno;
  return code;
}

int WriteStream(Stream stream, const void* data, std::size_t n) {
  return posix::WriteToDescriptor(Descriptor(stream), static_cast<const char*>(data), n);
}

bool IsTerminal(Stream stream) {
  return isatty(Descriptor(stream)) == 1;
}

// Read from the locale's name, not loaded: a static binary cannot load locales, and the
// terminal's encoding is what the user's settings name, whether that locale is installed or not.
bool TerminalTakesUtf8() {
  const char* name = nullptr;
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    name = std::getenv(variable);
    if (name != nullptr && *name != '\0') break;
  }
  if (name == nullptr) return false;
  const char* codeset = std::strchr(name, '.');
  if (codeset == nullptr) return false;
  std::string lowered;
  for (const char* c = codeset + 1; *c != '\0' && *c != '@'; ++c) {
    if (*c != '-') lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  }
  return lowered == "utf8";
}

}  // namespace platform
