// zandrel-script against the built zandrel: scripts made from generated tree pairs, applied by
// the real binary, must give the new tree in zandrel's output form; check must predict
// zandrel's outcome exactly, also for broken scripts; what zandrel cannot make is refused.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/reference.h"

namespace fs = std::filesystem;

namespace {

struct Ran {
  int status = -1;
  std::string out, err;
};

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Runs a shell command in dir, standard input from input.
Ran RunIn(const fs::path& dir, const std::string& command, const std::string& input = "") {
  fs::path in = dir / ".stdin", out = dir / ".stdout", err = dir / ".stderr";
  WriteFile(in, input);
  std::string line = "cd " + Quote(dir) + " && " + command + " <.stdin >.stdout 2>.stderr";
  int raw = std::system(line.c_str());
  Ran ran{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
  fs::remove(in);
  fs::remove(out);
  fs::remove(err);
  return ran;
}

std::string Script() {
  return Quote(ZANDREL_SCRIPT_BINARY);
}
std::string Zandrel() {
  return Quote(ZANDREL_BINARY);
}

// What zandrel writes for a file: every line as its reader delivers it, trailing blanks
// removed, CR LF after each.
std::string OutputForm(const std::string& bytes) {
  std::string out;
  for (std::string line : reference::SplitLines(bytes)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\r\n";
  }
  return out;
}

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/zandrel-script-test.XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Text with many equal lines: braces, blank lines, repeated statements; some lines with
// trailing blanks, some of 254 to 256 bytes, a few byte 26s.
class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  std::string Line() {
    static const std::vector<std::string> common = {
        "{",         "}",    "",          "begin",       "end;",           "  x := x + 1;",
        "if a then", "else", "  Inc(I);", "  return 0;", "#include <x.h>", "// note"};
    unsigned pick = Below(1000);
    if (pick < 550) return common[Below(common.size())];
    if (pick < 600) return common[Below(common.size())] + std::string(1 + Below(3), ' ');
    if (pick < 604) return std::string(254 + Below(3), 'x');
    if (pick < 606) return "cut\x1a here";
    return "line " + std::to_string(Below(400));
  }

  std::vector<std::string> Lines(unsigned count) {
    std::vector<std::string> lines;
    for (unsigned i = 0; i < count; ++i) lines.push_back(Line());
    return lines;
  }

  // Edits at any place, the first and last line included; sometimes the whole file anew.
  std::vector<std::string> Edit(std::vector<std::string> lines) {
    if (Below(10) == 0) return Lines(Below(12));
    for (unsigned edits = 1 + Below(5); edits > 0; --edits) {
      std::size_t at = Below(lines.size() + 1);
      unsigned kind = Below(4);
      if (kind == 0 && !lines.empty()) {
        at = std::min(at, lines.size() - 1);
        lines.erase(lines.begin() + static_cast<long>(at),
                    lines.begin() + static_cast<long>(std::min(lines.size(), at + 1 + Below(3))));
      } else if (kind == 1) {
        std::vector<std::string> added = Lines(1 + Below(3));
        lines.insert(lines.begin() + static_cast<long>(at), added.begin(), added.end());
      } else if (!lines.empty()) {
        lines[kind == 2 ? std::min(at, lines.size() - 1) : (Below(2) ? 0 : lines.size() - 1)] =
            Line();
      }
    }
    return lines;
  }

  // CR LF, LF or CR line ends; sometimes no line end after the last line.
  std::string Bytes(const std::vector<std::string>& lines) {
    static const char* const ends[] = {"\r\n", "\n", "\r"};
    std::string end = ends[Below(3)];
    std::string bytes;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      bytes += lines[i];
      if (i + 1 < lines.size() || Below(4) != 0) bytes += end;
    }
    return bytes;
  }

  unsigned Below(std::size_t n) {
    return static_cast<unsigned>(std::uniform_int_distribution<std::size_t>(0, n - 1)(random_));
  }

 private:
  std::mt19937 random_;
};

// Lines that zandrel cannot always carry: 255 bytes or more, or a 26 inside.
std::set<std::size_t> RiskyLines(const std::vector<std::string>& lines) {
  std::set<std::size_t> risky;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].size() >= 255 || lines[i].find('\x1a') != std::string::npos) risky.insert(i + 1);
  }
  return risky;
}

struct TreePair {
  std::vector<std::string> names;
  std::vector<std::string> oldBytes, newBytes;
  std::vector<std::set<std::size_t>> oldRisky, newRisky;
};

TreePair MakePair(Generator& generate, const fs::path& root) {
  TreePair pair;
  pair.names = {"a.pas", "lib/b.c", "lib/deep/c.txt", "same.txt"};
  for (const std::string& name : pair.names) {
    std::vector<std::string> oldLines = generate.Lines(1 + generate.Below(30));
    std::vector<std::string> newLines = name == "same.txt" ? oldLines : generate.Edit(oldLines);
    pair.oldBytes.push_back(generate.Bytes(oldLines));
    pair.newBytes.push_back(generate.Bytes(newLines));
    pair.oldRisky.push_back(RiskyLines(oldLines));
    pair.newRisky.push_back(RiskyLines(newLines));
    WriteFile(root / "old" / name, pair.oldBytes.back());
    WriteFile(root / "new" / name, pair.newBytes.back());
    fs::create_directories((root / "out" / name).parent_path());
  }
  return pair;
}

// zandrel's closing text: what it writes after its second prompt.
std::string ZandrelClosing(const std::string& output) {
  const std::string prompt = "Please enter the destination directory:";
  std::size_t at = output.find(prompt);
  return at == std::string::npos ? output : output.substr(at + prompt.size());
}

// check's closing text: its lines with CR LF, after the tallies.
std::string CheckClosing(const std::string& output) {
  std::size_t at = output.find("\r\n");
  if (at == std::string::npos) return output;
  std::size_t start = output.rfind('\n', at - 1);
  std::size_t from = start == std::string::npos ? 0 : start + 1;
  return output.substr(from);
}

