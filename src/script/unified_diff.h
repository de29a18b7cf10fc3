// A unified diff, as GNU diff writes it with three lines of context.
#pragma once

#include <string>

#include "script/file_lines.h"

struct DiffColors {
  bool on = false;
};

// The diff of before against after, headed by the two names; empty where they are equal.
std::string UnifiedDiff(const std::string& beforeName, const FileLines& before,
                        const std::string& afterName, const FileLines& after, DiffColors colors);
