// zandrel-script's stages in-process, over the in-memory platform: how a file's bytes split
// into lines and raw facts, the line diff's hunks, and the sections that the planner makes,
// each confirmed by the patch engine's own run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/reference.h"
#include "patch/run.h"
#include "platform/platform.h"
#include "script/case_names.h"
#include "script/engine_run.h"
#include "script/file_lines.h"
#include "script/in_order.h"
#include "script/line_diff.h"
#include "script/section.h"
#include "script/unified_diff.h"
#include "support/memory_platform.h"

namespace {

std::string Joined(const std::vector<std::string>& lines, const char* end = "\r\n") {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + end;
  return bytes;
}

std::string InDir(const char* dir, const char* name) {
  return std::string(dir) + platform::Separator + name;
}

std::vector<std::string> LinesOf(const FileLines& lines) {
  std::vector<std::string> all;
  for (std::size_t i = 0; i < lines.Count(); ++i) all.emplace_back(lines.Line(i));
  return all;
}

std::vector<std::string> ReferenceLines(const std::string& bytes) {
  std::vector<std::string> lines = reference::SplitLines(bytes);
  for (std::string& line : lines) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
  }
  return lines;
}

struct SplitCase {
  const char* what;
  std::string bytes;
  std::vector<std::uint64_t> flawLines;  // lines whose raw text zandrel does not read whole
  std::int64_t hiddenFrom = -1;
  bool binary = false;
};

// Every row split whole and in pieces of 1, 2, 3, 7 and 64 bytes: the lines must be the
// reference reader's, and the raw facts the row's, wherever the pieces are cut.
TEST(ScriptSplit, LinesAndRawFactsWhereverThePiecesAreCut) {
  const std::string long300(300, 'L');
  const std::vector<SplitCase> cases = {
      {"line ends of every kind", "a\r\nb\nc\rd\r\r\ne", {}},
      {"trailing blanks go, tabs stay", "a  \r\nb\t \r\n   \r\n", {}},
      {"a line of 300 bytes is cut to 255", "x\n" + long300 + "\ny\n", {1}},
      {"a 26 inside a line cuts it",
       "a\r\nb\x1a"
       "c\r\nd\r\n",
       {1}},
      {"a 26 where a line starts ends the data", "a\r\n\x1a\r\nb\r\nc\r\n", {}, 1},
      {"a 26 after the 255th byte ends the data",
       long300 + "\x1a"
                 "z\r\nb\r\n",
       {0},
       1},
      {"a single 26 as the last byte is only the end mark", "a\r\nb\r\n\x1a", {}},
      {"a 26 ending the last line is only the end mark", "a\r\nb\x1a", {}},
      {"a lone 26 first is a line of its own", "\x1a", {}},
      {"a lone 26 as the whole of a later line hides the rest", "a\n\x1a\nb\n", {}, 1},
      {"CR LF split across a cut", std::string(5, 'a') + "\r\n" + std::string(5, 'b') + "\r\n", {}},
      {"a NUL in the first 8 KiB", std::string("a\0b\r\n", 5), {}, -1, true},
      {"empty", "", {}},
  };
  for (const SplitCase& c : cases) {
    for (std::size_t piece : {SplitPieceSize, std::size_t{1}, std::size_t{2}, std::size_t{3},
                              std::size_t{7}, std::size_t{64}}) {
      LoadedFile file = SplitFile(c.bytes, piece);
      EXPECT_EQ(LinesOf(file.lines), ReferenceLines(c.bytes)) << c.what << ", pieces of " << piece;
      std::vector<std::uint64_t> flawLines;
      for (const RawFlaw& flaw : file.facts.flaws) flawLines.push_back(flaw.line);
      EXPECT_EQ(flawLines, c.flawLines) << c.what << ", pieces of " << piece;
      EXPECT_EQ(file.facts.hiddenFrom, c.hiddenFrom) << c.what << ", pieces of " << piece;
      EXPECT_EQ(file.facts.binary, c.binary) << c.what;
    }
  }
}

// Two files whose hidden tails or flawed lines differ must not look alike, and the same ones
// must.
TEST(ScriptSplit, RawFactsTellDifferentRawTextsApart) {
  const std::string long300(300, 'L');
  auto facts = [](const std::string& bytes) { return SplitFile(bytes).facts; };
  EXPECT_NE(facts("a\r\n\x1a\r\nb\r\n").hiddenHash, facts("a\r\n\x1a\r\nc\r\n").hiddenHash);
  EXPECT_EQ(facts("a\r\n\x1a\r\nb\r\n").hiddenHash, facts("a\n\x1a\nb  \n").hiddenHash);
  EXPECT_NE(facts(long300 + "1\r\n").flaws[0].hash, facts(long300 + "2\r\n").flaws[0].hash);
  EXPECT_EQ(facts(long300 + "1\r\n").flaws[0].length, 301u);
}

