#include "script/output.h"

#include <algorithm>

#include "platform/streams.h"

int OutputBuffer::Flush() {
  if (failed_ == 0 && !pending_.empty()) {
    failed_ = platform::WriteStream(platform::Stream::Output, pending_.data(), pending_.size());
  }
  pending_.clear();
  return failed_;
}

int WriteOutput(std::string_view text) {
  return platform::WriteStream(platform::Stream::Output, text.data(), text.size());
}

void ErrorText(std::string_view text) {
  (void)platform::WriteStream(platform::Stream::Error, text.data(), text.size());
}

namespace {

void AppendControl(std::string& shown, unsigned char c) {
  shown += '^';
  shown += c == 0x7F ? '?' : static_cast<char>(c + '@');
}

// The length of the UTF-8 sequence that starts at text[at]; 0 where none does.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  auto c = static_cast<unsigned char>(text[at]);
  std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (length == 0 || c > 0xF4 || at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::string Visible(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = Utf8Length(text, i);
    if (c < 0x20 || c == 0x7F) {
      AppendControl(shown, c);
    } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      shown += "M-";  // a C1 control in UTF-8
      AppendControl(shown, static_cast<unsigned char>(text[i + 1] - 0x80));
    } else if (length == 0 && c >= 0x80 && c <= 0x9F) {
      shown += "M-";  // a C1 control in a single-byte encoding
      AppendControl(shown, static_cast<unsigned char>(c - 0x80));
    } else {
      shown.append(text.substr(i, std::max<std::size_t>(length, 1)));
    }
    i += std::max<std::size_t>(length, 1);
  }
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

bool ErrorIsTerminal() {
  return platform::IsTerminal(platform::Stream::Error);
}
