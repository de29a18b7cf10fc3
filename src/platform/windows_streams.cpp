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

// A console shows the escapes of colours and of clearing a line, rather than printing them,
// only in its terminal mode (Windows 10 and later), which a program has to ask for. Where it
// cannot be had the stream is a terminal all the same.
bool IsTerminal(Stream stream) {
  HANDLE handle = StreamHandle(stream);
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode) == 0) return false;
  if (!(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
  return true;
}

bool TerminalTakesUtf8() {
  return GetConsoleOutputCP() == CP_UTF8;
}

}  // namespace platform