// The bytes that both files of a pair share at their start and end are split once, in the old
// file, and the new file takes those lines and raw facts over: it must hold exactly what
// splitting it whole gives, at every edge that the shared bytes meet. The counts of shared
// lines show where the sharing was taken, and where it must not be (a 26 anywhere).
TEST(ScriptSplit, SharedEndsSplitAsTheWholeFile) {
  const std::string body = Joined({"alpha", "beta  ", "gamma", "delta"});
  const std::string long300(300, 'L');
  struct Case {
    const char* what;
    std::string oldBytes, newBytes;
    std::uint64_t prefix, suffix;  // lines shared at the start and at the end
  };
  const Case cases[] = {
      {"a change in the first line", "x\r\n" + body, "y\r\n" + body, 0, 4},
      {"a change in the last line", body + "x\r\n", body + "y\r\n", 4, 0},
      {"a change between shared lines", body + "x\r\n" + body, body + "yy\r\n" + body, 4, 4},
      {"an LF dropped from a CR LF: a lone CR", body + "x\r\n" + body, body + "x\r" + body, 4, 3},
      {"a CR dropped from a CR LF: only a line end differs", body + "x\r\n" + body,
       body + "x\n" + body, 4, 4},
      {"trailing blanks added only", body + "x\r\n" + body, body + "x  \r\n" + body, 4, 4},
      {"a lone CR and a bare LF in the shared lines", "a\rb\nc\r\nx\r\nd\re\n",
       "a\rb\nc\r\ny\r\nd\re\n", 3, 2},
      {"a long line at the start, its raw fact taken over", long300 + "\r\n" + body + "x\r\n",
       long300 + "\r\n" + body + "y\r\n", 5, 0},
      {"a long line at the end, its line number moved on", "x\r\n" + long300 + "\r\n" + body,
       "y\r\nz\r\n" + long300 + "\r\n" + body, 0, 5},
      {"one file the start of the other", body, body + "x\r\n", 4, 0},
      {"the other file the start of the one", body + "x\r\n", body, 4, 0},
      {"the shared end without a line end", "x\r\nalpha\r\nbeta", "y\r\nalpha\r\nbeta", 0, 2},
      {"a 26 in a changed line: nothing shared", body + "x\x1a\r\n" + body, body + "y\r\n" + body,
       0, 0},
      {"a 26 as the last byte: nothing shared", body + "x\r\n\x1a", body + "y\r\n\x1a", 0, 0},
      {"a 26 in a shared line: nothing shared", "a\x1a\r\nx\r\n" + body, "a\x1a\r\ny\r\n" + body, 0,
       0},
      {"an empty old file", "", body, 0, 0},
  };
  for (const Case& c : cases) {
    memory::Reset();
    memory::AddDirectory("/work");
    memory::AddFile("/work/old", c.oldBytes);
    memory::AddFile("/work/new", c.newBytes);
    LoadedFile oldFile, newFile;
    LoadOutcome loaded =
        LoadPair(memory::TestSession(), "/work/old", "/work/new", oldFile, newFile);
    ASSERT_EQ(loaded.code, 0) << c.what;
    EXPECT_EQ(loaded.common.prefix, c.prefix) << c.what;
    EXPECT_EQ(loaded.common.suffix, c.suffix) << c.what;
    for (const auto& [file, bytes] :
         {std::pair<const LoadedFile&, const std::string&>{oldFile, c.oldBytes},
          {newFile, c.newBytes}}) {
      const LoadedFile whole = SplitFile(bytes);
      EXPECT_EQ(file.lines.bytes, bytes) << c.what;
      EXPECT_EQ(LinesOf(file.lines), LinesOf(whole.lines)) << c.what;
      ASSERT_EQ(file.facts.flaws.size(), whole.facts.flaws.size()) << c.what;
      for (std::size_t i = 0; i < whole.facts.flaws.size(); ++i) {
        EXPECT_EQ(file.facts.flaws[i].line, whole.facts.flaws[i].line) << c.what;
        EXPECT_EQ(file.facts.flaws[i].length, whole.facts.flaws[i].length) << c.what;
        EXPECT_EQ(file.facts.flaws[i].hash, whole.facts.flaws[i].hash) << c.what;
      }
      EXPECT_EQ(file.facts.hiddenFrom, whole.facts.hiddenFrom) << c.what;
      EXPECT_EQ(file.facts.binary, whole.facts.binary) << c.what;
    }
  }
}

// Hunks as {oldStart, oldEnd, newStart, newEnd}, which gtest compares and prints.
using HunkRow = std::array<std::uint64_t, 4>;
std::vector<HunkRow> Rows(const std::vector<Hunk>& hunks) {
  std::vector<HunkRow> rows;
  for (const Hunk& h : hunks) rows.push_back({h.oldStart, h.oldEnd, h.newStart, h.newEnd});
  return rows;
}

struct DiffCase {
  const char* what;
  std::vector<std::string> oldLines, newLines;
  std::vector<HunkRow> hunks;
};

// The old lines with the hunks applied.
std::vector<std::string> Applied(const DiffCase& c, const std::vector<Hunk>& hunks) {
  std::vector<std::string> out;
  std::uint64_t at = 0;
  for (const Hunk& hunk : hunks) {
    out.insert(out.end(), c.oldLines.begin() + static_cast<long>(at),
               c.oldLines.begin() + static_cast<long>(hunk.oldStart));
    out.insert(out.end(), c.newLines.begin() + static_cast<long>(hunk.newStart),
               c.newLines.begin() + static_cast<long>(hunk.newEnd));
    at = hunk.oldEnd;
  }
  out.insert(out.end(), c.oldLines.begin() + static_cast<long>(at), c.oldLines.end());
  return out;
}

