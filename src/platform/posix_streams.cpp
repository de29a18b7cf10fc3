#include <unistd.h>

#include <cctype>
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

}  // namespace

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
