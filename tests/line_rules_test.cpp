// The line rules on whole buffers and on pieces: what each raw line is, what the reader
// delivers of it, and where a 26 ends the data.
#include "linefile/line_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/reference.h"
#include "linefile/stretch.h"

namespace {

const std::string EOF26 = "\x1A";

const unsigned char* Bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// One raw line as expected: its raw text, the text delivered of it, whether a 26 cut that.
struct RawRow {
  std::string raw;
  std::string text;
  bool cut = false;
};

struct SplitCase {
  const char* name;
  std::string bytes;
  std::size_t delivered;
  std::vector<RawRow> lines;
};

std::vector<SplitCase> SplitCases() {
  const std::string x255(255, 'X');
  const std::string x300(300, 'X');
  return {
      {"empty", "", 0, {}},
      {"CR LF, LF and lone CR ends",
       "A\r\nB\nC\rD",
       4,
       {{"A", "A"}, {"B", "B"}, {"C", "C"}, {"D", "D"}}},
      {"LF CR is two line ends", "A\n\rB", 3, {{"A", "A"}, {"", ""}, {"B", "B"}}},
      {"CR CR is two line ends", "A\r\rB", 3, {{"A", "A"}, {"", ""}, {"B", "B"}}},
      {"one empty line", "\r\n", 1, {{"", ""}}},
      {"26 inside a line cuts its text",
       "AB" + EOF26 + "CD\r\nE",
       2,
       {{"AB" + EOF26 + "CD", "AB", true}, {"E", "E"}}},
      {"26 first in the file is a line of its own",
       EOF26 + "A\r\nB",
       2,
       {{EOF26 + "A", EOF26, true}, {"B", "B"}}},
      {"26 at a later line start ends the data",
       "A\r\n" + EOF26 + "B\r\nC",
       1,
       {{"A", "A"}, {EOF26 + "B", ""}, {"C", ""}}},
      {"second 26 in a cut line ends the data",
       "AB" + EOF26 + "C" + EOF26 + "D\r\nE",
       1,
       {{"AB" + EOF26 + "C" + EOF26 + "D", "AB", true}, {"E", ""}}},
      {"long line cut at 255", x300 + "\r\nY", 2, {{x300, x255}, {"Y", "Y"}}},
      {"26 right after 255 bytes ends the data",
       x255 + EOF26 + "Q\r\nE",
       1,
       {{x255 + EOF26 + "Q", x255}, {"E", ""}}},
      {"26 right after 254 bytes cuts the text",
       std::string(254, 'X') + EOF26 + "Q\r\nE",
       2,
       {{std::string(254, 'X') + EOF26 + "Q", std::string(254, 'X'), true}, {"E", "E"}}},
      {"26 in the skipped rest of a long line ends the data",
       x300 + EOF26 + "\r\nE",
       1,
       {{x300 + EOF26, x255}, {"E", ""}}},
      {"26 as the last byte after a line end", "A\r\n" + EOF26, 1, {{"A", "A"}, {EOF26, ""}}},
  };
}

TEST(LineRulesTest, SplitTextGivesRawLinesAndWhatIsDelivered) {
  for (const SplitCase& c : SplitCases()) {
    const lines::SplitFile split = lines::SplitText(c.bytes);
    EXPECT_EQ(split.delivered, c.delivered) << c.name;
    ASSERT_EQ(split.lines.size(), c.lines.size()) << c.name;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const lines::Line& line = split.lines[i];
      EXPECT_EQ(c.bytes.substr(line.start, line.rawLength), c.lines[i].raw) << c.name << ", " << i;
      EXPECT_EQ(c.bytes.substr(line.start, line.textLength), c.lines[i].text)
          << c.name << ", " << i;
      EXPECT_EQ(line.cut, c.lines[i].cut) << c.name << ", " << i;
    }
  }
}

TEST(LineRulesTest, TrailingBlanksAreLeftOutOfTheKeptLengths) {
  struct {
    const char* name;
    std::string bytes;
    std::size_t kept;
    std::size_t rawKept;
  } cases[] = {
      {"blanks at the end", "ab  \r\n", 2, 2},
      {"a tab stays", "ab\t \r\n", 3, 3},
      {"all blank", "   \n", 0, 0},
      {"blanks before a 26 that cuts", "ab " + EOF26 + "cd \r\n", 2, 6},
      {"blanks past the 255-byte cut", std::string(250, 'a') + std::string(10, ' ') + "b", 250,
       261},
  };
  for (const auto& c : cases) {
    const lines::SplitFile split = lines::SplitText(c.bytes);
    ASSERT_FALSE(split.lines.empty()) << c.name;
    EXPECT_EQ(split.lines[0].keptLength, c.kept) << c.name;
    EXPECT_EQ(split.lines[0].rawKeptLength, c.rawKept) << c.name;
  }
}