// Each problem line "path:line: reason" must name a generated risky line.
void ExpectRiskyProblems(const TreePair& pair, const std::string& err, unsigned seed) {
  std::regex problem(R"(^(old|new)/(.*):([0-9]+): .*$)");
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (line.starts_with("zandrel-script: ")) continue;
    ASSERT_TRUE(std::regex_match(line, match, problem)) << "seed " << seed << ": " << line;
    auto name = std::find(pair.names.begin(), pair.names.end(), match[2].str());
    ASSERT_NE(name, pair.names.end()) << line;
    std::size_t file = static_cast<std::size_t>(name - pair.names.begin());
    const auto& risky = match[1] == "old" ? pair.oldRisky[file] : pair.newRisky[file];
    std::size_t number = std::stoul(match[3]);
    EXPECT_TRUE(risky.count(number) || number == 0) << "seed " << seed << ": " << line;
  }
}

TEST(ScriptRoundTrip, MadeScriptsGiveTheNewTreeAndCheckPredictsZandrel) {
  unsigned made = 0, refused = 0;
  for (unsigned seed = 1; seed <= 60; ++seed) {
    TempDir dir;
    Generator generate(seed);
    TreePair pair = MakePair(generate, dir.path());
    Ran make = RunIn(dir.path(), Script() + " make -o zandrel.dat old new");
    if (make.status == 2) {
      refused++;
      EXPECT_FALSE(fs::exists(dir.path() / "zandrel.dat"));
      EXPECT_EQ(make.out, "");
      ExpectRiskyProblems(pair, make.err, seed);
      continue;
    }
    ASSERT_EQ(make.status, 0) << "seed " << seed << ": " << make.err;
    made++;
    Ran zandrel = RunIn(dir.path(), Zandrel(), "old\nout\n");
    ASSERT_EQ(ZandrelClosing(zandrel.out), "SUCCESS !\r\n") << "seed " << seed;
    for (std::size_t i = 0; i < pair.names.size(); ++i) {
      fs::path target = dir.path() / "out" / pair.names[i];
      if (OutputForm(pair.oldBytes[i]) == OutputForm(pair.newBytes[i])) {
        EXPECT_FALSE(fs::exists(target)) << "seed " << seed << ": a section for an equal file";
      } else {
        EXPECT_EQ(ReadFile(target), OutputForm(pair.newBytes[i]))
            << "seed " << seed << ": " << pair.names[i];
      }
    }
    Ran check = RunIn(dir.path(), Script() + " check old");
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(CheckClosing(check.out), "SUCCESS !\r\n");
  }
  // Risky lines are rare enough that most pairs make a script.
  EXPECT_GT(made, 2 * refused) << made << " made, " << refused << " refused";
}

