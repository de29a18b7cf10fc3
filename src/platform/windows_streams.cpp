#include <windows.h>

#include "platform/streams.h"

namespace platform {

namespace {

HANDLE StreamHandle(Stream stream) {
  return GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

int WriteStream(Stream stream, const void* data, std::size_t n) {
  HANDLE handle = StreamHandle(stream);
  const char* at = static_cast<const char*>(data);
  while (n > 0) {
    DWORD chunk = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    DWORD written = 0;
    if (!WriteFile(handle, at, chunk, &written, nullptr)) return static_cast<int>(GetLastError());
    if (written == 0) return ERROR_DISK_FULL;  // no progress
    at += written;
    n -= written;
  }
  return 0;
}

bool IsTerminal(Stream stream) {
  DWORD mode = 0;
  return GetConsoleMode(StreamHandle(stream), &mode) != 0;
}

}  // namespace platform
