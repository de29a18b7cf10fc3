#include <windows.h>

#include "platform/streams.h"
#include "platform/win32.h"

namespace platform {

namespace {

HANDLE StreamHandle(Stream stream) {
  return GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

int WriteStream(Stream stream, const void* data, std::size_t n) {
  return win32::WriteToHandle(StreamHandle(stream), static_cast<const char*>(data), n);
}

bool IsTerminal(Stream stream) {
  DWORD mode = 0;
  return GetConsoleMode(StreamHandle(stream), &mode) != 0;
}

bool TerminalTakesUtf8() {
  return GetConsoleOutputCP() == CP_UTF8;
}

}  // namespace platform