std::vector<std::string> Numbered(const char* prefix, int from, int to) {
  std::vector<std::string> lines;
  for (int i = from; i < to; ++i) lines.push_back(std::string(prefix).append(std::to_string(i)));
  return lines;
}

TEST(ScriptDiff, HunksOfNamedEdits) {
  std::vector<std::string> forty = Numbered("l", 0, 40);
  std::vector<std::string> fortyEdited = forty;
  fortyEdited[5] = "X";
  fortyEdited[35] = "Y";
  std::vector<std::string> fortyMoved = Numbered("l", 20, 40);
  std::vector<std::string> firstHalf = Numbered("l", 0, 20);
  fortyMoved.insert(fortyMoved.end(), firstHalf.begin(), firstHalf.end());
  const std::vector<DiffCase> cases = {
      {"equal files: no hunk", {"a", "b", "c"}, {"a", "b", "c"}, {}},
      {"one line changed", {"a", "b", "c"}, {"a", "X", "c"}, {{1, 2, 1, 2}}},
      {"lines added first", {"a", "b"}, {"n", "m", "a", "b"}, {{0, 0, 0, 2}}},
      {"a line appended", {"a", "b"}, {"a", "b", "n"}, {{2, 2, 2, 3}}},
      {"the last line deleted", {"a", "b", "c"}, {"a", "b"}, {{2, 3, 2, 2}}},
      {"everything replaced", {"a", "b"}, {"x", "y", "z"}, {{0, 2, 0, 3}}},
      {"into an empty file", {}, {"a"}, {{0, 0, 0, 1}}},
      {"everything deleted", {"a", "b"}, {}, {{0, 2, 0, 0}}},
      {"a repeated line kept once", {"}", "}", "}"}, {"}"}, {{1, 3, 1, 1}}},
      {"two edits with a long equal stretch between",
       forty,
       fortyEdited,
       {{5, 6, 5, 6}, {35, 36, 35, 36}}},
      {"half of the file moved behind the other half",
       forty,
       fortyMoved,
       {{0, 0, 0, 20}, {20, 40, 40, 40}}},
  };
  for (const DiffCase& c : cases) {
    LoadedFile oldFile = SplitFile(Joined(c.oldLines));
    LoadedFile newFile = SplitFile(Joined(c.newLines));
    std::vector<Hunk> hunks = DiffLines(NumberLines(oldFile.lines, newFile.lines));
    EXPECT_EQ(Rows(hunks), c.hunks) << c.what;
    EXPECT_EQ(Applied(c, hunks), c.newLines) << c.what;
  }
}

// Lines drawn at random from the texts "t0" ... (mt19937's numbers are the same everywhere).
std::vector<std::string> Drawn(std::mt19937& random, std::size_t count, std::uint32_t texts) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i)
    lines.push_back(std::string("t").append(std::to_string(random() % texts)));
  return lines;
}

// What makes the hunks no diff of the two files, or "" where they are one: each hunk replaces
// something and follows the one before, and the lines outside the hunks are equal, so that
// the old lines with the hunks applied are the new ones.
std::string HunkFault(const std::vector<std::string>& oldLines,
                      const std::vector<std::string>& newLines, const std::vector<Hunk>& hunks) {
  std::uint64_t oldAt = 0, newAt = 0;
  auto keptAlike = [&](std::uint64_t oldTo, std::uint64_t newTo) {
    return oldTo - oldAt == newTo - newAt &&
           std::equal(oldLines.begin() + static_cast<long>(oldAt),
                      oldLines.begin() + static_cast<long>(oldTo),
                      newLines.begin() + static_cast<long>(newAt));
  };
  for (std::size_t i = 0; i < hunks.size(); ++i) {
    const Hunk& h = hunks[i];
    const std::string at = "hunk " + std::to_string(i) + " {" + std::to_string(h.oldStart) + ", " +
                           std::to_string(h.oldEnd) + ", " + std::to_string(h.newStart) + ", " +
                           std::to_string(h.newEnd) + "}";
    if (h.oldStart < oldAt || h.newStart < newAt || h.oldEnd < h.oldStart ||
        h.newEnd < h.newStart || h.oldEnd > oldLines.size() || h.newEnd > newLines.size()) {
      return at + " runs backwards or out of the files";
    }
    if (h.oldStart == h.oldEnd && h.newStart == h.newEnd) return at + " replaces nothing";
    if (!keptAlike(h.oldStart, h.newStart)) return "the lines kept before " + at + " differ";
    oldAt = h.oldEnd;
    newAt = h.newEnd;
  }
  if (!keptAlike(oldLines.size(), newLines.size())) return "the lines kept at the end differ";
  return "";
}

std::uint64_t LinesChanged(const std::vector<Hunk>& hunks) {
  std::uint64_t changed = 0;
  for (const Hunk& h : hunks) changed += (h.oldEnd - h.oldStart) + (h.newEnd - h.newStart);
  return changed;
}

// The fewest lines that any diff of the two changes, from the longest common subsequence.
std::uint64_t FewestChanged(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::uint32_t> row(b.size() + 1, 0), next(b.size() + 1, 0);
  for (const std::string& line : a) {
    for (std::size_t j = 0; j < b.size(); ++j) {
      next[j + 1] = line == b[j] ? row[j] + 1 : std::max(next[j], row[j + 1]);
    }
    std::swap(row, next);
  }
  return a.size() + b.size() - 2 * row[b.size()];
}

