// The whole program run in this process over the in-memory platform.
#pragma once

#include <string>

// Runs the program from a fresh run state with answers as its standard input; returns the
// exit status it ended with. Files, faults and the current directory are set up before.
int RunInProcess(const std::string& answers);
