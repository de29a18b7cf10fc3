/*
 * Builds unified diff text from the hunks that DiffLines finds between two files. UnifiedDiff
 * joins hunks lying close together into one block, widens it by context lines and hands each line
 * to a Writer, which appends to the caller's string. The Writer adds colour and, where the style
 * asks for it, passes names and lines through AppendVisible. Line positions are zero-based with an
 * exclusive end until Range turns them into text.
 */
#include "script/unified_diff.h"

#include <algorithm>

#include "script/line_diff.h"

namespace {

constexpr std::uint64_t Context = 3;

// GNU diff's colours for --color.
const char Bold[] = "\x1b[1m";
const char Cyan[] = "\x1b[36m";
const char Red[] = "\x1b[31m";
const char Green[] = "\x1b[32m";
const char Reset[] = "\x1b[m";

// "start,count" as GNU diff writes a range: the count left out where it is 1; an empty range
// named by the line before it.
std::string Range(std::uint64_t from, std::uint64_t to) {
  std::uint64_t count = to - from;
  if (count == 1) return std::to_string(from + 1);
  if (count == 0) return std::to_string(from) + ",0";
  return std::to_string(from + 1) + "," + std::to_string(count);
}

bool IsControl(unsigned char c) {
  return (c < 0x20 && c != '\t') || c == 0x7f;
}

// Whether a byte (or, in UTF-8, the two bytes) at text[at] must be shown, not sent.
bool MustShow(std::string_view text, std::size_t at, bool utf8) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (IsControl(c)) return true;
  if (!utf8) return c >= 0x80 && c < 0xa0;
  return c == 0xc2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[at + 1]) < 0xa0;
}

// One byte as cat -v shows it.
void AppendShown(std::string& out, unsigned char c) {
  if (c >= 0x80) {
    out += "M-";
    // The low seven bits go through the tests below, so 0x9b becomes M-^[ and 0xc2 becomes M-B.
    c = static_cast<unsigned char>(c - 0x80);
  }
  if (c == 0x7f) {
    out += "^?";
  } else if (c < 0x20) {
    out += '^';
    out += static_cast<char>(c + 0x40);
  } else {
    out += static_cast<char>(c);
  }
}

class Writer {
 public:
  Writer(std::string& out, DiffStyle style) : out_(out), style_(style) {}
  void Line(const char* color, char mark, std::string_view text) {
    if (style_.colors && color) out_ += color;
    out_ += mark;
    Text(text);
    if (style_.colors && color) out_ += Reset;
    out_ += '\n';
  }
  // Only text is made visible; mark goes out as it is, so names must come in as text.
  void Header(const char* color, std::string_view mark, std::string_view text) {
    if (style_.colors) out_ += color;
    out_ += mark;
    Text(text);
    if (style_.colors) out_ += Reset;
    out_ += '\n';
  }

 private:
  void Text(std::string_view text) {
    if (style_.showControls) {
      AppendVisible(out_, text, style_.utf8);
    } else {
      out_ += text;
    }
  }

  std::string& out_;
  DiffStyle style_;
};

}  // namespace

void AppendVisible(std::string& out, std::string_view text, bool utf8) {
  std::size_t plain = 0;  // the start of the bytes not yet appended, none of them shown
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (!MustShow(text, at, utf8)) continue;
    out.append(text.substr(plain, at - plain));
    // In UTF-8, MustShow accepts 0xc2 only with a byte after it, so the ++at below stays inside
    // text.
    const bool pair = utf8 && static_cast<unsigned char>(text[at]) == 0xc2;
    AppendShown(out, static_cast<unsigned char>(text[at]));
    if (pair) AppendShown(out, static_cast<unsigned char>(text[++at]));
    plain = at + 1;
  }
  out.append(text.substr(plain));
}

std::string UnifiedDiff(const std::string& beforeName, const FileLines& before,
                        const std::string& afterName, const FileLines& after, DiffStyle style) {
  std::vector<Hunk> hunks = DiffLines(NumberLines(before, after));
  std::string out;
  if (hunks.empty()) return out;
  Writer writer(out, style);
  writer.Header(Bold, "--- ", beforeName);
  writer.Header(Bold, "+++ ", afterName);
  for (std::size_t first = 0; first < hunks.size();) {
    std::size_t last = first;
    // With six unchanged lines between two hunks their contexts touch, so they share a block; a
    // seventh would be left out, which needs a new header.
    while (last + 1 < hunks.size() &&
           hunks[last + 1].oldStart - hunks[last].oldEnd <= 2 * Context) {
      last++;
    }
    std::uint64_t oldFrom = hunks[first].oldStart - std::min(Context, hunks[first].oldStart);
    std::uint64_t oldTo = std::min<std::uint64_t>(before.Count(), hunks[last].oldEnd + Context);
    // Context is equally long on both sides: with oldStart 10 and newStart 12, oldFrom is 7 and
    // newFrom 9.
    std::uint64_t newFrom = hunks[first].newStart - (hunks[first].oldStart - oldFrom);
    std::uint64_t newTo = hunks[last].newEnd + (oldTo - hunks[last].oldEnd);
    writer.Header(Cyan, "@@ -" + Range(oldFrom, oldTo) + " +" + Range(newFrom, newTo) + " @@", "");
    std::uint64_t at = oldFrom;
    for (std::size_t h = first; h <= last; ++h) {
      for (; at < hunks[h].oldStart; ++at) writer.Line(nullptr, ' ', before.Line(at));
      for (std::uint64_t i = hunks[h].oldStart; i < hunks[h].oldEnd; ++i) {
        writer.Line(Red, '-', before.Line(i));
      }
      for (std::uint64_t i = hunks[h].newStart; i < hunks[h].newEnd; ++i) {
        writer.Line(Green, '+', after.Line(i));
      }
      // Steps over the removed lines, so that the next context starts after them.
      at = hunks[h].oldEnd;
    }
    for (; at < oldTo; ++at) writer.Line(nullptr, ' ', before.Line(at));
    first = last + 1;
  }
  return out;
}