std::vector<Hunk> DiffOf(const std::vector<std::string>& oldLines,
                         const std::vector<std::string>& newLines) {
  LoadedFile oldFile = SplitFile(Joined(oldLines));
  LoadedFile newFile = SplitFile(Joined(newLines));
  return DiffLines(NumberLines(oldFile.lines, newFile.lines));
}

struct ShapeCase {
  const char* what;
  std::vector<std::string> oldLines, newLines;
  std::int64_t changed;  // the lines that the diff changes, or one of these:
};
constexpr std::int64_t Fewest = -1;  // the fewest that any diff can change
constexpr std::int64_t AnyCount = -2;

// Diffs of every shape that has gone wrong or could: each is a diff of its two files, and
// the ones that the search can afford change no more lines than they must.
TEST(ScriptDiff, EditsOfEveryShape) {
  std::mt19937 random(5);
  // Wholly different enough that a search without bounds stores millions of path points and
  // goes on from the best one, twice and more.
  std::vector<std::string> drawnOld = Drawn(random, 3000, 300);
  std::vector<std::string> drawnNew = Drawn(random, 6000, 300);
  std::vector<std::string> longRun = Numbered("l", 0, 100000);
  std::vector<std::string> longRunEdited = longRun;
  longRunEdited.front() = "first";
  longRunEdited.back() = "last";
  // Braces and blank lines, which match each other everywhere.
  std::vector<std::string> braces, bracesEdited;
  for (std::string line : Drawn(random, 4000, 3)) {
    braces.push_back(line == "t0" ? "}" : line == "t1" ? "" : "{");
  }
  bracesEdited = braces;
  for (std::size_t i = 0; i < bracesEdited.size(); i += 13)
    bracesEdited[i] = std::string("x").append(std::to_string(i));
  const std::vector<ShapeCase> cases = {
      {"restarts: 3,000 against 6,000 lines of 300 texts", drawnOld, drawnNew, AnyCount},
      {"the same pair the other way round", drawnNew, drawnOld, AnyCount},
      {"a long equal run between two edits", longRun, longRunEdited, 4},
      {"all different", Numbered("a", 0, 2000), Numbered("b", 0, 3000), 5000},
      {"all different but one line", Numbered("a", 0, 2000),
       [] {
         std::vector<std::string> lines = Numbered("b", 0, 3000);
         lines[1500] = "a1000";
         return lines;
       }(),
       4998},
      {"empty old side", {}, Numbered("n", 0, 50), 50},
      {"empty new side", Numbered("o", 0, 50), {}, 50},
      {"both sides empty", {}, {}, 0},
      {"repetitive lines edited every 13th", braces, bracesEdited, Fewest},
  };
  for (const ShapeCase& c : cases) {
    std::vector<Hunk> hunks = DiffOf(c.oldLines, c.newLines);
    EXPECT_EQ(HunkFault(c.oldLines, c.newLines, hunks), "") << c.what;
    if (c.changed == AnyCount) continue;
    std::uint64_t changed = c.changed == Fewest ? FewestChanged(c.oldLines, c.newLines)
                                                : static_cast<std::uint64_t>(c.changed);
    EXPECT_EQ(LinesChanged(hunks), changed) << c.what;
  }
}

// Random pairs: independent ones must get a diff that changes the fewest lines; a file and an
// edited copy of it one that changes no more lines than the edits did.
TEST(ScriptDiff, RandomPairsAreOrderedDiffsOfTheirFiles) {
  std::mt19937 random(20);
  for (int round = 0; round < 300; ++round) {
    std::uint32_t texts = 3 + random() % 6;
    std::vector<std::string> a = Drawn(random, random() % 70, texts);
    std::vector<std::string> b = Drawn(random, random() % 70, texts);
    std::vector<Hunk> hunks = DiffOf(a, b);
    ASSERT_EQ(HunkFault(a, b, hunks), "") << "independent pair " << round;
    EXPECT_EQ(LinesChanged(hunks), FewestChanged(a, b)) << "independent pair " << round;

    std::vector<std::string> edited = Drawn(random, 500 + random() % 500, texts + 20);
    std::vector<std::string> original = edited;
    std::uint64_t cost = 0;
    for (std::uint32_t edits = random() % 40; edits > 0; --edits) {
      auto at = edited.begin() + static_cast<long>(random() % (edited.size() + 1));
      std::string line = std::string("e").append(std::to_string(random() % 8));
      std::uint32_t kind = at == edited.end() ? 0 : random() % 3;
      if (kind == 0) {
        edited.insert(at, line);
      } else if (kind == 1) {
        edited.erase(at);
      } else {
        *at = line;
      }
      cost += kind == 2 ? 2 : 1;  // a changed line is one dropped and one added
    }
    hunks = DiffOf(original, edited);
    ASSERT_EQ(HunkFault(original, edited, hunks), "") << "edited pair " << round;
    EXPECT_LE(LinesChanged(hunks), cost) << "edited pair " << round;
  }
}

struct PlanCase {
  const char* what;
  std::vector<std::string> oldLines, newLines;
  const char* script;    // the section's lines, '|' between them; or, where it is refused,
  bool refused = false;  // the start of its first problem
};

