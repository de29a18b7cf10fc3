// The console and the process that the run lives in, as the patch run uses them.
#pragma once

#include <string_view>

#include "linefile/line_string.h"
#include "platform/platform.h"

// Writes text to standard output at once, byte for byte; failures are ignored.
void WriteConsoleText(std::string_view text);
// Writes text and CR LF.
void WriteConsoleLine(std::string_view text);

using ConsoleInput = platform::ConsoleInput;
ConsoleInput ReadConsoleByte(unsigned char& byte);

// The current directory; false when it cannot be had in 250 bytes.
bool QueryCurrentDirectory(LineString& directory);

void PrepareProcess();
[[noreturn]] void EndProcess(int status);
