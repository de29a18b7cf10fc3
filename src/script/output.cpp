#include "script/output.h"

#include "platform/streams.h"

int OutputBuffer::Flush() {
  if (failed_ == 0 && !pending_.empty()) {
    failed_ = platform::WriteStream(platform::Stream::Output, pending_.data(), pending_.size());
  }
  pending_.clear();
  return failed_;
}

void ErrorText(std::string_view text) {
  (void)platform::WriteStream(platform::Stream::Error, text.data(), text.size());
}

void ErrorLine(std::string_view message) {
  ErrorText(std::string("zandrel-script: ").append(message).append("\n"));
}

void Problem(std::string_view problem) {
  ErrorText(std::string(problem).append("\n"));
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