std::string Shown(const std::string& text) {
  std::string shown;
  for (char c : text) {
    if (c != '\r') shown += c == '\n' ? '|' : c;
  }
  return shown;
}

std::vector<std::string> WithTail(std::vector<std::string> lines) {
  for (const char* line : {"t1", "t2", "t3", "t4", "t5", "t6", "end"}) lines.push_back(line);
  return lines;
}

// The section for each row, and the patch engine's run of it over the old file, which must
// write exactly the new lines. A long tail makes a block of its own keep it; a short one is
// written again by the last block.
TEST(ScriptPlanner, SectionsOfNamedEditsRunAsPlanned) {
  const std::string line255(255, 'M');
  const std::vector<PlanCase> cases = {
      {"a changed line, the short tail written again",
       {"a", "b", "c", "d"},
       {"a", "X", "c", "d"},
       "!f|#b|>X|>c|>d"},
      {"a changed line, the long tail kept by its last line", WithTail({"a", "b"}),
       WithTail({"a", "X"}), "!f|#b|>X|#end|>end"},
      {"two edits apart: two blocks", WithTail({"a", "b", "c", "d", "e", "f"}),
       WithTail({"a", "B", "c", "d", "E", "f"}), "!f|#b|>B|#e|>E|#end|>end"},
      {"two edits in a row: one block of two anchors", WithTail({"a", "b", "c", "d"}),
       WithTail({"a", "B", "C", "d"}), "!f|#b|#c|>B|>C|#end|>end"},
      {"lines added between two kept lines", WithTail({"a", "b", "c"}),
       WithTail({"a", "b", "n", "c"}), "!f|#c|>n|>c|#end|>end"},
      {"a deleted range borrows the line after it", WithTail({"a", "b", "c", "d", "e"}),
       WithTail({"a", "e"}), "!f|#b|#e|>e|#end|>end"},
      {"the first line deleted", WithTail({"a", "b"}), WithTail({"b"}), "!f|#a|#b|>b|#end|>end"},
      {"the tail deleted: nothing after the last block is copied",
       WithTail({"a", "b"}),
       {"a"},
       "!f|#b"},
      // The lines that both files share at their start and end are split in the old file
      // alone: an anchor's text that stands there must still be seen.
      {"a dropped line's text in the shared start: an earlier anchor",
       WithTail({"x", "a", "b", "x", "c"}), WithTail({"x", "a", "b", "X", "c"}),
       "!f|#b|#x|>b|>X|#end|>end"},
      {"a line before it equal to the one dropped", WithTail({"b", "a", "b", "c"}),
       WithTail({"b", "a", "B", "c"}), "!f|#a|#b|>a|>B|#end|>end"},
      {"the last line's text in the shared end: the tail kept by the line before",
       {"a", "b", "t1", "t2", "end", "t3", "t4", "t5", "t6", "t7", "t8", "end"},
       {"a", "B", "t1", "t2", "end", "t3", "t4", "t5", "t6", "t7", "t8", "end"},
       "!f|#b|>B|#t8|>t8|>end"},
      // The shared start is not numbered: its lines equal to an anchor are found by their text.
      {"the lines above the anchor repeated: the one in the shared start hopped over",
       WithTail({"x", "y", "y", "y", "y", "y", "y", "x"}),
       WithTail({"x", "y", "y", "y", "y", "y", "y", "X"}), "!f|#x|>x|#x|>X|#end|>end"},
      {"the lines above the anchor asked about many times: the shared start linked at once",
       WithTail({"x", "y", "y", "y", "y", "y", "y", "y", "y", "y", "y", "x"}),
       WithTail({"x", "y", "y", "y", "y", "y", "y", "y", "y", "y", "y", "X"}),
       "!f|#x|>x|#x|>X|#end|>end"},
      {"a 255-byte line in the shared start ends the search back for an anchor",
       WithTail({"y", line255, "y"}), WithTail({"y", line255, "Y"}), "!f|#y|>y|#y|>Y|#end|>end"},
      {"a second anchor's text in the shared start, above the first anchor",
       WithTail({"a", "c", "b", "x", "c", "d"}), WithTail({"a", "c", "b", "X", "Z", "d"}),
       "!f|#x|#c|>X|>Z|#end|>end"},
      {"an added line whose text only the shared start holds", WithTail({"a", "b", "c"}),
       WithTail({"a", "b", "a", "c"}), "!f|#c|>a|>c|#end|>end"},
      {"a new line too long for an insert line", {"a", "b"}, {"a", line255, "b"}, ":2: ", true},
  };
  for (const PlanCase& c : cases) {
    memory::Reset();
    for (const char* dir : {"/old", "/new", "/dst", "/work"}) memory::AddDirectory(dir);
    // Named as the engine joins them, with this system's separator.
    const std::string oldPath = InDir("/old", "f"), newPath = InDir("/new", "f");
    memory::AddFile(oldPath, Joined(c.oldLines, "\n"));
    memory::AddFile(newPath, Joined(c.newLines, "\n"));
    SectionResult section = MakeSection(memory::TestSession(), "f", oldPath, newPath);
    if (c.refused) {
      EXPECT_EQ(section.verdict, Verdict::Refused) << c.what << ": " << Shown(section.text);
      ASSERT_FALSE(section.problems.empty()) << c.what;
      EXPECT_TRUE(section.problems[0].starts_with(newPath + c.script))
          << c.what << ": " << section.problems[0];
      continue;
    }
    ASSERT_EQ(section.verdict, Verdict::Section) << c.what;
    EXPECT_EQ(Shown(section.text), std::string(c.script) + "|") << c.what;
    memory::AddFile("/work/zandrel.dat", section.text + "!!\r\n");
    RunResult run =
        RunScript(memory::TestSession(), {LineString("/work"), LineString("/work/zandrel.dat"),
                                          LineString("/old"), LineString("/dst")});
    EXPECT_EQ(run.status, 0) << c.what << "\n" << memory::ConsoleOutput();
    const std::string* target = memory::FileBytes(InDir("/dst", "f"));
    ASSERT_NE(target, nullptr) << c.what;
    EXPECT_EQ(*target, Joined(c.newLines)) << c.what;
  }
}

