// The line rules on whole buffers and on pieces: what each raw line is, what the reader
// delivers of it, and where a 26 ends the data.
#include "linefile/line_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/reference.h"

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

}  // namespace
