#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <cstring>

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

// The user's locale is looked up apart, so that the process's own stays as it is.
bool TerminalTakesUtf8() {
  locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (user == static_cast<locale_t>(nullptr)) return false;
  const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, user), "UTF-8") == 0;
  freelocale(user);
  return utf8;
}

}  // namespace platform