// Broken scripts: a line left out or an anchor changed. check must print zandrel's own closing
// text and exit as zandrel does.
TEST(ScriptRoundTrip, CheckPredictsZandrelOnBrokenScripts) {
  unsigned failing = 0;
  for (unsigned seed = 100; seed < 160; ++seed) {
    TempDir dir;
    Generator generate(seed);
    MakePair(generate, dir.path());
    Ran make = RunIn(dir.path(), Script() + " make old new");
    if (make.status != 0) continue;
    std::vector<std::string> lines;
    std::istringstream in(make.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    std::size_t at = generate.Below(lines.size());
    if (seed % 2 == 0 || lines[at][0] != '#') {
      lines.erase(lines.begin() + static_cast<long>(at));
    } else {
      lines[at].insert(1, "never ");
    }
    std::string script;
    for (const std::string& line : lines) script += line;
    WriteFile(dir.path() / "zandrel.dat", script);
    Ran zandrel = RunIn(dir.path(), Zandrel(), "old\nout\n");
    Ran check = RunIn(dir.path(), Script() + " check old");
    EXPECT_EQ(CheckClosing(check.out), ZandrelClosing(zandrel.out)) << "seed " << seed;
    EXPECT_EQ(check.status, zandrel.status) << "seed " << seed;
    if (zandrel.status == 1) failing++;
  }
  EXPECT_GT(failing, 10u);
}

// The planner's choices on small files, script line by script line ('|' between lines): each
// script must also give the new file through zandrel.
struct PlanCase {
  const char* what;
  std::string oldText, newText;
  const char* script;
};

TEST(ScriptPlanner, KeepsTheEngineRulesWithFewLines) {
  const std::string line255(255, 'L');
  const std::string tail = "t1\nt2\nt3\nt4\nt5\nt6\nend\n";
  const std::vector<PlanCase> cases = {
      {"a replaced line with a long tail: a block of its own keeps the last line", "a\nb\n" + tail,
       "a\nB\n" + tail, "!f|#b|>B|#end|>end|!!"},
      {"an anchor text that stands above: the nearer unique line is anchored and written again",
       "a\n}\nb\n}\nc\n", "a\n}\nb\n} // end\nc\n", "!f|#b|>b|>} // end|>c|!!"},
      {"equal lines all the way up: the second anchor moves on to the first unique line",
       "}\n}\n}\n" + tail, "}\n}\nX\n" + tail, "!f|#}|#t1|>}|>}|>X|>t1|#end|>end|!!"},
      {"a deleted line borrows the kept line after it as second anchor", "a\nb\nc\n" + tail,
       "a\nc\n" + tail, "!f|#b|#c|>c|#end|>end|!!"},
      {"lines added before the first line", "a\nb\nc\n", "new\na\nb\nc\n",
       "!f|#a|>new|>a|>b|>c|!!"},
      {"lines appended after the last line", "a\nb\nc\n", "a\nb\nc\nd\n", "!f|#c|>c|>d|!!"},
      {"the tail deleted: one anchor, nothing after it is copied", "a\nb\nc\nd\n", "a\nb\n",
       "!f|#c|!!"},
      {"a last line that also stands first: the tail's anchor is the first equal one below",
       "end\na\nb\n" + tail, "end\nA\nb\n" + tail, "!f|#a|>A|#end|>end|!!"},
      {"everything deleted", "a\nb\n", "", "!f|#a|!!"},
      {"a kept line of 255 bytes is copied, never written again", "x\n" + line255 + "\nend\n",
       "X\n" + line255 + "\nend\n", "!f|#x|>X|#end|>end|!!"},
      {"old lines that a 26 hides from zandrel: the file is written again", "a\nb\n\x1a\nc\n",
       "a\nb\n", "!f|#b|>b|!!"},
  };
  for (const PlanCase& c : cases) {
    TempDir dir;
    WriteFile(dir.path() / "old/f", c.oldText);
    WriteFile(dir.path() / "new/f", c.newText);
    fs::create_directories(dir.path() / "out");
    Ran make = RunIn(dir.path(), Script() + " make -o zandrel.dat old/f new/f");
    ASSERT_EQ(make.status, 0) << c.what << ": " << make.err;
    std::string script = ReadFile(dir.path() / "zandrel.dat");
    std::string shown;
    for (char ch : script) {
      if (ch != '\r') shown += ch == '\n' ? '|' : ch;
    }
    EXPECT_EQ(shown, std::string(c.script) + "|") << c.what;
    Ran zandrel = RunIn(dir.path(), Zandrel(), "old\nout\n");
    EXPECT_EQ(ZandrelClosing(zandrel.out), "SUCCESS !\r\n") << c.what;
    EXPECT_EQ(ReadFile(dir.path() / "out/f"), OutputForm(c.newText)) << c.what;
  }
}

struct RefusalCase {
  const char* what;
  const char* name;  // written in both trees unless only one has it
  std::string oldBytes, newBytes;
  const char* problem;  // the "path:line" expected at the start of a line on stderr
  bool onlyOld = false, onlyNew = false;
};

TEST(ScriptRefusals, EachReasonOnOneLineAndNothingWritten) {
  const std::string longLine(256, 'L');
  const std::string line255(255, 'M');
  const std::vector<RefusalCase> cases = {
      {"a file only in NEW", "extra.txt", "", "x\r\n", "new/extra.txt:0:", false, true},
      {"a file only in OLD", "gone.txt", "x\r\n", "", "old/gone.txt:0:", true, false},
      {"a backslash in a name", "back\\slash.txt", "a\r\n", "b\r\n", "new/back\\slash.txt:0:"},
      {"a CR in a name, shown as ^M", "cr\rname", "a\r\n", "b\r\n", "new/cr^Mname:0:"},
      {"a name beginning with !", "!bang", "a\r\n", "b\r\n", "new/!bang:0:"},
      {"a name ending in a blank", "blank ", "a\r\n", "b\r\n", "new/blank :0:"},
      {"a NEW line over 254 bytes to insert", "insert.txt", "a\r\nb\r\n",
       "a\r\n" + line255 + "\r\nb\r\n", "new/insert.txt:2:"},
      {"a NEW line longer than 255 bytes", "newlong.txt", "a\r\n", "a\r\n" + longLine + "\r\n",
       "new/newlong.txt:2:"},
      {"a byte 26 in a NEW line", "eof.txt", "a\r\nb\r\n", "a\r\nx\x1ay\r\nb\r\n",
       "new/eof.txt:2:"},
      {"a byte 26 that hides NEW lines", "hidden.txt", "a\r\n", "a\r\n\x1a\r\nb\r\n",
       "new/hidden.txt:2:"},
      {"a kept OLD line that zandrel would cut", "oldlong.txt", "a\r\n" + longLine + "\r\nb\r\n",
       "A\r\n" + longLine + "\r\nb\r\n", "old/oldlong.txt:2:"},
      {"a kept OLD line with a 26", "old26.txt", "a\r\nk\x1akept\r\nb\r\n",
       "A\r\nk\x1akept\r\nb\r\n", "old/old26.txt:2:"},
      {"a binary file: the line of its first NUL", "bin.dat", std::string("a\0b\r\n", 5),
       std::string("x\r\na\0c\r\n", 8), "new/bin.dat:2:"},
      {"an OLD file with no line", "empty.txt", "", "now\r\n", "old/empty.txt:0:"},
  };
  TempDir dir;
  for (const RefusalCase& c : cases) {
    if (!c.onlyNew) WriteFile(dir.path() / "old" / c.name, c.oldBytes);
    if (!c.onlyOld) WriteFile(dir.path() / "new" / c.name, c.newBytes);
  }
  fs::path deep = fs::path(std::string(150, 'd')) / (std::string(110, 'f') + ".txt");
  WriteFile(dir.path() / "old" / deep, "a\r\n");
  WriteFile(dir.path() / "new" / deep, "b\r\n");
  Ran make = RunIn(dir.path(), Script() + " make -o zandrel.dat old new");
  EXPECT_EQ(make.status, 2);
  EXPECT_EQ(make.out, "");
  EXPECT_FALSE(fs::exists(dir.path() / "zandrel.dat"));
  for (const RefusalCase& c : cases) {
    EXPECT_NE(("\n" + make.err).find(std::string("\n") + c.problem), std::string::npos)
        << c.what << "\n"
        << make.err;
  }
  EXPECT_NE(make.err.find("new/" + deep.string() + ":0: a name of more than 254 bytes"),
            std::string::npos)
      << make.err;

  // Every refused file alone is refused too: no problem hides behind another.
  for (const RefusalCase& c : cases) {
    TempDir one;
    if (!c.onlyNew) WriteFile(one.path() / "old" / c.name, c.oldBytes);
    if (!c.onlyOld) WriteFile(one.path() / "new" / c.name, c.newBytes);
    fs::create_directories(one.path() / "old");
    fs::create_directories(one.path() / "new");
    Ran alone = RunIn(one.path(), Script() + " make old new");
    EXPECT_EQ(alone.status, 2) << c.what;
    EXPECT_TRUE(alone.err.starts_with(c.problem)) << c.what << "\n" << alone.err;
  }
}

TEST(ScriptRefusals, LineEndsAndTrailingBlanksAloneGetNoSection) {
  TempDir dir;
  WriteFile(dir.path() / "old/crlf.txt", "a\r\nb  \r\n");
  WriteFile(dir.path() / "new/crlf.txt", "a\nb\n");
  WriteFile(dir.path() / "old/cr.txt", "x\ry\r");
  WriteFile(dir.path() / "new/cr.txt", "x \r\ny");
  Ran make = RunIn(dir.path(), Script() + " make old new");
  EXPECT_EQ(make.status, 0);
  EXPECT_EQ(make.out, "!!\r\n");
  EXPECT_EQ(make.err,
            "zandrel-script: 2 files differ only in line ends or trailing blanks, which zandrel "
            "makes alike: no section\n");
}

TEST(ScriptMake, TwoFilesAndExcludedNames) {
  TempDir dir;
  WriteFile(dir.path() / "v1.txt", "one\r\ntwo\r\nthree\r\n");
  WriteFile(dir.path() / "v2.txt", "one\r\n2\r\nthree\r\n");
  Ran named = RunIn(dir.path(), Script() + " make --name 'lib/x.txt' v1.txt v2.txt");
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out, "!lib\\x.txt\r\n#two\r\n>2\r\n>three\r\n!!\r\n");
  Ran plain = RunIn(dir.path(), Script() + " make v1.txt v2.txt");
  EXPECT_TRUE(plain.out.starts_with("!v2.txt\r\n"));

  WriteFile(dir.path() / "old/keep.txt", "a\r\n");
  WriteFile(dir.path() / "new/keep.txt", "b\r\n");
  WriteFile(dir.path() / "old/skip.o", "a\r\n");
  WriteFile(dir.path() / "new/only-new.o", "b\r\n");
  WriteFile(dir.path() / "new/build/x", "b\r\n");
  Ran excluded = RunIn(dir.path(), Script() + " make -x '*.o' -x build old new");
  EXPECT_EQ(excluded.status, 0) << excluded.err;
  EXPECT_EQ(excluded.out, "!keep.txt\r\n#a\r\n>b\r\n!!\r\n");
}

