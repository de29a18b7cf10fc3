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

// The length of the valid UTF-8 sequence at text[at] (a non-ASCII lead byte), or 0 where it is
// none: a lone continuation byte, a lead byte cut short, an overlong or surrogate form.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[at + i]);
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xbf)) return 0;
  }
  return length;
}

// How many bytes at text[at] to show, not send (0: none): a control byte; a C1 byte, which a
// terminal that does not read UTF-8 obeys; where it reads UTF-8, a C1 character (C2 80 to
// C2 9F) and every byte that is not part of a valid sequence, since a terminal may take a
// lone C1 byte as a control all the same.
std::size_t BytesToShow(std::string_view text, std::size_t at, bool utf8, std::size_t& valid) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  valid = 1;
  if (IsControl(c)) return 1;
  if (c < 0x80) return 0;
  if (!utf8) return c < 0xa0 ? 1 : 0;
  valid = Utf8Length(text, at);
  if (valid == 0) {
    valid = 1;
    return 1;
  }
  return c == 0xc2 && static_cast<unsigned char>(text[at + 1]) < 0xa0 ? 2 : 0;
}

// One byte as cat -v shows it.
void AppendShown(std::string& out, unsigned char c) {
  if (c >= 0x80) {
    out += "M-";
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
  for (std::size_t at = 0, valid = 1; at < text.size(); at += valid) {
    const std::size_t shown = BytesToShow(text, at, utf8, valid);
    if (shown == 0) continue;
    out.append(text.substr(plain, at - plain));
    for (std::size_t i = 0; i < shown; ++i)
      AppendShown(out, static_cast<unsigned char>(text[at + i]));
    plain = at + shown;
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
    while (last + 1 < hunks.size() &&
           hunks[last + 1].oldStart - hunks[last].oldEnd <= 2 * Context) {
      last++;
    }
    std::uint64_t oldFrom = hunks[first].oldStart - std::min(Context, hunks[first].oldStart);
    std::uint64_t oldTo = std::min<std::uint64_t>(before.Count(), hunks[last].oldEnd + Context);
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
      at = hunks[h].oldEnd;
    }
    for (; at < oldTo; ++at) writer.Line(nullptr, ' ', before.Line(at));
    first = last + 1;
  }
  return out;
}
