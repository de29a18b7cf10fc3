/*
 * Sends text to standard output and standard error through the platform layer. ErrorLine and
 * Problem pass their text through Visible first, while WriteOutput, ErrorText and OutputBuffer
 * hand on the bytes as they are.
 */
#include "script/output.h"

#include "platform/streams.h"
#include "script/unified_diff.h"

int OutputBuffer::Flush() {
  if (failed_ == 0 && !pending_.empty()) {
    failed_ = platform::WriteStream(platform::Stream::Output, pending_.data(), pending_.size());
  }
  // Cleared after a failure too: later text is then dropped at each flush instead of piling up in
  // memory.
  pending_.clear();
  return failed_;
}

int WriteOutput(std::string_view text) {
  return platform::WriteStream(platform::Stream::Output, text.data(), text.size());
}

void ErrorText(std::string_view text) {
  (void)platform::WriteStream(platform::Stream::Error, text.data(), text.size());
}

std::string Visible(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  AppendVisible(shown, text, TerminalTakesUtf8());
  return shown;
}

void ErrorLine(std::string_view message) {
  ErrorText("zandrel-script: " + Visible(message) + "\n");
}

void Problem(std::string_view problem) {
  ErrorText(Visible(problem) + "\n");
}

bool OutputIsTerminal() {
  return platform::IsTerminal(platform::Stream::Output);
}

bool TerminalTakesUtf8() {
  return platform::TerminalTakesUtf8();
}

bool ErrorIsTerminal() {
  return platform::IsTerminal(platform::Stream::Error);
}
