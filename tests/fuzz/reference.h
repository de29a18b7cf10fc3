// Small reference models for the fuzz targets, written apart from the code they check: how a
// text file splits into lines, and how standard input splits into answers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace reference {

constexpr char CR = 13;
constexpr char LF = 10;
constexpr char EndOfFile = 26;
constexpr std::size_t MaxLine = 255;

// The lines that reading a file line by line delivers: a line ends at CR LF, a lone CR or a
// lone LF; at most 255 bytes of a line are delivered and the rest is skipped; a 26 ends the
// text of its line and, when it is met where a line begins, the data.
inline std::vector<std::string> SplitLines(std::string_view data) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  bool ended = false;  // a 26 met where a line begins
  while (!ended && at < data.size()) {
    std::string text;
    bool cut = false;  // the text ended at a 26
    while (at < data.size()) {
      char c = data[at];
      if (c == EndOfFile) {
        ++at;
        cut = true;
        break;
      }
      if (c == CR || c == LF) break;
      text += c;
      ++at;
      if (text.size() == MaxLine) break;
    }
    // A 26 with nothing before it is delivered as a line of its own.
    lines.push_back(cut && text.empty() ? std::string(1, EndOfFile) : text);
    // Skip the rest of the line and one line end: CR LF, CR or LF.
    bool cr = false;
    bool lf = false;
    while (at < data.size()) {
      char c = data[at];
      if (c == EndOfFile) {
        ended = true;
        break;
      }
      if (c == LF) {
        if (lf) break;
        lf = true;
      } else if (c == CR) {
        if (cr || lf) break;
        cr = true;
      } else if (cr || lf) {
        break;
      }
      ++at;
    }
  }
  return lines;
}

// The two answers that standard input holding these bytes gives: an answer ends at LF, at CR
// (an LF right after it belongs to the same line end) or at the end of the input; a 26 cuts
// it and the rest of its line is dropped; at most 255 bytes are kept.
inline std::vector<std::string> SplitAnswers(std::string_view input, std::size_t count = 2) {
  std::vector<std::string> answers;
  std::size_t at = 0;
  auto lineEnd = [&](char c) {
    if (c == CR && at < input.size() && input[at] == LF) ++at;
  };
  while (answers.size() < count) {
    std::string text;
    while (at < input.size()) {
      char c = input[at++];
      if (c == LF || c == CR) {
        lineEnd(c);
        break;
      }
      if (c == EndOfFile) {
        while (at < input.size()) {
          char d = input[at++];
          if (d == LF || d == CR) {
            lineEnd(d);
            break;
          }
        }
        break;
      }
      if (text.size() < MaxLine) text += c;
    }
    answers.push_back(text);
  }
  return answers;
}

}  // namespace reference
