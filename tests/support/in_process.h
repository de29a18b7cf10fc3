// The whole program run in this process over the in-memory platform.
#pragma once

#include <cstdint>
#include <string>

#include "linefile/line_file.h"

// Runs the program in a fresh run with answers as its standard input and files of blockSize
// bytes a block; returns the exit status it ended with. Files, faults and the current
// directory are set up before.
int RunInProcess(const std::string& answers, std::uint32_t blockSize = BufferSize);