// The delivered lines agree with the reference splitter on many mixed inputs.
TEST(LineRulesTest, DeliveredLinesMatchTheReference) {
  const std::string alphabet = std::string("ab \t\r\n") + EOF26;
  std::uint32_t seed = 2024;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    const std::size_t size = next(600);
    // Mostly text, so that some lines pass 255 bytes.
    while (bytes.size() < size) {
      bytes += next(40) == 0 ? alphabet[next(7)] : alphabet[next(3)];
    }
    const lines::SplitFile split = lines::SplitText(bytes);
    std::vector<std::string> delivered;
    for (std::size_t i = 0; i < split.delivered; ++i) {
      delivered.push_back(bytes.substr(split.lines[i].start, split.lines[i].textLength));
    }
    ASSERT_EQ(delivered, reference::SplitLines(bytes)) << "round " << round;
  }
}

// The scans on pieces: where a text stops with little room, and a line end split between
// pieces.
TEST(LineRulesTest, ScansStopWhereTheirPieceOrRoomEnds) {
  struct {
    const char* name;
    std::string piece;
    std::size_t room;
    std::size_t length;
    lines::TextStop stop;
  } texts[] = {
      {"break", "ab\ncd", 10, 2, lines::TextStop::Break},
      {"26", "ab" + EOF26, 10, 2, lines::TextStop::Cut},
      {"room used up before a break", "abc\n", 3, 3, lines::TextStop::Full},
      {"room and piece end together", "abc", 3, 3, lines::TextStop::Full},
      {"piece ends first", "abc", 4, 3, lines::TextStop::More},
      {"empty piece", "", 4, 0, lines::TextStop::More},
  };
  for (const auto& t : texts) {
    lines::TextScan scan = lines::ScanText(Bytes(t.piece), t.piece.size(), t.room);
    EXPECT_EQ(scan.length, t.length) << t.name;
    EXPECT_EQ(scan.stop, t.stop) << t.name;
    std::string copy(t.room, '-');
    scan = lines::CopyText(Bytes(t.piece), t.piece.size(), t.room,
                           reinterpret_cast<unsigned char*>(copy.data()));
    EXPECT_EQ(scan.stop, t.stop) << t.name;
    EXPECT_EQ(copy.substr(0, scan.length), t.piece.substr(0, scan.length)) << t.name;
  }

  struct {
    const char* name;
    std::string first;
    std::string second;
    std::size_t consumed;  // of the second piece
    lines::EndStop stop;
  } ends[] = {
      {"CR, then LF", "x\r", "\ny", 1, lines::EndStop::NextLine},
      {"CR, then CR", "x\r", "\ry", 0, lines::EndStop::NextLine},
      {"LF, then CR", "\n", "\ry", 0, lines::EndStop::NextLine},
      {"CR, then text", "\r", "y", 0, lines::EndStop::NextLine},
      {"CR, then 26", "\r", EOF26, 0, lines::EndStop::EndOfData},
      {"rest of a line, then its end", "rest", "of it\r\ny", 7, lines::EndStop::NextLine},
      {"no end yet", "\r", "", 0, lines::EndStop::More},
  };
  for (const auto& e : ends) {
    lines::LineEndState state;
    lines::EndScan first = lines::ScanLineEnd(Bytes(e.first), e.first.size(), state);
    EXPECT_EQ(first.consumed, e.first.size()) << e.name;
    EXPECT_EQ(first.stop, lines::EndStop::More) << e.name;
    lines::EndScan second = lines::ScanLineEnd(Bytes(e.second), e.second.size(), state);
    EXPECT_EQ(second.consumed, e.consumed) << e.name;
    EXPECT_EQ(second.stop, e.stop) << e.name;
  }
}

// The line at data[at] when a copy can take it as it stands but for trailing blanks and a
// missing CR (LF or CR LF ended, at most 255 bytes of text, no 26, followed within data by a
// byte that is not a 26, and not the anchor once its blanks are gone): its length, and where
// its text ends once its trailing blanks are gone; a length of 0 where a copy cannot take it.
struct PlainLine {
  std::size_t length = 0;
  std::size_t kept = 0;
};