// A tree whose script is many pieces long, with one file refused at the walk's end: the
// script is written in pieces only where the refusal cannot undo it (a new file beside -o's
// FILE, or standard output with -k), and every thread count gives the same bytes and
// messages as one thread.
TEST(ScriptMake, WrittenInPiecesOnlyWhereARefusalCannotUndoIt) {
  TempDir dir;
  for (int i = 0; i < 400; ++i) {
    std::string name = "d0/f";
    name[1] = static_cast<char>('0' + i % 7);
    name += std::to_string(i) + ".txt";
    // Big files early in the walk, so that threads finish out of the walk's order.
    int lines = i % 50 == 0 ? 40000 : 30;
    std::string old, changed;
    for (int k = 0; k < lines; ++k) {
      std::string line = "line " + std::to_string(k) + " of " + name + "\r\n";
      old += line;
      if (k % 10 == 3) changed += "edited ";
      changed += line;
    }
    WriteFile(dir.path() / "old" / name, old);
    WriteFile(dir.path() / "new" / name, changed);
  }
  WriteFile(dir.path() / "old/zz.txt", "a\r\n");
  WriteFile(dir.path() / "new/zz.txt", "a\r\n" + std::string(300, 'z') + "\r\n");
  WriteFile(dir.path() / "kept.dat", "the script before\r\n");

  Ran toFile = RunIn(dir.path(), Script() + " make -o kept.dat old new");
  EXPECT_EQ(toFile.status, 2) << toFile.err;
  EXPECT_EQ(ReadFile(dir.path() / "kept.dat"), "the script before\r\n");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"kept.dat", "new", "old"}));
  Ran toOutput = RunIn(dir.path(), Script() + " make old new");
  EXPECT_EQ(toOutput.status, 2);
  EXPECT_EQ(toOutput.out, "");

  Ran kept = RunIn(dir.path(), Script() + " make -k old new");
  EXPECT_EQ(kept.status, 1) << kept.err;
  EXPECT_GT(kept.out.size(), 256u << 10);
  EXPECT_TRUE(kept.out.ends_with("!!\r\n"));
  Ran keptToFile = RunIn(dir.path(), Script() + " make -k -o k.dat old new");
  EXPECT_EQ(keptToFile.status, 1);
  EXPECT_EQ(ReadFile(dir.path() / "k.dat"), kept.out);
  EXPECT_EQ(keptToFile.err, kept.err);
  Ran oneThread = RunIn(dir.path(), "taskset -c 0 " + Script() + " make -k old new");
  EXPECT_EQ(oneThread.status, 1);
  EXPECT_EQ(oneThread.out, kept.out);
  EXPECT_EQ(oneThread.err, kept.err);
}

// The progress line: on standard error, only where it is a terminal (script(1) gives one),
// and only for trees of more than 300 files.
TEST(ScriptMake, ProgressOnlyOnATerminalForBigTrees) {
  TempDir dir;
  for (int i = 0; i < 301; ++i) {
    std::string name = std::to_string(i);
    WriteFile(dir.path() / "old" / name, "a\r\n");
    WriteFile(dir.path() / "new" / name, "b\r\n");
  }
  std::string make = Script() + " make -o zandrel.dat old new";
  Ran plain = RunIn(dir.path(), make);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  Ran terminal = RunIn(dir.path(), "script -qec " + Quote(make) + " /dev/null");
  EXPECT_EQ(terminal.status, 0);
  EXPECT_NE(terminal.out.find("\rzandrel-script: 288 of 301 files"), std::string::npos)
      << terminal.out;
  EXPECT_TRUE(terminal.out.ends_with("\r\x1b[K")) << terminal.out;

  fs::remove_all(dir.path() / "old/300");
  fs::remove_all(dir.path() / "new/300");
  Ran small = RunIn(dir.path(), "script -qec " + Quote(make) + " /dev/null");
  EXPECT_EQ(small.out, "");
}