// Pairs whose diff is hard (so that a search without bounds gives up and goes on from the
// best point): the section is made and the engine's run of it writes the new lines.
TEST(ScriptPlanner, HardPairsRunAsPlanned) {
  std::mt19937 random(5);
  std::vector<std::string> fewer = Drawn(random, 3000, 300), more = Drawn(random, 6000, 300);
  for (bool growing : {true, false}) {
    const std::vector<std::string>& oldLines = growing ? fewer : more;
    const std::vector<std::string>& newLines = growing ? more : fewer;
    memory::Reset();
    for (const char* dir : {"/old", "/new", "/dst", "/work"}) memory::AddDirectory(dir);
    const std::string oldPath = InDir("/old", "f"), newPath = InDir("/new", "f");
    memory::AddFile(oldPath, Joined(oldLines, "\n"));
    memory::AddFile(newPath, Joined(newLines, "\n"));
    SectionResult section = MakeSection(memory::TestSession(), "f", oldPath, newPath);
    ASSERT_EQ(section.verdict, Verdict::Section) << growing;
    memory::AddFile("/work/zandrel.dat", section.text + "!!\r\n");
    RunResult run =
        RunScript(memory::TestSession(), {LineString("/work"), LineString("/work/zandrel.dat"),
                                          LineString("/old"), LineString("/dst")});
    EXPECT_EQ(run.status, 0) << growing << "\n" << memory::ConsoleOutput();
    const std::string* target = memory::FileBytes(InDir("/dst", "f"));
    ASSERT_NE(target, nullptr) << growing;
    EXPECT_EQ(*target, Joined(newLines)) << growing;
  }
}

// A section's work reads each of the two files once, whole, and makes no other call on it.
TEST(ScriptPlanner, EachFileReadOnceWhole) {
  memory::Reset();
  for (const char* dir : {"/old", "/new"}) memory::AddDirectory(dir);
  memory::AddFile("/old/f", "a\r\nb\r\nc\r\n");
  memory::AddFile("/new/f", "a\r\nB\r\nc\r\n");
  ASSERT_EQ(MakeSection(memory::TestSession(), "f", "/old/f", "/new/f").verdict, Verdict::Section);
  for (const char* path : {"/old/f", "/new/f"}) {
    std::vector<std::string> calls;
    for (const memory::Call& call : memory::Calls()) {
      if (call.path == path) calls.push_back(call.name);
    }
    EXPECT_EQ(calls, std::vector<std::string>{"ReadWholeFile"}) << path;
  }
}

// A failed read names its file, old or new, and refuses the file.
TEST(ScriptPlanner, FailedReadNamesItsFile) {
  for (std::size_t call : {0, 1}) {
    memory::Reset();
    for (const char* dir : {"/old", "/new"}) memory::AddDirectory(dir);
    memory::AddFile("/old/f", "a\r\nb\r\n");
    memory::AddFile("/new/f", "a\r\nb\r\n");
    memory::FailCall(call, EIO);
    SectionResult section = MakeSection(memory::TestSession(), "f", "/old/f", "/new/f");
    ASSERT_EQ(section.verdict, Verdict::Refused) << call;
    ASSERT_EQ(section.problems.size(), 1u) << call;
    EXPECT_TRUE(section.problems[0].starts_with(call == 0 ? "/old/f:0: " : "/new/f:0: "))
        << section.problems[0];
  }
}