PlainLine PlainLineAt(const std::string& data, std::size_t at, const std::string& anchor) {
  std::size_t end = at;
  while (end < data.size() && data[end] != '\r' && data[end] != '\n' && data[end] != '\x1A') end++;
  const bool bare = end < data.size() && data[end] == '\n';
  const std::size_t next = end + (bare ? 1 : 2);
  if (next >= data.size() || end - at > 255 || data[next] == '\x1A') return {};
  if (!bare && (data[end] != '\r' || data[end + 1] != '\n')) return {};
  std::size_t kept = end;
  while (kept > at && data[kept - 1] == ' ') kept--;
  if (data.compare(at, kept - at, anchor) == 0) return {};
  return {next - at, kept};
}

TEST(StretchTest, EveryScanFindsTheSamePlainLines) {
  std::vector<lines::WideScan> scans;
  for (lines::WideScan scan :
       {lines::WideScan::Portable, lines::WideScan::Sse2, lines::WideScan::Avx2}) {
    if (lines::WideScanAvailable(scan)) scans.push_back(scan);
  }
  // The first three are lines that a copy takes; the anchor "anchor" is among them.
  const std::string pieces[] = {"plain",
                                "anchor",
                                "trail ",
                                "",
                                "  ",
                                std::string(200, 'w'),
                                std::string(255, 'v'),
                                std::string(256, 'u'),
                                "an" + EOF26,
                                "x",
                                "anchor  ",
                                std::string(253, 't') + "   "};
  const std::string ends[] = {"\r\n", "\r\n", "\r\n", "\n", "\r", "\n\r"};
  const std::string anchors[] = {"anchor", "", "trail", std::string(200, 'w'), "absent"};
  std::uint32_t seed = 77;
  auto next = [&seed](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int round = 0; round < 3000; ++round) {
    std::string data;
    const std::size_t count = 1 + next(round % 10 == 0 ? 400 : 40);
    const bool plain = round % 3 == 0;  // only lines that a copy takes
    const bool bare = round % 6 == 1;   // lines that a copy takes, all ended by a bare LF
    for (std::size_t i = 0; i < count; ++i) {
      // Lines of every length, so that the anchor and the other pieces start anywhere in
      // the 64-byte windows.
      if (next(3) == 0) {
        data += std::string(next(70), 'r');
      } else {
        data += plain || bare ? pieces[next(3)] : pieces[next(12)];
      }
      data += plain ? "\r\n" : bare ? "\n" : ends[next(6)];
    }
    const std::string& anchor = anchors[round % 5];
    // An output room of any size, with guard bytes after it that no copy may touch; bare LF
    // lines too, each of which writes a byte more than it reads.
    const bool anyRoom = round % 4 == 0 || round % 12 == 7;
    const std::size_t room =
        anyRoom ? next(static_cast<std::uint32_t>(data.size()) + 1) : data.size() + 64;
    constexpr std::size_t Guard = 256;
    const std::string where = "round " + std::to_string(round);
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    std::vector<unsigned char> out(room + Guard, 0xA5);
    const lines::Stretch found = lines::CopyStretch(bytes, data.size(), out.data(), room,
                                                    anchor.data(), anchor.size(), scans[0]);
    // The lines it takes are plain, counted, and copied with their trailing blanks removed
    // and CR LF.
    std::string expected;
    std::size_t at = 0;
    std::size_t taken = 0;
    while (at < found.length) {
      const PlainLine line = PlainLineAt(data, at, anchor);
      ASSERT_NE(line.length, 0u) << where << ": a line at " << at << " is not plain: "
                                 << testing::PrintToString(data.substr(at, 300)) << ", anchor "
                                 << anchor;
      expected += data.substr(at, line.kept - at) + "\r\n";
      at += line.length;
      taken++;
    }
    ASSERT_EQ(at, found.length) << where;
    EXPECT_EQ(found.lines, taken) << where;
    ASSERT_EQ(found.written, expected.size()) << where;
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(found.written)),
              expected)
        << where;
    EXPECT_EQ(std::count(out.begin() + static_cast<std::ptrdiff_t>(room), out.end(), 0xA5),
              static_cast<std::ptrdiff_t>(Guard))
        << where << ": a byte after the room was written";
    // It stops early only within the last bytes of the input or of the room, which it leaves
    // to the caller.
    if (found.length + anchor.size() + 2 + 130 + 128 + 257 < data.size() &&
        found.written + 200 + 128 + 257 < room) {
      EXPECT_EQ(PlainLineAt(data, found.length, anchor).length, 0u) << where << ": stopped early";
    }
    for (lines::WideScan scan : scans) {
      std::vector<unsigned char> other(room + Guard, 0xA5);
      const lines::Stretch again = lines::CopyStretch(bytes, data.size(), other.data(), room,
                                                      anchor.data(), anchor.size(), scan);
      const std::string what = where + ", scan " + std::to_string(static_cast<int>(scan));
      EXPECT_EQ(again.length, found.length) << what;
      EXPECT_EQ(again.lines, found.lines) << what;
      ASSERT_EQ(again.written, found.written) << what;
      EXPECT_TRUE(std::equal(
          other.begin(), other.begin() + static_cast<std::ptrdiff_t>(found.written), out.begin()))
          << what;
    }
  }
}

}  // namespace