// check --diff colours its diff by itself only where standard output is a terminal.
TEST(ScriptCheck, DiffColouredOnlyOnATerminal) {
  TempDir dir;
  WriteFile(dir.path() / "src/f.txt", "a\r\nb\r\nc\r\n");
  WriteFile(dir.path() / "zandrel.dat", "!f.txt\r\n#b\r\n>B\r\n>c\r\n!!\r\n");
  std::string check = Script() + " check --diff src";
  Ran plain = RunIn(dir.path(), check);
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("\n-b\n+B\n"), std::string::npos) << plain.out;
  Ran terminal = RunIn(dir.path(), "script -qec " + Quote(check) + " /dev/null");
  EXPECT_NE(terminal.out.find("\x1b[31m-b\x1b[m"), std::string::npos) << terminal.out;
  Ran never = RunIn(dir.path(), "script -qec " + Quote(check + " --color=never") + " /dev/null");
  EXPECT_EQ(never.out.find('\x1b'), std::string::npos) << never.out;
}

// On a terminal (with the terminal's own LF to CR LF turned off, so that the bytes show),
// every line of check ends in CR LF, as the report does; elsewhere its own lines end in LF.
TEST(ScriptCheck, OwnLinesEndLikeTheReportOnATerminal) {
  TempDir dir;
  WriteFile(dir.path() / "src/f.txt", "a\r\nb\r\nc\r\n");
  WriteFile(dir.path() / "zandrel.dat", "!f.txt\r\n#b\r\n>B\r\n!!\r\n");
  std::string check = Script() + " check --diff --color=never src";
  Ran terminal = RunIn(dir.path(), "script -qec " + Quote("stty -onlcr; " + check) + " /dev/null");
  EXPECT_NE(
      terminal.out.find("f.txt: 1 copied, 0 kept, 1 dropped, 1 inserted; 2 lines in the "
                        "target; 1 line after the last block not copied\r\n--- src/f.txt\r\n"),
      std::string::npos)
      << terminal.out;
  EXPECT_TRUE(terminal.out.ends_with("not copied\r\nSUCCESS !\r\n")) << terminal.out;
  for (std::size_t at = terminal.out.find('\n'); at != std::string::npos;
       at = terminal.out.find('\n', at + 1)) {
    EXPECT_TRUE(at > 0 && terminal.out[at - 1] == '\r') << "an LF alone at " << at;
  }
  Ran plain = RunIn(dir.path(), check);
  EXPECT_TRUE(
      plain.out.ends_with("\n+B\n1 of 1 section ends before its source: 1 line after "
                          "the last block not copied\nSUCCESS !\r\n"))
      << plain.out;
}

// Every entry below root, links followed: "d name" or "f name" and the bytes, sorted.
std::string TreeOf(const fs::path& root) {
  std::set<std::string> entries;
  if (!fs::exists(root)) return "";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = fs::relative(entry.path(), root).string();
    entries.insert(entry.is_directory() ? "d " + name : "f " + name + " " + ReadFile(entry.path()));
  }
  std::string tree;
  for (const std::string& entry : entries) tree += entry + "\n";
  return tree;
}

std::string WithoutRoot(std::string text, const fs::path& root) {
  for (std::size_t at; (at = text.find(root.string())) != std::string::npos;) {
    text.replace(at, root.string().size(), "@ROOT@");
  }
  return text;
}

// A tree for apply and zandrel, each given its own copy: files by path below the root, then a
// shell command run there.
struct ApplyCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;
  const char* setup;    // made before both runs
  const char* closing;  // the start of zandrel's closing text
  int status;
  const char* limit = "";         // a command that runs the program under a limit
  const char* zandrelSetup = "";  // made before zandrel's run only (what --mkdir makes)
  const char* applyOptions = "";
  bool skipSanitized = false;  // a memory limit, which the sanitizers' own memory exceeds
};

