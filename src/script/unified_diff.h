// A unified diff, as GNU diff writes it with three lines of context.
#pragma once

#include <string>

#include "script/file_lines.h"

// How the diff is written: for a terminal, coloured, and with the control bytes of the names
// and lines shown as cat -v shows them, so that none moves the cursor or changes the screen;
// elsewhere as the bytes are, so that it stays a patch.
struct DiffStyle {
  bool colors = false;
  bool showControls = false;
  bool utf8 = false;  // the terminal reads UTF-8: its C1 controls are two bytes, C2 80 to C2 9F
};

// The diff of before against after, headed by the two names; empty where they are equal.
std::string UnifiedDiff(const std::string& beforeName, const FileLines& before,
                        const std::string& afterName, const FileLines& after, DiffStyle style);

// Appends text with every control byte shown as cat -v shows it: ^[ for ESC, ^? for DEL,
// M-^[ for a C1 byte (M-BM-^[ for a C1 character in UTF-8); a tab stays as it is.
void AppendVisible(std::string& out, std::string_view text, bool utf8);