namespace {

// Lines ended by a bare LF each write a byte more than they read: a long run of them still
// stops within the room, near its end, leaving the guard bytes after it as they were.
TEST(StretchTest, BareLfLinesStayInTheRoom) {
  struct Run {
    const char* name;
    std::string seventh;  // every seventh line, from the first
    std::string other;
    std::string seventhKept;
    std::string otherKept;
    int count;
  };
  const Run runs[] = {
      {"text, one line in seven with trailing blanks", "a  \n", "ab\n", "a", "ab", 3000},
      // Each byte read is a line and writes two: a whole window of missing CRs.
      {"empty lines only", "\n", "\n", "", "", 6000}};
  constexpr std::size_t Guard = 256;
  for (const Run& run : runs) {
    std::string data;
    for (int i = 0; i < run.count; ++i) data += i % 7 == 0 ? run.seventh : run.other;
    for (lines::WideScan scan :
         {lines::WideScan::Portable, lines::WideScan::Sse2, lines::WideScan::Avx2}) {
      if (!lines::WideScanAvailable(scan)) continue;
      for (std::size_t room : {300u, 1000u, 4097u, 8000u, 11000u}) {
        std::vector<unsigned char> out(room + Guard, 0xA5);
        const lines::Stretch found =
            lines::CopyStretch(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                               out.data(), room, "absent", 6, scan);
        const std::string where = std::string(run.name) + ", scan " +
                                  std::to_string(static_cast<int>(scan)) + ", room " +
                                  std::to_string(room);
        std::string expected;
        std::size_t length = 0;
        for (std::size_t i = 0; i < found.lines; ++i) {
          expected += (i % 7 == 0 ? run.seventhKept : run.otherKept) + "\r\n";
          length += (i % 7 == 0 ? run.seventh : run.other).size();
        }
        EXPECT_EQ(found.length, length) << where;
        ASSERT_EQ(found.written, expected.size()) << where;
        EXPECT_EQ(
            std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(found.written)),
            expected)
            << where;
        EXPECT_LE(found.written, room) << where;
        EXPECT_GE(found.written + 400, room) << where << ": stopped early";
        EXPECT_EQ(std::count(out.begin() + static_cast<std::ptrdiff_t>(room), out.end(), 0xA5),
                  static_cast<std::ptrdiff_t>(Guard))
            << where << ": a byte after the room was written";
      }
    }
  }
}

// count copies of line, then stop, then plain lines enough that the piece's end is far.
std::string LinesThenStopper(const std::string& line, std::size_t count, const std::string& stop) {
  std::string data;
  for (std::size_t i = 0; i < count; ++i) data += line;
  data += stop;
  for (int i = 0; i < 40; ++i) data += "qqqqqqqqqq\r\n";
  return data;
}

// The stretch at the start of data, copied into a room with 64 bytes to spare, and the bytes
// it wrote.
std::pair<lines::Stretch, std::string> CopyOfStretch(const std::string& data, const char* anchor,
                                                     lines::WideScan scan) {
  std::vector<unsigned char> out(data.size() + 64);
  const lines::Stretch found =
      lines::CopyStretch(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                         out.data(), out.size(), anchor, std::strlen(anchor), scan);
  return {found,
          std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(found.written))};
}