// apply is zandrel without its dialogue: on the same trees, with the answers src and dst, the
// same closing text, exit status and destination tree, and no banner or question before it.
TEST(ScriptApply, RunsAsZandrelDoes) {
  const std::string two = "!lib\\x.c\r\n#a\r\n>A\r\n#b\r\n>b\r\n!top.txt\r\n#q\r\n>Q\r\n!!\r\n";
  const std::pair<std::string, std::string> x = {"src/lib/x.c", "a\nb\n"};
  const std::pair<std::string, std::string> top = {"src/TOP.TXT", "q\n"};
  const std::string bigLines = [] {
    std::string lines = "first\n";
    for (int i = 0; i < 6000; ++i) lines += "a line of the big file\n";
    return lines + "last\n";
  }();
  const std::vector<ApplyCase> cases = {
      {"two targets, one found ignoring case",
       {{"zandrel.dat", two}, x, top},
       "mkdir -p dst/lib",
       "SUCCESS !\r\n",
       0},
      {"--mkdir makes dst/lib",
       {{"zandrel.dat", two}, x, top},
       "",
       "SUCCESS !\r\n",
       0,
       "",
       "mkdir -p dst/lib",
       "--mkdir"},
      {"--mkdir finds dst/LIB ignoring case",
       {{"zandrel.dat", two}, x, top},
       "mkdir -p dst/LIB",
       "SUCCESS !\r\n",
       0,
       "",
       "",
       "--mkdir"},
      {"--mkdir makes the destination itself",
       {{"zandrel.dat", two}, x, top},
       "rmdir dst",
       "SUCCESS !\r\n",
       0,
       "",
       "mkdir -p dst/lib",
       "--mkdir"},
      {"--mkdir follows no link below the destination",
       {{"zandrel.dat", two}, x, top},
       "mkdir elsewhere && ln -s ../elsewhere dst/lib",
       "Error occured:Could not open dst/lib/x.c !",
       1,
       "",
       "",
       "--mkdir"},
      {"--mkdir stops where the run stops",
       {{"zandrel.dat", "!a/f\r\n#x\r\n>y\r\n!b/g\r\n#x\r\n!!\r\n"}},
       "",
       "Error occured:Could not open src/a/f !",
       1,
       "",
       "",
       "--mkdir"},
      {"no script", {x}, "", "Error occured:Could not open @ROOT@/zandrel.dat !", 1},
      {"a script without an end line",
       {{"zandrel.dat", "!lib/x.c\r\n#a\r\n>A\r\n"}, x},
       "mkdir -p dst/lib",
       "Error occured:Unexpected end of patch file:@ROOT@/zandrel !",
       1},
      {"a damaged script",
       {{"zandrel.dat", "!lib/x.c\r\n#a\r\n#b\r\n!!\r\n"}, x},
       "mkdir -p dst/lib",
       "Error occured:@ROOT@/zandrel damaged or invalid !",
       1},
      {"a missing source",
       {{"zandrel.dat", "!nothing.txt\r\n#a\r\n!!\r\n"}},
       "",
       "Error occured:Could not open src/nothing.txt !",
       1},
      {"a missing target directory",
       {{"zandrel.dat", two}, x, top},
       "",
       "Error occured:Could not open dst/lib/x.c !",
       1},
      {"an anchor that never matches",
       {{"zandrel.dat", "!lib/x.c\r\n#zz\r\n>A\r\n!!\r\n"}, x},
       "mkdir -p dst/lib",
       "Error occured:Unexpected end of source:src/lib/x.c !",
       1},
      {"a write that the file-size limit stops",
       {{"zandrel.dat", "!big.txt\r\n#first\r\n>1\r\n#last\r\n>z\r\n!!\r\n"},
        {"src/big.txt", bigLines}},
       "",
       "Error occured:Write error to dst/big.txt !",
       1,
       "prlimit --fsize=32767 --"},
      {"a closing that the file-size limit stops",
       {{"zandrel.dat", "!big.txt\r\n#first\r\n>1\r\n#last\r\n>z\r\n!!\r\n"},
        {"src/big.txt", bigLines.substr(0, 6 + 50 * 23) + "last\n"}},
       "",
       "Error occured:Could not write dst/big.txt !",
       1,
       "prlimit --fsize=1024 --"},
      {"memory running out",
       {{"zandrel.dat", "!f.txt\r\n#x\r\n>y\r\n!!\r\n"}, {"src/F.TXT", "x\n"}},
       "long=$(printf 'n%.0s' $(seq 200)); seq 1 40000 | sed \"s|^|src/$long|\" | xargs touch",
       "Exception occured: out of memory\r\nProgram is terminated.\r\n",
       2,
       "prlimit --as=12582912 --",
       "",
       "",
       true},
  };
  for (const ApplyCase& c : cases) {
    if (c.skipSanitized && std::getenv("ZANDREL_SANITIZED") != nullptr) continue;
    TempDir zandrelRoot, applyRoot;
    for (const fs::path& root : {zandrelRoot.path(), applyRoot.path()}) {
      fs::create_directories(root / "src");
      fs::create_directories(root / "dst");
      for (const auto& [path, bytes] : c.files) WriteFile(root / path, bytes);
      ASSERT_EQ(RunIn(root, std::string("{ true\n") + c.setup + "\n}").status, 0) << c.what;
    }
    ASSERT_EQ(RunIn(zandrelRoot.path(), c.zandrelSetup).status, 0) << c.what;
    Ran zandrel = RunIn(zandrelRoot.path(), std::string(c.limit) + " " + Zandrel(), "src\ndst\n");
    Ran apply = RunIn(applyRoot.path(), std::string(c.limit) + " " + Script() + " apply " +
                                            c.applyOptions + " src dst");
    std::string closing = WithoutRoot(ZandrelClosing(zandrel.out), zandrelRoot.path());
    EXPECT_TRUE(closing.starts_with(c.closing)) << c.what << ": " << closing;
    EXPECT_EQ(WithoutRoot(apply.out, applyRoot.path()), closing) << c.what;
    EXPECT_EQ(zandrel.status, c.status) << c.what;
    EXPECT_EQ(apply.status, c.status) << c.what << ": " << apply.err;
    EXPECT_EQ(TreeOf(applyRoot.path() / "dst"), TreeOf(zandrelRoot.path() / "dst")) << c.what;
  }
}

// From another directory, apply runs as zandrel run in the script's directory: relative
// answers from there, not from a tree of the same names here, and the directory named as the
// system gives it, where a link leads to it and where ".." follows a link.
TEST(ScriptApply, RunsInTheScriptsDirectoryAsZandrelThere) {
  TempDir root;
  const fs::path real = root.path() / "real";
  for (const fs::path& tree : {real, root.path()}) {
    fs::create_directories(tree / "src");
    fs::create_directories(tree / "dst");
  }
  fs::create_directories(real / "sub");
  WriteFile(real / "src/f.txt", "a\nb\n");
  WriteFile(root.path() / "src/f.txt", "other\n");
  WriteFile(root.path() / "zandrel.dat", "!f.txt\r\n#other\r\n>decoy\r\n!!\r\n");
  fs::create_directory_symlink("real", root.path() / "link");
  fs::create_directory_symlink("real/sub", root.path() / "lsub");
  const std::vector<std::string> scripts = {
      "!f.txt\r\n#a\r\n>A\r\n#b\r\n>b\r\n!!\r\n",  // success: the answers' trees
      "!f.txt\r\n#a\r\n>A\r\n",                    // its text names the directory
      "!nothing.txt\r\n#a\r\n!!\r\n",              // a relative source in the text
  };
  for (const std::string& operand :
       {std::string("link/zandrel.dat"), std::string("lsub/../zandrel.dat"),
        (root.path() / "link/zandrel.dat").string()}) {
    for (const std::string& script : scripts) {
      WriteFile(real / "zandrel.dat", script);
      fs::remove_all(real / "dst");
      fs::create_directories(real / "dst");
      Ran zandrel = RunIn(root.path() / "link", Zandrel(), "src\ndst\n");
      const std::string zandrelTree = TreeOf(real / "dst");
      fs::remove_all(real / "dst");
      fs::create_directories(real / "dst");
      Ran apply = RunIn(root.path(), Script() + " apply src dst " + Quote(operand));
      EXPECT_EQ(apply.out, ZandrelClosing(zandrel.out)) << operand << ": " << apply.err;
      EXPECT_EQ(apply.status, zandrel.status) << operand;
      EXPECT_EQ(TreeOf(real / "dst"), zandrelTree) << operand;
      EXPECT_EQ(TreeOf(root.path() / "dst"), "") << operand;
    }
  }
  // The first script wrote its target, the second named the directory through no link.
  WriteFile(real / "zandrel.dat", scripts[1]);
  Ran apply = RunIn(root.path(), Script() + " apply src dst link/zandrel.dat");
  EXPECT_NE(apply.out.find(fs::canonical(real).string() + "/zandrel !"), std::string::npos)
      << apply.out;
}