// A link that the walk let through may lead out of the tree by the time its pair is read: the
// file actually opened is judged, and its bytes are never kept. The same holds where the walk
// found each file in the tree ("real"): a file opened that is not the one walked is judged by
// where it lies, and the one walked is read.
TEST(ScriptPlanner, PairOpenedOutsideItsTreeIsRefused) {
  namespace fs = std::filesystem;
  const fs::path root =
      fs::temp_directory_path() / ("zandrel-plan-links." + std::to_string(std::random_device{}()));
  fs::remove_all(root);
  for (const char* tree : {"old", "new"}) {
    fs::create_directories(root / tree);
    std::ofstream(root / tree / "real") << tree << "\r\n";
  }
  std::ofstream(root / "secret") << "SECRET\r\n";
  try {
    for (const char* tree : {"old", "new"}) {
      fs::create_symlink("real", root / tree / "in");
      fs::create_symlink("../secret", root / tree / "out");
    }
  } catch (const fs::filesystem_error&) {
    fs::remove_all(root);
    GTEST_SKIP() << "no symbolic links here";
  }
  TreeRoots roots;
  platform::Located located;
  ASSERT_EQ(platform::Locate(platform::System(), (root / "old").string().c_str(), located), 0);
  roots.oldRoot = located.path;
  ASSERT_EQ(platform::Locate(platform::System(), (root / "new").string().c_str(), located), 0);
  roots.newRoot = located.path;
  WalkedIds walked;
  ASSERT_EQ(platform::Locate(platform::System(), (root / "old/real").string().c_str(), located), 0);
  walked.oldId = platform::FileId{located.volume, located.index};
  ASSERT_EQ(platform::Locate(platform::System(), (root / "new/real").string().c_str(), located), 0);
  walked.newId = platform::FileId{located.volume, located.index};

  struct Case {
    const char *oldName, *newName;
    bool refused, oldNamed;  // refused, and the problem on the old file
  };
  for (const Case& c : {Case{"in", "in", false, false}, Case{"in", "out", true, false},
                        Case{"out", "in", true, true}, Case{"out", "out", true, true}})
    for (const WalkedIds& ids : {WalkedIds{}, walked}) {
      const std::string oldPath = (root / "old" / c.oldName).string();
      const std::string newPath = (root / "new" / c.newName).string();
      const std::string label =
          std::string(c.oldName) + " " + c.newName + (ids.oldId ? " walked" : "");
      LoadedFile oldFile, newFile;
      LoadOutcome loaded =
          LoadPair(platform::System(), oldPath, newPath, oldFile, newFile, &roots, ids);
      EXPECT_EQ(loaded.outOfTree, c.refused) << label;
      if (!c.refused) {
        EXPECT_EQ(loaded.code, 0) << label;
        EXPECT_EQ(oldFile.lines.bytes + newFile.lines.bytes, "old\r\nnew\r\n") << label;
        continue;
      }
      const std::string& outside = c.oldNamed ? oldPath : newPath;
      ASSERT_NE(loaded.path, nullptr) << label;
      EXPECT_EQ(*loaded.path, outside) << label;
      EXPECT_EQ(oldFile.lines.bytes + newFile.lines.bytes, "") << label;
      SectionResult section = MakeSection(platform::System(), "f", oldPath, newPath, &roots, ids);
      EXPECT_EQ(section.verdict, Verdict::Refused) << label;
      EXPECT_EQ(section.problems,
                std::vector<std::string>{outside + ":0: a symbolic link out of the tree"})
          << label;
      EXPECT_EQ(section.text.find("SECRET"), std::string::npos) << label;
    }
  fs::remove_all(root);
}

struct ConfirmCase {
  const char* what;
  std::string script;  // '|' between lines
  bool confirmed;
};

// The engine's confirming run compares the target with the expected lines as it is written:
// every way of missing them is caught, also across the engine's block writes.
TEST(ScriptEngineRun, ConfirmsExactlyTheExpectedTarget) {
  std::vector<std::string> oldLines = Numbered("line ", 0, 5000);
  std::vector<std::string> newLines = oldLines;
  newLines[4998] = "changed";
  const FileLines expected = SplitFile(Joined(newLines)).lines;
  const std::vector<ConfirmCase> cases = {
      {"the right section", "!f|#line 4998|>changed|>line 4999|!!", true},
      {"a line written differently", "!f|#line 4998|>Changed|>line 4999|!!", false},
      {"a line too few", "!f|#line 4998|>changed|!!", false},
      {"a line too many", "!f|#line 4998|>changed|>line 4999|>more|!!", false},
      {"a trailing blank that the target keeps", "!f|#line 4998|>changed|>line 4999 x|!!", false},
      {"two targets", "!f|#line 4998|>changed|>line 4999|!f|#line 4998|>changed|>line 4999|!!",
       false},
      {"a run that fails", "!f|#never|>changed|!!", false},
  };
  for (const ConfirmCase& c : cases) {
    std::string script;
    for (char ch : c.script) script += ch == '|' ? std::string("\r\n") : std::string(1, ch);
    std::pair<std::string, std::string> served{InDir("/src", "f"), Joined(oldLines, "\n")};
    EXPECT_EQ(EngineMakes("/src", script + "\r\n", expected, &served), c.confirmed) << c.what;
  }
}

// Results come in the list's order whatever the threads' order, each item is worked on once,
// and no more than the allowed number of results wait at any time, besides the one in hand.
TEST(InOrder, TakesEveryResultInTurnWithinItsWindow) {
  struct Case {
    std::size_t count;
    unsigned threads;
    std::size_t ahead;
  };
  // The caller is woken for a few results at a time: fewer items than that, and a count that
  // is no multiple of it, must still all come.
  for (const Case& c : {Case{1, 4, 8}, Case{0, 4, 8}, Case{200, 1, 8}, Case{200, 4, 1},
                        Case{200, 4, 3}, Case{500, 8, 32}, Case{3, 2, 8}, Case{203, 2, 8}}) {
    std::atomic<int> started = 0;
    std::atomic<int> taken = 0;
    std::atomic<int> mostAhead = 0;
    std::vector<std::atomic<int>> worked(c.count);
    std::vector<std::size_t> order;
    InOrder<std::size_t>(
        c.count, c.threads, c.ahead,
        [&](std::size_t i) {
          int ahead = ++started - taken;
          for (int seen = mostAhead;
               ahead > seen && !mostAhead.compare_exchange_weak(seen, ahead);) {
          }
          worked[i]++;
          // Late items of the first ones finish last, so that the threads' order is not the list's.
          if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
          return i * 3;
        },
        [&](std::size_t i, std::size_t result) {
          EXPECT_EQ(result, i * 3);
          order.push_back(i);
          taken++;
        });
    std::string what = std::to_string(c.count) + " items, " + std::to_string(c.threads) +
                       " threads, " + std::to_string(c.ahead) + " ahead";
    ASSERT_EQ(order.size(), c.count) << what;
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(order[i], i) << what;
      EXPECT_EQ(worked[i], 1) << what << ": item " << i;
    }
    EXPECT_LE(mostAhead, static_cast<int>(c.ahead) + 1) << what;
  }
}

