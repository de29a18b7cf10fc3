// Standard output and standard error of zandrel-script.
#pragma once

#include <string>
#include <string_view>

// Collects what goes to standard output and writes it in large pieces; the first failed
// write is kept, and nothing more is written after it.
class OutputBuffer {
 public:
  ~OutputBuffer() { Flush(); }
  void Add(std::string_view text) {
    pending_ += text;
    if (pending_.size() >= 1 << 20) Flush();
  }
  // 0 or the error code of the first failed write.
  int Flush();

 private:
  std::string pending_;
  int failed_ = 0;
};

// Writes text to standard output at once: 0 or the error code.
int WriteOutput(std::string_view text);

// text with every byte that a terminal would obey shown as cat -v shows it, as check's diff
// shows it on a terminal: "^[" for ESC, "^M" for CR, "^?" for DEL, and a C1 control as the
// locale reads it ("M-^[" for the byte 0x9B, "M-BM-^[" for its two bytes in UTF-8).
std::string Visible(std::string_view text);

// One line on standard error: "zandrel-script: " + message, unless it is a "path:line: ..."
// problem, which stands alone; either shown Visible, so that a name cannot move the cursor.
void ErrorLine(std::string_view message);
void Problem(std::string_view problem);

bool OutputIsTerminal();
// Whether the terminal takes UTF-8 (the user's locale, or the console's code page).
bool TerminalTakesUtf8();
bool ErrorIsTerminal();
// Text written to standard error as it is, for a progress line.
void ErrorText(std::string_view text);