// A script directory too long for zandrel: its path with the script's name passes 255 bytes,
// or the directory itself is past what zandrel asks the system for. apply gives zandrel's
// texts and status there.
TEST(ScriptApply, ALongScriptDirectoryFailsAsZandrelFails) {
  TempDir root;
  const std::string base = fs::canonical(root.path()).string();
  for (std::size_t length : {246u, 262u}) {
    ASSERT_LT(base.size() + 2, length);
    const std::string dir = std::string(length - base.size() - 1, 'd');
    const fs::path at = root.path() / dir;
    fs::create_directories(at / "src");
    fs::create_directories(at / "dst");
    WriteFile(at / "zandrel.dat", "!f.txt\r\n#a\r\n>A\r\n!!\r\n");
    WriteFile(at / "src/f.txt", "a\n");
    Ran zandrel = RunIn(at, Zandrel(), "src\ndst\n");
    Ran apply = RunIn(root.path(), Script() + " apply src dst " + Quote(dir + "/zandrel.dat"));
    const std::string closing = ZandrelClosing(zandrel.out);
    EXPECT_TRUE(closing.starts_with("Error occured:Could not open ")) << length << closing;
    EXPECT_EQ(apply.out, closing) << length << ": " << apply.err;
    EXPECT_EQ(apply.status, zandrel.status) << length;
    fs::remove_all(at);
  }
}

// Each operand is the answer that zandrel makes of the same line typed: cut at a 26 or a CR,
// and at 255 bytes. The script's missing source shows the answer in zandrel's text.
TEST(ScriptApply, OperandsAreTakenAsZandrelTakesAnAnswer) {
  TempDir dir;
  fs::create_directories(dir.path() / "src");
  fs::create_directories(dir.path() / "dst");
  WriteFile(dir.path() / "zandrel.dat", "!nothing.txt\r\n#a\r\n!!\r\n");
  const std::string slashes(252, '/');
  const std::vector<std::pair<std::string, std::string>> cases = {
      // the operand, and the line typed to zandrel
      {"src\x1a-more", "src\x1a-more\n"},
      {"src\rmore", "src\r\n"},
      {"src" + slashes + "more", "src" + slashes + "more\n"},
  };
  for (const auto& [operand, typed] : cases) {
    Ran zandrel = RunIn(dir.path(), Zandrel(), typed + "dst\n");
    Ran apply = RunIn(dir.path(), Script() + " apply " + Quote(operand) + " dst");
    const std::string closing = ZandrelClosing(zandrel.out);
    EXPECT_TRUE(closing.starts_with("Error occured:Could not open src")) << closing;
    EXPECT_EQ(closing.find("more"), std::string::npos) << closing;
    EXPECT_EQ(apply.out, closing);
    EXPECT_EQ(apply.status, zandrel.status);
  }
}

// A directory that --mkdir cannot make is said on standard error with the system's reason,
// and the run then fails at its target as zandrel does.
TEST(ScriptApply, MkdirSaysWhyADirectoryCannotBeMade) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"touch dst/lib", "cannot create the directory dst/lib: Not a directory"},
      {"ln -s ../src dst/lib", "cannot create the directory dst/lib: Too many levels of"},
  };
  for (const auto& [setup, reason] : cases) {
    TempDir dir;
    WriteFile(dir.path() / "zandrel.dat", "!lib/x.c\r\n#a\r\n>A\r\n!!\r\n");
    WriteFile(dir.path() / "src/lib/x.c", "a\n");
    fs::create_directories(dir.path() / "dst");
    ASSERT_EQ(RunIn(dir.path(), setup).status, 0);
    Ran apply = RunIn(dir.path(), Script() + " apply --mkdir src dst");
    EXPECT_NE(apply.err.find(reason), std::string::npos) << setup << ": " << apply.err;
    EXPECT_TRUE(apply.out.starts_with("Error occured:Could not open dst/lib/x.c !")) << apply.out;
    EXPECT_EQ(apply.status, 1);
  }
}

// make, then apply --mkdir into a destination that does not exist yet: the new tree, in
// zandrel's output form, and nothing else.
TEST(ScriptApply, AppliesWhatMakeWrote) {
  for (unsigned seed = 300; seed < 312; ++seed) {
    TempDir dir;
    Generator generate(seed);
    TreePair pair = MakePair(generate, dir.path());
    Ran make = RunIn(dir.path(), Script() + " make -o patch.dat old new");
    if (make.status != 0) continue;
    Ran apply = RunIn(dir.path(), Script() + " apply --mkdir old applied/tree patch.dat");
    ASSERT_EQ(apply.status, 0) << "seed " << seed << ": " << apply.out << apply.err;
    EXPECT_EQ(apply.out, "SUCCESS !\r\n");
    std::string expected;
    std::set<std::string> entries;
    for (std::size_t i = 0; i < pair.names.size(); ++i) {
      if (OutputForm(pair.oldBytes[i]) == OutputForm(pair.newBytes[i])) continue;
      for (fs::path at = fs::path(pair.names[i]).parent_path(); !at.empty();
           at = at.parent_path()) {
        entries.insert("d " + at.string());
      }
      entries.insert("f " + pair.names[i] + " " + OutputForm(pair.newBytes[i]));
    }
    for (const std::string& entry : entries) expected += entry + "\n";
    EXPECT_EQ(TreeOf(dir.path() / "applied/tree"), expected) << "seed " << seed;
  }
}