// Lines whose trailing blanks or bare LF are cut, and then a line that cannot be cut after all,
// at every place of the windows: the cut lines before it are kept, the rest is left alone.
TEST(StretchTest, CutLinesBeforeALineThatStopsAtEveryOffset) {
  struct Stopper {
    const char* name;
    std::string bytes;
    std::size_t linesBefore;  // of those before it, the lines the stretch keeps
  };
  const Stopper stoppers[] = {{"the anchor with trailing blanks", "anchor  \r\n", 0},
                              {"the anchor ended by a bare LF", "anchor\n", 0},
                              {"26 after a line end", EOF26, 1},
                              {"blanks before a lone CR", "  \rz", 0}};
  for (lines::WideScan scan :
       {lines::WideScan::Portable, lines::WideScan::Sse2, lines::WideScan::Avx2}) {
    if (!lines::WideScanAvailable(scan)) continue;
    for (const char* end : {"\r\n", "\n"}) {
      for (const Stopper& stopper : stoppers) {
        for (std::size_t length = 0; length < 70; ++length) {
          for (std::size_t count = 1; count <= 4; ++count) {
            const std::string line = std::string(length, 'p') + "   " + end;
            const std::size_t kept = count - stopper.linesBefore;
            const auto [found, written] =
                CopyOfStretch(LinesThenStopper(line, count, stopper.bytes), "anchor", scan);
            const std::string where = std::string(stopper.name) + ", scan " +
                                      std::to_string(static_cast<int>(scan)) + ", lines of " +
                                      std::to_string(length) + ", " + std::to_string(count) +
                                      (end[0] == '\n' ? ", bare LF" : ", CR LF");
            EXPECT_EQ(found.length, kept * line.size()) << where;
            EXPECT_EQ(found.lines, kept) << where;
            std::string expected;
            for (std::size_t i = 0; i < kept; ++i) expected += std::string(length, 'p') + "\r\n";
            ASSERT_EQ(found.written, expected.size()) << where;
            EXPECT_EQ(written, expected) << where;
          }
        }
      }
    }
  }
}

// A 26 after a line end, or a lone CR, at every place of the windows, their first byte
// included: the stretch holds the lines before it (for a 26, not the line it follows).
TEST(StretchTest, StopsAtA26OrALoneCrAtEveryOffset) {
  struct Stopper {
    const char* name;
    std::string bytes;
    std::size_t linesBefore;  // of those before it, the lines the stretch keeps
  };
  const Stopper stoppers[] = {{"26 after a line end", EOF26, 1}, {"lone CR", "\rz", 0}};
  for (lines::WideScan scan :
       {lines::WideScan::Portable, lines::WideScan::Sse2, lines::WideScan::Avx2}) {
    if (!lines::WideScanAvailable(scan)) continue;
    for (const Stopper& stopper : stoppers) {
      for (std::size_t length = 0; length < 70; ++length) {
        for (std::size_t count = 1; count <= 4; ++count) {
          const std::string line = std::string(length, 'p') + "\r\n";
          const std::size_t kept = count - stopper.linesBefore;
          const auto [found, written] =
              CopyOfStretch(LinesThenStopper(line, count, stopper.bytes), "absent", scan);
          const std::string where = std::string(stopper.name) + ", scan " +
                                    std::to_string(static_cast<int>(scan)) + ", lines of " +
                                    std::to_string(length) + ", " + std::to_string(count);
          EXPECT_EQ(found.length, kept * line.size()) << where;
          EXPECT_EQ(found.lines, kept) << where;
          EXPECT_EQ(found.written, kept * line.size()) << where;
        }
      }
    }
  }
}

}  // namespace

namespace {

// The first line of a stretch, which no window sees the byte before: it stops there as any
// line would, and a stretch of no bytes writes none.
TEST(StretchTest, FirstLineStopsAsAnyLine) {
  struct FirstLine {
    const char* name;
    std::string bytes;
    lines::Stretch expected;
    std::string text;  // what it writes
  };
  const FirstLine cases[] = {
      {"a 26", EOF26, {0, 0, 0}, ""},
      {"the anchor", "anchor\r\n", {0, 0, 0}, ""},
      {"an empty line ended by a bare LF, then the anchor", "\nanchor\r\n", {1, 2, 1}, "\r\n"},
      {"an empty line ended by a bare LF, then a 26", "\n" + EOF26, {0, 0, 0}, ""},
      {"an empty line ended by a bare LF, then a lone CR", "\n\rz", {1, 2, 1}, "\r\n"}};
  for (lines::WideScan scan :
       {lines::WideScan::Portable, lines::WideScan::Sse2, lines::WideScan::Avx2}) {
    if (!lines::WideScanAvailable(scan)) continue;
    for (const FirstLine& first : cases) {
      std::string data = first.bytes;
      for (int i = 0; i < 40; ++i) data += "qqqqqqqqqq\r\n";
      std::vector<unsigned char> out(data.size() + 300, 0xA5);
      const lines::Stretch found =
          lines::CopyStretch(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                             out.data(), out.size(), "anchor", 6, scan);
      const std::string where =
          std::string(first.name) + ", scan " + std::to_string(static_cast<int>(scan));
      EXPECT_EQ(found.length, first.expected.length) << where;
      EXPECT_EQ(found.lines, first.expected.lines) << where;
      ASSERT_EQ(found.written, first.expected.written) << where;
      EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(found.written)),
                first.text)
          << where;
    }
  }
}

}  // namespace
