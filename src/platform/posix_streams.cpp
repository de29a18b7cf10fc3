#include <unistd.h>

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

}  // namespace platform
