// Standard output and standard error for a program that talks to a person: writes that report
// their failure, and whether a stream is a terminal. zandrel itself uses the console of
// platform.h, which ignores failures and never writes to standard error.
#pragma once

#include <cstddef>

namespace platform {

enum class Stream { Output, Error };

// Writes all n bytes, or fails with the system's error code.
int WriteStream(Stream stream, const void* data, std::size_t n);

// Whether the stream is a terminal; on Windows a console is switched to show the escapes of
// colours and of clearing a line where it can.
bool IsTerminal(Stream stream);

// Whether the terminal takes its text as UTF-8: the user's locale (LC_ALL, LC_CTYPE, LANG) on
// POSIX, the console's output code page on Windows.
bool TerminalTakesUtf8();

}  // namespace platform
