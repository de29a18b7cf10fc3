// The console, the names of the system and the process that the run lives in, as the patch
// run uses them.
#pragma once

#include <string_view>

#include "linefile/line_string.h"
#include "platform/platform.h"

// Writes text to standard output at once, byte for byte; failures are ignored.
void WriteConsoleText(platform::Session& session, std::string_view text);
// Writes text and CR LF.
void WriteConsoleLine(platform::Session& session, std::string_view text);

using ConsoleInput = platform::ConsoleInput;
ConsoleInput ReadConsoleByte(platform::Session& session, unsigned char& byte);

// The current directory; false when it cannot be had in 250 bytes.
bool QueryCurrentDirectory(platform::Session& session, LineString& directory);

// The system's separator, joined between a directory and a name and shown in texts.
char PathSeparator();
// A header name with the system's own separators.
void UseNativeSeparators(LineString& name);
// Whether a component of a header name must never be opened on this system.
bool IsReservedName(std::string_view component);

void PrepareProcess();
[[noreturn]] void EndProcess(int status);
