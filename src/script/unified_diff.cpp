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

class Writer {
 public:
  Writer(std::string& out, DiffColors colors) : out_(out), colors_(colors) {}
  void Line(const char* color, char mark, std::string_view text) {
    if (colors_.on && color) out_ += color;
    out_ += mark;
    out_ += text;
    if (colors_.on && color) out_ += Reset;
    out_ += '\n';
  }
  void Header(const char* color, std::string_view text) {
    if (colors_.on) out_ += color;
    out_ += text;
    if (colors_.on) out_ += Reset;
    out_ += '\n';
  }

 private:
  std::string& out_;
  DiffColors colors_;
};

}  // namespace

std::string UnifiedDiff(const std::string& beforeName, const FileLines& before,
                        const std::string& afterName, const FileLines& after, DiffColors colors) {
  std::vector<Hunk> hunks = DiffLines(NumberLines(before, after));
  std::string out;
  if (hunks.empty()) return out;
  Writer writer(out, colors);
  writer.Header(Bold, "--- " + beforeName);
  writer.Header(Bold, "+++ " + afterName);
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
    writer.Header(Cyan, "@@ -" + Range(oldFrom, oldTo) + " +" + Range(newFrom, newTo) + " @@");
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