TEST(ScriptCommandLine, UsageErrorsGoToStandardErrorWithStatusTwo) {
  TempDir dir;
  const std::vector<std::string> wrong = {"",
                                          "frobnicate",
                                          "make",
                                          "make a",
                                          "make a b c",
                                          "make -q a b",
                                          "make a b -o",
                                          "check",
                                          "check a b c",
                                          "check --dest",
                                          "check --color=pink a",
                                          "apply a",
                                          "apply a b c d",
                                          "apply --mkdir=yes a b",
                                          "apply --frob a b",
                                          "apply '' b",
                                          "apply a ''",
                                          "apply \"$(printf '\\rx')\" b",
                                          "apply a b ''",
                                          "apply a b .",
                                          "apply a b sub/..",
                                          "apply a b sub/"};
  for (const std::string& args : wrong) {
    Ran ran = RunIn(dir.path(), Script() + " " + args);
    EXPECT_EQ(ran.status, 2) << args;
    EXPECT_EQ(ran.out, "") << args;
    EXPECT_NE(ran.err.find("Usage: zandrel-script"), std::string::npos) << args;
  }
  Ran help = RunIn(dir.path(), Script() + " --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("make [-o FILE]"), std::string::npos);
  EXPECT_EQ(help.err, "");
  Ran applyHelp = RunIn(dir.path(), Script() + " apply --help");
  EXPECT_EQ(applyHelp.status, 0);
  EXPECT_TRUE(applyHelp.out.starts_with("Usage: zandrel-script apply [--mkdir] SRC DEST"))
      << applyHelp.out;
  EXPECT_EQ(applyHelp.err, "");
  Ran version = RunIn(dir.path(), Script() + " --version");
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("zandrel-script ")) << version.out;
}

// Each verb's --help: its own usage and options on standard output, status 0, wherever it
// stands among the options; after "--" it is an operand like any other word.
TEST(ScriptCommandLine, EachVerbsHelpOnStandardOutput) {
  TempDir dir;
  struct HelpCase {
    const char* args;
    const char* usage;  // the start of standard output
    std::vector<std::string> shown, notShown;
  };
  const std::vector<HelpCase> cases = {
      {"make --help",
       "Usage: zandrel-script make [-o FILE] [-k] [--left-out FILE] [-x PATTERN]... [--name NAME] "
       "OLD NEW\n",
       {"\n  -o FILE        write the script", "\n  --name NAME    ", "\n  --help         "},
       {"zandrel-script check", "--dest"}},
      {"make -o x.dat --help", "Usage: zandrel-script make ", {}, {}},
      {"check --help",
       "Usage: zandrel-script check [--dest DIR] [--diff] [--color[=WHEN]] SRC",
       {"\n  --dest DIR     ", "\n  --color[=WHEN] colour", "\n  --help         "},
       {"zandrel-script make", "-o FILE"}},
      {"check --diff --help src", "Usage: zandrel-script check ", {}, {}},
  };
  for (const HelpCase& c : cases) {
    Ran ran = RunIn(dir.path(), Script() + " " + c.args);
    EXPECT_EQ(ran.status, 0) << c.args;
    EXPECT_EQ(ran.err, "") << c.args;
    EXPECT_TRUE(ran.out.starts_with(c.usage)) << c.args << "\n" << ran.out;
    for (const std::string& text : c.shown)
      EXPECT_NE(ran.out.find(text), std::string::npos) << text;
    for (const std::string& text : c.notShown)
      EXPECT_EQ(ran.out.find(text), std::string::npos) << text;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "x.dat"));
  Ran operand = RunIn(dir.path(), Script() + " check -- --help");
  EXPECT_EQ(operand.status, 1) << operand.err;
  EXPECT_NE(operand.out.find("Could not open"), std::string::npos) << operand.out;
  Ran flagWithValue = RunIn(dir.path(), Script() + " make --help=yes a b");
  EXPECT_EQ(flagWithValue.status, 2);
  EXPECT_TRUE(flagWithValue.err.starts_with("zandrel-script: make: unknown option --help\n"))
      << flagWithValue.err;
}

// Every spelling of an option with a value: short and long, the value attached or apart.
TEST(ScriptCommandLine, OptionValuesAttachedOrApart) {
  TempDir dir;
  WriteFile(dir.path() / "old/f.txt", "a\r\n");
  WriteFile(dir.path() / "new/f.txt", "b\r\n");
  WriteFile(dir.path() / "old/f.o", "a\r\n");
  WriteFile(dir.path() / "new/f.o", "b\r\n");
  const std::string script = "!f.txt\r\n#a\r\n>b\r\n!!\r\n";
  const std::vector<std::string> spellings = {
      "-o s.dat -x '*.o'", "-os.dat -x'*.o'", "--output s.dat --exclude '*.o'",
      "--output=s.dat --exclude=*.o", "-x '*.o' -- old new -o s.dat"};
  for (const std::string& options : spellings) {
    fs::remove(dir.path() / "s.dat");
    bool operandsFirst = options.find(" -- ") != std::string::npos;
    Ran ran = RunIn(dir.path(), Script() + " make " + options + (operandsFirst ? "" : " old new"));
    if (operandsFirst) {
      // After "--", "-o" and "s.dat" are operands: four of them.
      EXPECT_EQ(ran.status, 2) << options;
      EXPECT_TRUE(ran.err.starts_with("zandrel-script: make needs OLD and NEW\n")) << ran.err;
      continue;
    }
    EXPECT_EQ(ran.status, 0) << options << ": " << ran.err;
    EXPECT_EQ(ReadFile(dir.path() / "s.dat"), script) << options;
  }
  for (const char* name : {"--name lib/x.txt", "--name=lib/x.txt"}) {
    Ran ran = RunIn(dir.path(), Script() + " make " + name + " old/f.txt new/f.txt");
    EXPECT_EQ(ran.out, "!lib\\x.txt\r\n#a\r\n>b\r\n!!\r\n") << name << ": " << ran.err;
  }
  // --color takes its value only attached: the next word is an operand.
  WriteFile(dir.path() / "zandrel.dat", script);
  Ran color = RunIn(dir.path(), Script() + " check --color always");
  EXPECT_EQ(color.status, 1) << color.err;
  EXPECT_NE(color.out.find("Could not open always/f.txt !"), std::string::npos) << color.out;
}

}  // namespace