// An exception of one item's work reaches the caller after the results before it are taken,
// and no result after it is.
TEST(InOrder, StopsAtTheFirstFailedItem) {
  for (unsigned threads : {1u, 4u}) {
    std::vector<std::size_t> order;
    EXPECT_THROW(InOrder<int>(
                     100, threads, 6,
                     [](std::size_t i) {
                       if (i == 40) throw std::runtime_error("item 40");
                       return 0;
                     },
                     [&](std::size_t i, int) { order.push_back(i); }),
                 std::runtime_error)
        << threads;
    EXPECT_EQ(order.size(), 40u) << threads;
  }
}

}  // namespace

// The bytes a terminal would obey, shown as cat -v shows them; everything else as it is,
// including bytes of UTF-8 characters that only look like C1 controls.
// The order of names ignoring ASCII case, against the bytes of both names lowered: equal bytes
// are passed a word at a time, so each row puts its difference at a word's border or past it.
TEST(ScriptNames, OrderIgnoringCaseAtEveryWordBorder) {
  struct Case {
    const char* what;
    std::string a, b;
  };
  const Case cases[] = {
      {"equal but for case in the first word", "d03/F0001.txt", "d03/f0001.txt"},
      {"equal but for case right after the first word", "d03/f000Abc", "d03/f000abc"},
      {"a letter after the first word, its case deciding against '_'", "d03/f000A", "d03/f000_"},
      {"a letter in the first word, its case deciding against '_'", "d03A", "d03_"},
      {"a byte above 127 against a letter past two words", "abcdefghABCDEFGH\xe9",
       "abcdefghabcdefghz"},
      {"one name the start of the other at a word's end", "abcdefgh", "ABCDEFGHi"},
      {"one name the start of the other inside a word", "abcdefghij", "ABCDEFGHIJk"},
      {"the same name", "d03/f0001.txt", "d03/f0001.txt"},
      {"empty against a name", "", "a"},
  };
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  auto lower = [](std::string name) {
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return name;
  };
  for (const Case& c : cases) {
    const std::string &a = c.a, &b = c.b;
    const int lowered = sign(lower(a).compare(lower(b)));
    EXPECT_EQ(sign(CompareIgnoringAsciiCase(a, b)), lowered) << c.what;
    EXPECT_EQ(sign(CompareIgnoringAsciiCase(b, a)), -lowered) << c.what;
    EXPECT_EQ(EqualIgnoringAsciiCase(a, b), lowered == 0) << c.what;
  }
}

TEST(ScriptDiffText, ControlBytesShownAsCatShowsThem) {
  struct Case {
    const char* what;
    std::string text;
    bool utf8;
    std::string shown;
  };
  const Case cases[] = {
      {"plain text and a tab", "a\tb ~", false, "a\tb ~"},
      {"escape sequences", "x\x1b[2K\x1b]0;t\x07", false, "x^[[2K^[]0;t^G"},
      {"NUL, CR, 26 and DEL", std::string("\0\r\x1a\x7f", 4), false, "^@^M^Z^?"},
      {"C1 bytes where the locale is not UTF-8", "\x80\x9b\x9f", false, "M-^@M-^[M-^_"},
      {"high bytes past C1 stay", "\xa0\xe9\xff", false, "\xa0\xe9\xff"},
      {"a C1 character in UTF-8",
       "a\xc2\x9b"
       "b",
       true, "aM-BM-^[b"},
      {"a lone C1 byte in UTF-8, which a terminal may obey", "a\x9b[2Jb", true, "aM-^[[2Jb"},
      {"other UTF-8 characters stay", "\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true,
       "\xc2\xa0\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"a lead byte at the end", "a\xc2", true, "aM-B"},
      {"a lead byte before a C1 byte that is not its own",
       "\xe2\x9b"
       "a",
       true, "M-bM-^[a"},
      {"a lead byte cut short by ASCII",
       "\xc3"
       "a\xe2\x82z",
       true, "M-CaM-bM-^Bz"},
      {"overlong and surrogate forms", "\xc0\x9b\xe0\x82\x9b\xed\xa0\x80", true,
       "M-@M-^[M-`M-^BM-^[M-mM- M-^@"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", true, "M-tM-^PM-^@M-^@"},
      {"a C1 character after a lone lead byte", "\xe9\xc2\x85", true, "M-iM-BM-^E"},
  };
  for (const Case& c : cases) {
    std::string out = "<";
    AppendVisible(out, c.text, c.utf8);
    EXPECT_EQ(out, "<" + c.shown) << c.what;
  }
}
