// Standard output and standard error for a program that talks to a person: writes that report
// their failure, and whether a stream is a terminal. zandrel itself uses the console of
// platform.h, which ignores failures and never writes to standard error.
#pragma once

#include <cstddef>
#include <string>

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

// What a path named for a program's output leads to, every symbolic link on the way followed.
enum class OutputKind {
  Missing,  // nothing there yet: a new file is created at path
  File,     // a regular file at path (the final target where the name was a link)
  Directory,
  Dangling,  // a symbolic link that leads to nothing
  Other,     // a device, a FIFO, a terminal, a pipe: written as it is, never replaced
};
struct OutputPlace {
  OutputKind kind = OutputKind::Missing;
  std::string path;  // the place to write: a link's final target, or the name as given
};
int FindOutputPlace(const char* path, OutputPlace& place);

// Opens what path names (a device, a FIFO, a terminal) for writing as it is, without
// creating, truncating or replacing anything, and writes all n bytes to it. Refuses a
// regular file or a directory found there.
int WriteDirectly(const char* path, const void* data, std::size_t n);

}  // namespace platform
