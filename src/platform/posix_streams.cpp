#include <unistd.h>

#include <cerrno>

#include "platform/streams.h"

namespace platform {

namespace {

int Descriptor(Stream stream) {
  return stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

int WriteStream(Stream stream, const void* data, std::size_t n) {
  const char* at = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t written = write(Descriptor(stream), at, n);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (written == 0) return ENOSPC;  // no progress: the device is full
    at += written;
    n -= static_cast<std::size_t>(written);
  }
  return 0;
}

bool IsTerminal(Stream stream) {
  return isatty(Descriptor(stream)) == 1;
}

}  // namespace platform
