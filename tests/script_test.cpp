// zandrel-script against the built zandrel: scripts made from generated tree pairs, applied by
// the real binary, must give the new tree in zandrel's output form; check must predict
// zandrel's outcome exactly, also for broken scripts; what zandrel cannot make is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/reference.h"

namespace fs = std::filesystem;

namespace {

// The programs under test may be the Windows ones, run under wine by wrappers
// (tests/windows/host): their texts join paths with a backslash and name the build machine's
// files on wine's drive Z:, and what Windows cannot hold is left out there.
constexpr bool WindowsPrograms = ZANDREL_WINDOWS_PROGRAMS;

// Under wine a console program on a terminal writes through wine's console, which adds escapes
// of its own and wraps long lines: the bytes on the terminal are not the program's alone.
const char WineConsole[] = "a terminal under wine shows wine's console, not the program's bytes";

// A text of the programs with the paths in POSIX's forms: under wine every backslash becomes
// '/' and the drive Z: before a path of the build machine goes.
std::string PosixPaths(std::string text) {
  if (!WindowsPrograms) return text;
  std::replace(text.begin(), text.end(), '\\', '/');
  for (std::size_t at; (at = text.find("Z:/")) != std::string::npos;) text.erase(at, 2);
  return text;
}

// Names that no Windows directory holds (a backslash, a control byte, a trailing blank or
// dot): a tree on Windows cannot have them, and wine shows such a name of the build machine
// as another one.
bool WindowsCanName(std::string_view name) {
  if (name.empty() || name.back() == ' ' || name.back() == '.') return false;
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return c == '\\' || static_cast<unsigned char>(c) < 0x20; });
}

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

// Each problem line "path:line: reason" must name a generated risky line. A path shows the
// system's separator, which the generated names have as '/'.
void ExpectRiskyProblems(const TreePair& pair, const std::string& err, unsigned seed) {
  std::regex problem(R"(^(old|new)/(.*):([0-9]+): .*$)");
  std::istringstream lines(PosixPaths(err));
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

std::string LowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// Trees whose names may equal each other ignoring case, as files and as directories, so that
// one section would write over another's target, with files in one tree only: make -k must
// give a script that zandrel (which finds names ignoring case) turns into every NEW file it
// does not list, and list only files with a reason.
TEST(ScriptRoundTrip, KeepGoingMakesEveryFileOrListsIt) {
  const std::vector<std::string> pool = {"a.pas",   "A.pas",       "lib/b.c",  "Lib/b.c",
                                         "lib/d.c", "LIB/e/f.txt", "same.txt", "Same.TXT",
                                         "lib/e/g", "x/y/z.txt"};
  unsigned collided = 0, listed = 0;
  for (unsigned seed = 400; seed < 460; ++seed) {
    TempDir dir;
    Generator generate(seed);
    std::map<std::string, std::string> oldFiles, newFiles;
    for (const std::string& name : pool) {
      unsigned where = generate.Below(8);  // 0: OLD only, 1: NEW only, 2 and more: both
      if (where == 7) continue;
      std::vector<std::string> lines = generate.Lines(1 + generate.Below(12));
      if (where != 1) oldFiles[name] = generate.Bytes(lines);
      if (where != 0) newFiles[name] = generate.Bytes(where == 2 ? lines : generate.Edit(lines));
    }
    for (const auto& [name, bytes] : oldFiles) WriteFile(dir.path() / "old" / name, bytes);
    for (const auto& [name, bytes] : newFiles) {
      WriteFile(dir.path() / "new" / name, bytes);
      fs::create_directories((dir.path() / "out" / name).parent_path());
    }
    fs::create_directories(dir.path() / "old");
    fs::create_directories(dir.path() / "new");
    fs::create_directories(dir.path() / "out");
    Ran make = RunIn(dir.path(), Script() + " make -k --left-out extra.txt -o zandrel.dat old new");
    ASSERT_TRUE(make.status == 0 || make.status == 1) << "seed " << seed << ": " << make.err;
    std::set<std::string> extra;
    std::istringstream list(ReadFile(dir.path() / "extra.txt"));
    for (std::string name; std::getline(list, name);) extra.insert(name);
    bool oldOnly = std::any_of(oldFiles.begin(), oldFiles.end(),
                               [&](const auto& file) { return !newFiles.count(file.first); });
    EXPECT_EQ(make.status, extra.empty() && !oldOnly ? 0 : 1) << "seed " << seed;

    // Every leading part of every name of both trees, to tell names equal ignoring case.
    std::map<std::string, std::set<std::string>> spellings;
    for (const auto* files : {&oldFiles, &newFiles}) {
      for (const auto& [name, bytes] : *files) {
        for (std::size_t end = name.find('/');; end = name.find('/', end + 1)) {
          std::string part = name.substr(0, end);
          spellings[LowerAscii(part)].insert(part);
          if (end == std::string::npos) break;
        }
      }
    }
    auto collides = [&](const std::string& name) {
      for (std::size_t end = name.find('/');; end = name.find('/', end + 1)) {
        if (spellings[LowerAscii(name.substr(0, end))].size() > 1) return true;
        if (end == std::string::npos) return false;
      }
    };

    Ran zandrel = RunIn(dir.path(), Zandrel(), "old\nout\n");
    ASSERT_EQ(ZandrelClosing(zandrel.out), "SUCCESS !\r\n") << "seed " << seed;
    std::string expectedOut;
    for (const auto& [name, bytes] : newFiles) {
      bool made = !extra.count(name);
      if (!made) {
        listed++;
        bool risky =
            !RiskyLines(reference::SplitLines(bytes)).empty() ||
            (oldFiles.count(name) && (!RiskyLines(reference::SplitLines(oldFiles[name])).empty() ||
                                      reference::SplitLines(oldFiles[name]).empty()));
        EXPECT_TRUE(!oldFiles.count(name) || collides(name) || risky)
            << "seed " << seed << ": " << name << " listed without a reason\n"
            << make.err;
        if (collides(name)) collided++;
      } else {
        EXPECT_FALSE(collides(name)) << "seed " << seed << ": " << name;
        if (OutputForm(oldFiles[name]) != OutputForm(bytes)) {
          expectedOut += "f " + name + " " + OutputForm(bytes) + "\n";
        }
      }
    }
    // TreeOf puts each file's bytes after its name; their CR LF lines hold no '\n' alone, so
    // the entries are compared as a whole text.
    std::string outText = TreeOf(dir.path() / "out");
    std::string filesOnly;
    for (std::size_t at = 0; at < outText.size();) {
      std::size_t end = outText.find('\n', at);
      while (end != std::string::npos && end > 0 && outText[end - 1] == '\r') {
        end = outText.find('\n', end + 1);
      }
      if (end == std::string::npos) end = outText.size();
      std::string entry = outText.substr(at, end - at);
      if (!entry.starts_with("d ")) filesOnly += entry + "\n";
      at = end + 1;
    }
    EXPECT_EQ(filesOnly, expectedOut) << "seed " << seed << "\n" << make.err;
  }
  EXPECT_GT(collided, 10u);
  EXPECT_GT(listed, collided);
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
    EXPECT_EQ(CheckClosing(check.out), ZandrelClosing(zandrel.out)) << "seed " << seed << check.err;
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
      {"an OLD line to drop that no anchor can name: its line", "drop.txt", line255 + "\r\nc\r\n",
       "b\r\nc\r\n", "old/drop.txt:1:"},
  };
  TempDir dir;
  for (const RefusalCase& c : cases) {
    if (WindowsPrograms && !WindowsCanName(c.name)) continue;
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
  const std::string problems = PosixPaths(make.err);
  for (const RefusalCase& c : cases) {
    if (WindowsPrograms && !WindowsCanName(c.name)) continue;
    EXPECT_NE(("\n" + problems).find(std::string("\n") + c.problem), std::string::npos)
        << c.what << "\n"
        << make.err;
  }
  // Windows opens no path of more than 259 bytes, so there the file cannot even be read.
  const std::string deepProblem =
      WindowsPrograms ? "old/" + deep.string() + ":0: cannot be read"
                      : "new/" + deep.string() + ":0: a name of more than 254 bytes";
  EXPECT_NE(problems.find(deepProblem), std::string::npos) << make.err;

  // Every refused file alone is refused too: no problem hides behind another.
  for (const RefusalCase& c : cases) {
    if (WindowsPrograms && !WindowsCanName(c.name)) continue;
    TempDir one;
    if (!c.onlyNew) WriteFile(one.path() / "old" / c.name, c.oldBytes);
    if (!c.onlyOld) WriteFile(one.path() / "new" / c.name, c.newBytes);
    fs::create_directories(one.path() / "old");
    fs::create_directories(one.path() / "new");
    Ran alone = RunIn(one.path(), Script() + " make old new");
    EXPECT_EQ(alone.status, 2) << c.what;
    EXPECT_TRUE(PosixPaths(alone.err).starts_with(c.problem)) << c.what << "\n" << alone.err;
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

// A --name that cannot stand as the header's name is a usage error that names the option and
// its value, with or without -k, before any file is read: NEW's own name is not at fault.
TEST(ScriptMake, NameOptionSaysWhatIsWrongWithItsValue) {
  TempDir dir;
  WriteFile(dir.path() / "v1.txt", "one\r\n");
  WriteFile(dir.path() / "v2.txt", "1\r\n");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"..", "a name with a '..' component, which zandrel refuses"},
      {"lib\\..\\x.txt", "a name with a '..' component, which zandrel refuses"},
      {"x.txt ", "a name ending in a blank, which a header line loses"},
      {"!x.txt", "a name beginning with '!', which makes its header the end line"},
      {"lib/", "a name whose last component is empty or '.', which names no file"},
      {"lib/.", "a name whose last component is empty or '.', which names no file"},
      {std::string(255, 'n'), "a name of more than 254 bytes"},
  };
  for (const char* keepGoing : {"", "-k "}) {
    for (const auto& [value, reason] : cases) {
      Ran make = RunIn(dir.path(), Script() + " make " + keepGoing + "--name " + Quote(value) +
                                       " v1.txt v2.txt");
      EXPECT_EQ(make.status, 2) << value;
      EXPECT_EQ(make.out, "") << value;
      EXPECT_TRUE(
          make.err.starts_with("zandrel-script: make: --name '" + value + "': " + reason + "\n"))
          << value << "\n"
          << make.err;
      EXPECT_EQ(make.err.find("v2.txt"), std::string::npos) << make.err;
    }
  }
  Ran backslashes = RunIn(dir.path(), Script() + " make --name 'lib\\x.txt' v1.txt v2.txt");
  EXPECT_EQ(backslashes.status, 0) << backslashes.err;
  EXPECT_EQ(backslashes.out, "!lib\\x.txt\r\n#one\r\n>1\r\n!!\r\n");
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
  Ran dotdot = RunIn(dir.path(), Script() + " make --name '../x.txt' v1.txt v2.txt");
  EXPECT_EQ(dotdot.status, 2);
  EXPECT_TRUE(
      dotdot.err.starts_with("zandrel-script: make: --name '../x.txt': a name with a '..' "
                             "component"))
      << dotdot.err;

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

// Links: each directory is walked once, a loop or a second way to a directory is one
// problem line, a link that leads out of its tree or to nothing is refused and never read;
// the counterpart in the other tree gets no line of its own. Links within the tree are
// followed as diff -r follows them.
TEST(ScriptMake, LinksAreFollowedOnlyWithinTheTreeAndEachDirectoryOnce) {
  TempDir dir;
  const fs::path& root = dir.path();
  WriteFile(root / "secret.txt", "outside\r\n");
  for (const char* tree : {"old", "new"}) {
    WriteFile(root / tree / "f.txt", "a\r\nb\r\n");
    WriteFile(root / tree / "d/x.txt", "x\r\n");
    fs::create_directory_symlink(".", root / tree / "self");
    fs::create_directory_symlink("..", root / tree / "d/up");
    fs::create_directory_symlink("d", root / tree / "alias");
  }
  WriteFile(root / "new/f.txt", "a\r\nc\r\n");
  WriteFile(root / "old/passwd.txt", "p\r\n");
  fs::create_symlink("/etc/passwd", root / "new/passwd.txt");
  WriteFile(root / "old/rel.txt", "r\r\n");
  fs::create_symlink("../secret.txt", root / "new/rel.txt");
  fs::create_symlink("missing.txt", root / "new/dangling.txt");
  fs::create_directory_symlink(root, root / "new/whole");
  Ran make = RunIn(root, "timeout 60 " + Script() + " make -o zandrel.dat old new");
  EXPECT_EQ(make.status, 2) << make.err;
  EXPECT_FALSE(fs::exists(root / "zandrel.dat"));
  std::set<std::string> lines;
  std::istringstream err(make.err);
  for (std::string line; std::getline(err, line);) lines.insert(line);
  const std::set<std::string> expected = {
      "old/alias:0: the same directory as old/d, which is walked already",
      "old/self:0: a loop back to old, which holds it",
      "old/d/up:0: a loop back to old, which holds it",
      "new/alias:0: the same directory as new/d, which is walked already",
      "new/self:0: a loop back to new, which holds it",
      "new/d/up:0: a loop back to new, which holds it",
      "new/passwd.txt:0: a symbolic link out of the tree",
      "new/rel.txt:0: a symbolic link out of the tree",
      "new/whole:0: a symbolic link out of the tree",
      "new/dangling.txt:0: a symbolic link that leads nowhere (No such file or directory)",
      "zandrel-script: nothing written: zandrel cannot make NEW from OLD (10 problems)",
  };
  EXPECT_EQ(lines, expected) << make.err;

  // Within the tree: a link to a file is read as the file, a link to a directory walked where
  // the directory itself is left out.
  TempDir within;
  for (const char* tree : {"old", "new"}) {
    WriteFile(within.path() / tree / "real/x.txt", "x\r\n");
    fs::create_directory_symlink("real", within.path() / tree / "lib");
    WriteFile(within.path() / tree / "f.txt", "f\r\n");
  }
  WriteFile(within.path() / "new/real/x.txt", "y\r\n");
  fs::create_symlink("real/x.txt", within.path() / "new/g.txt");
  WriteFile(within.path() / "old/g.txt", "x\r\n");
  Ran followed = RunIn(within.path(), Script() + " make -x real old new");
  EXPECT_EQ(followed.status, 0) << followed.err;
  EXPECT_EQ(followed.out, "!g.txt\r\n#x\r\n>y\r\n!lib\\x.txt\r\n#x\r\n>y\r\n!!\r\n");
}

// Of two ways to one directory, the link is refused and the directory walked at its own
// place, whichever of them the walk meets first.
TEST(ScriptMake, ALinkIsRefusedAsTheSecondWayToADirectory) {
  struct LinkCase {
    const char* dir;   // the directory's own place
    const char* link;  // a link to it
    const char* target;
  };
  const LinkCase cases[] = {
      {"a/dir", "z/link", "../a/dir"},
      {"z/dir", "a/link", "../z/dir"},
  };
  for (const LinkCase& c : cases) {
    TempDir dir;
    for (const char* tree : {"old", "new"}) {
      WriteFile(dir.path() / tree / c.dir / "f", tree == std::string("old") ? "1\n" : "2\n");
      fs::create_directories((dir.path() / tree / c.link).parent_path());
      fs::create_directory_symlink(c.target, dir.path() / tree / c.link);
    }
    Ran make = RunIn(dir.path(), Script() + " make -k --left-out extra.txt old new");
    EXPECT_EQ(make.status, 1) << c.link;
    std::string header = std::string("!") + c.dir + "/f\r\n";
    std::replace(header.begin(), header.end(), '/', '\\');
    EXPECT_EQ(make.out, header + "#1\r\n>2\r\n!!\r\n");
    EXPECT_EQ(make.err,
              std::string("old/") + c.link + ":0: the same directory as old/" + c.dir +
                  ", which is walked already\n" + "new/" + c.link +
                  ":0: the same directory as new/" + c.dir + ", which is walked already\n" +
                  "zandrel-script: 1 file left out: 0 only in NEW, 0 only in OLD, 1 that zandrel "
                  "cannot produce\n");
    EXPECT_EQ(ReadFile(dir.path() / "extra.txt"), std::string(c.link) + "\n");
  }
}

// -o and --left-out never replace OLD or NEW or a file within them, however the path reaches
// them, nor each other: refused before anything is read or written.
TEST(ScriptMake, RefusesAnOutputFileThatIsOrLiesInOldOrNew) {
  struct OutputCase {
    const char* in;  // where make runs, below the fixture
    const char* arguments;
    const char* message;
  };
  const OutputCase cases[] = {
      {".", "-o n.txt o.txt n.txt", "-o n.txt is NEW itself, which make only reads"},
      {".", "-o ./o.txt o.txt n.txt", "-o ./o.txt is OLD itself, which make only reads"},
      {".", "-o link.txt o.txt n.txt", "-o link.txt is NEW itself, which make only reads"},
      {".", "-o old old new", "-o old is OLD itself, which make only reads"},
      {".", "-o old/f old new", "-o old/f lies in OLD, which make only reads"},
      {"old", "-o zandrel.dat . ../new", "-o zandrel.dat lies in OLD, which make only reads"},
      {".", "-o alias/sub/x.dat old new", "-o alias/sub/x.dat lies in NEW, which make only reads"},
      {".", "-o out.dat --left-out new/list.txt old new",
       "--left-out new/list.txt lies in NEW, which make only reads"},
      {".", "-o out.dat --left-out ./out.dat old new",
       "-o out.dat and --left-out ./out.dat name the same file"},
      {".", "-o gone/x --left-out gone/x old new",
       "-o gone/x and --left-out gone/x name the same file"},
  };
  TempDir dir;
  const fs::path& root = dir.path();
  WriteFile(root / "o.txt", "a\n");
  WriteFile(root / "n.txt", "b\n");
  WriteFile(root / "old/f", "1\n");
  WriteFile(root / "new/f", "2\n");
  fs::create_directories(root / "new/sub");
  fs::create_directory_symlink("new", root / "alias");
  fs::create_symlink("n.txt", root / "link.txt");
  WriteFile(root / "out.dat", "kept\n");
  const std::string before = TreeOf(root);
  for (const OutputCase& c : cases) {
    Ran make =
        RunIn(root, std::string("(cd ") + c.in + " && " + Script() + " make " + c.arguments + ")");
    EXPECT_EQ(make.status, 2) << c.arguments;
    EXPECT_EQ(make.out, "") << c.arguments;
    EXPECT_EQ(make.err, std::string("zandrel-script: ") + c.message + "\n") << c.arguments;
    EXPECT_EQ(TreeOf(root), before) << c.arguments;
  }
  // From within a tree to a place outside both, the script is written.
  fs::remove_all(root / "new/sub");
  Ran beside = RunIn(root, "(cd old && " + Script() + " make -o ../made.dat . ../new)");
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(ReadFile(root / "made.dat"), "!f\r\n#1\r\n>2\r\n!!\r\n");
}

// Long names: zandrel joins each answer, a separator and the name within 255 bytes, so a
// name of 253 bytes still takes answers of one byte each. make confirms every such name and
// says once how long the answers may be; zandrel then makes NEW's file with such answers. A
// name of 254 bytes would leave both answers empty, one file as source and target.
TEST(ScriptMake, LongNamesGoEndToEndWithShortAnswers) {
  struct LongName {
    std::size_t length;
    std::string subdirectory;  // the name's directory in both trees, if any
  };
  for (const LongName& c : {LongName{233, ""}, LongName{240, "sub/"}, LongName{253, ""}}) {
    TempDir dir;
    const std::string name = c.subdirectory + std::string(c.length - c.subdirectory.size(), 'n');
    const std::string newBytes = "one\r\n2\r\nthree\r\n";
    WriteFile(dir.path() / "old" / name, "one\r\ntwo\r\nthree\r\n");
    WriteFile(dir.path() / "new" / name, newBytes);
    WriteFile(dir.path() / "old/short.txt", "a\r\n");
    WriteFile(dir.path() / "new/short.txt", "b\r\n");
    Ran make = RunIn(dir.path(), Script() + " make -o zandrel.dat old new");
    ASSERT_EQ(make.status, 0) << c.length << ": " << make.err;
    const std::size_t room = 254 - c.length;
    EXPECT_EQ(PosixPaths(make.err),
              "new/" + name + ": zandrel's answers for this script may have at most " +
                  std::to_string(room) + (room == 1 ? " byte\n" : " bytes\n"));
    fs::rename(dir.path() / "old", dir.path() / "s");
    fs::create_directories(dir.path() / "d" / c.subdirectory);
    Ran zandrel = RunIn(dir.path(), Zandrel(), "s\nd\n");
    EXPECT_TRUE(zandrel.out.ends_with("SUCCESS !\r\n")) << c.length << ": " << zandrel.out;
    EXPECT_EQ(ReadFile(dir.path() / "d" / name), newBytes) << c.length;
  }

  TempDir dir;
  const std::string name(254, 'n');
  WriteFile(dir.path() / "old" / name, "a\r\n");
  WriteFile(dir.path() / "new" / name, "b\r\n");
  Ran refused = RunIn(dir.path(), Script() + " make old new");
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(PosixPaths(refused.err)
                  .starts_with("new/" + name +
                               ":0: a name of 254 bytes, which leaves zandrel's answers "
                               "no room\n"))
      << refused.err;

  // A name that leaves the answers fewer than 128 bytes gets the note; a shorter one none.
  TempDir plain;
  WriteFile(plain.path() / "old" / std::string(127, 'p'), "a\r\n");
  WriteFile(plain.path() / "new" / std::string(127, 'p'), "b\r\n");
  Ran noted = RunIn(plain.path(), Script() + " make old new");
  EXPECT_EQ(noted.status, 0) << noted.err;
  EXPECT_NE(noted.err.find("at most 127 bytes"), std::string::npos) << noted.err;
  fs::rename(plain.path() / "old" / std::string(127, 'p'),
             plain.path() / "old" / std::string(126, 'p'));
  fs::rename(plain.path() / "new" / std::string(127, 'p'),
             plain.path() / "new" / std::string(126, 'p'));
  Ran quiet = RunIn(plain.path(), Script() + " make old new");
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err, "");
}

// -o FILE: a new file gets 0666 less the umask, as any created file; a replaced one keeps
// its permission bits.
TEST(ScriptMake, OutputFileModes) {
  struct ModeCase {
    const char* umask;
    int before;  // the mode of the FILE replaced, or -1 for none
    fs::perms expected;
  };
  using fs::perms;
  const std::vector<ModeCase> cases = {
      {"077", -1, perms::owner_read | perms::owner_write},
      {"022", -1, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read},
      {"022", 0600, perms::owner_read | perms::owner_write},
      {"077", 0755,
       perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
           perms::others_exec},
  };
  TempDir dir;
  WriteFile(dir.path() / "old/f.txt", "a\r\n");
  WriteFile(dir.path() / "new/f.txt", "b\r\n");
  for (const ModeCase& c : cases) {
    const fs::path out = dir.path() / "out.dat";
    fs::remove(out);
    if (c.before >= 0) {
      WriteFile(out, "before\r\n");
      fs::permissions(out, static_cast<perms>(c.before));
    }
    Ran make = RunIn(dir.path(), std::string("umask ") + c.umask + " && " + Script() +
                                     " make -o out.dat old new");
    ASSERT_EQ(make.status, 0) << make.err;
    EXPECT_EQ(ReadFile(out), "!f.txt\r\n#a\r\n>b\r\n!!\r\n");
    EXPECT_EQ(fs::status(out).permissions(), c.expected)
        << "umask " << c.umask << ", replacing " << c.before;
  }
}

// -o and --left-out write through what FILE is: a link, a chain of links or a relative link
// in another directory stays a link and the file it leads to gets the text; a device, a FIFO
// or a link to a pipe is written as it is; a dangling link and a directory are refused. The
// devices are reached through links made here, so that nothing outside the test is replaced
// where that fails.
TEST(ScriptMake, OutputsWriteThroughLinksAndIntoDevices) {
  if (WindowsPrograms) GTEST_SKIP() << "wine follows the links of the build machine itself";
  TempDir dir;
  WriteFile(dir.path() / "old/f", "a\n");
  WriteFile(dir.path() / "new/f", "b\n");
  WriteFile(dir.path() / "new/added", "n\n");
  const std::string script = "!f\r\n#a\r\n>b\r\n!!\r\n";
  const fs::path real = dir.path() / "real.dat";
  fs::create_directories(dir.path() / "sub");
  fs::create_symlink("real.dat", dir.path() / "one");
  fs::create_symlink("one", dir.path() / "chain");
  fs::create_symlink("../chain", dir.path() / "sub/up");
  for (const char* link : {"one", "chain", "sub/up"}) {
    for (const char* option : {"-o", "--left-out"}) {
      WriteFile(real, "stale\n");
      const std::string other = option[1] == 'o' ? " --left-out list" : " -o s.dat";
      Ran make =
          RunIn(dir.path(), Script() + " make -k " + option + " " + link + other + " old new");
      EXPECT_EQ(make.status, 1) << option << " " << link << ": " << make.err;
      EXPECT_TRUE(fs::is_symlink(dir.path() / link)) << option << " " << link;
      EXPECT_TRUE(fs::is_symlink(dir.path() / "one")) << option << " " << link;
      EXPECT_EQ(ReadFile(real), option[1] == 'o' ? script : "added\n") << option << " " << link;
    }
  }

  fs::create_symlink("/dev/null", dir.path() / "null");
  fs::create_symlink("/proc/self/fd/1", dir.path() / "stdout");
  fs::create_symlink("nowhere", dir.path() / "dangling");
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  struct PlaceCase {
    std::string command;
    int status;
    std::string out, err;
  };
  const std::vector<PlaceCase> cases = {
      {"make -o null old old", 0, "", ""},
      {"make -k --left-out null old new", 1, script,
       "new/added:0: a file only in NEW, which zandrel cannot create\n"
       "zandrel-script: 1 file left out: 1 only in NEW, 0 only in OLD, 0 that zandrel cannot "
       "produce\n"},
      {"make -o stdout old old | cat", 0, "!!\r\n", ""},
      {"timeout 20 cat fifo > got & " + Script() + " make -o fifo old old; wait; cat got", 0,
       "!!\r\n", ""},
      {"make -o dangling old old", 2, "",
       "zandrel-script: cannot write the script to dangling: a symbolic link that leads to "
       "nothing (nowhere)\n"},
      {"make -o sub old old", 2, "",
       "zandrel-script: cannot write the script to sub: Is a directory\n"},
  };
  for (const PlaceCase& c : cases) {
    std::string command = c.command;
    if (command.starts_with("make")) command = Script() + " " + command;
    Ran ran = RunIn(dir.path(), "(" + command + ")");
    EXPECT_EQ(ran.status, c.status) << c.command << ": " << ran.err;
    EXPECT_EQ(ran.out, c.out) << c.command;
    EXPECT_EQ(ran.err, c.err) << c.command;
  }
  for (const char* link : {"null", "stdout", "dangling"}) {
    EXPECT_TRUE(fs::is_symlink(dir.path() / link)) << link;
  }
  EXPECT_TRUE(fs::is_fifo(dir.path() / "fifo"));

  // A list that cannot be written leaves no new script: the list goes first.
  fs::create_symlink("/dev/full", dir.path() / "full");
  WriteFile(dir.path() / "s.dat", "before\n");
  Ran full = RunIn(dir.path(), Script() + " make -k --left-out full -o s.dat old new");
  EXPECT_EQ(full.status, 2);
  EXPECT_NE(full.err.find("cannot write the list of files left out to full: No space left on "
                          "device\n"),
            std::string::npos)
      << full.err;
  EXPECT_EQ(ReadFile(dir.path() / "s.dat"), "before\n");
}

// The command that runs strace with arguments. The leak checker of a sanitized build stops
// the process by tracing it, which it cannot do under strace: it stays off in a traced run.
std::string Strace(const std::string& arguments) {
  return "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace " + arguments;
}

// strace, where it is installed and may trace here (a container may forbid ptrace).
bool StraceWorks(std::string& why) {
  if (std::system("strace -o /dev/null true >/dev/null 2>&1") == 0) return true;
  why = std::system("command -v strace >/dev/null 2>&1") == 0
            ? "strace may not trace processes here"
            : "strace is not installed";
  return false;
}

// Every system call that opens, creates, or changes the attributes or names of a file, with
// each descriptor's path (-y): for make, none may touch OLD or NEW but to open for reading.
TEST(ScriptMake, OpensTheTreesForReadingOnlyAndChangesNothingThere) {
  std::string why;
  if (!StraceWorks(why)) GTEST_SKIP() << why;
  TempDir dir;
  const fs::path& root = dir.path();
  for (const char* tree : {"old", "new"}) {
    WriteFile(root / tree / "f.txt", "a\r\nb\r\n");
    WriteFile(root / tree / "lib/g.txt", "g\r\n");
    WriteFile(root / tree / "same.txt", "s\r\n");
    fs::create_symlink("f.txt", root / tree / "link.txt");
  }
  WriteFile(root / "new/f.txt", "a\r\nc\r\n");
  WriteFile(root / "new/lib/g.txt", "G\r\n");
  const std::string calls =
      "open,openat,openat2,creat,chmod,fchmod,fchmodat,utimensat,setxattr,fsetxattr,lsetxattr,"
      "chown,fchown,fchownat,rename,renameat,renameat2,unlink,unlinkat";
  const std::string trees[] = {(root / "old").string(), (root / "new").string()};
  for (const std::string output : {"", " -o out.dat"}) {
    Ran traced = RunIn(root, Strace("-f -y -o trace.txt -e trace=") + calls + " " + Script() +
                                 " make" + output + " " + Quote(trees[0]) + " " + Quote(trees[1]));
    ASSERT_EQ(traced.status, 0) << traced.err;
    EXPECT_NE(traced.out + ReadFile(root / "out.dat"), "");
    std::istringstream trace(ReadFile(root / "trace.txt"));
    int opened = 0;
    for (std::string line; std::getline(trace, line);) {
      bool inTrees = false;
      for (const std::string& tree : trees) {
        for (const char* before : {"\"", "<"}) {
          inTrees |= line.find(before + tree + "/") != std::string::npos ||
                     line.find(before + tree + "\"") != std::string::npos ||
                     line.find(before + tree + ">") != std::string::npos;
        }
      }
      if (!inTrees || line.find(" = -1 ") != std::string::npos) continue;
      // With threads, strace may split a call: "<... openat resumed>" ends an open.
      const bool open =
          line.find("open(") != std::string::npos || line.find("openat(") != std::string::npos ||
          line.find("openat2(") != std::string::npos || line.find("<... open") != std::string::npos;
      EXPECT_TRUE(open) << "make" << output << " changes the trees: " << line;
      for (const char* flag : {"O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_APPEND"}) {
        EXPECT_EQ(line.find(flag), std::string::npos) << "make" << output << ": " << line;
      }
      opened += open && line.find("f.txt") != std::string::npos;
    }
    EXPECT_GE(opened, 2) << "the trace shows no file of the trees opened";
    fs::remove(root / "trace.txt");
  }
}

// The walk stops below a directory whose name is already too long for a header: one line
// for it, counted as one file, and the work does not grow with what lies deeper.
TEST(ScriptMake, DeepNestingStopsAtTheFirstNameTooLong) {
  auto nested = [](std::size_t depth) {
    std::string chain = "a";
    for (std::size_t k = 1; k < depth; ++k) chain += "/a";
    return chain;
  };
  auto makeTrees = [&](const fs::path& root, std::size_t depth) {
    WriteFile(root / "old" / nested(depth) / "f", "1\n");
    WriteFile(root / "new" / nested(depth) / "f", "2\n");
  };
  TempDir dir;
  makeTrees(dir.path(), 300);
  Ran make = RunIn(dir.path(), Script() + " make -k --left-out extra.txt old new");
  EXPECT_EQ(make.status, 1);
  EXPECT_EQ(make.out, "!!\r\n");
  const std::string first = nested(128);  // 255 bytes
  EXPECT_EQ(make.err, "new/" + first +
                          ":0: a name of more than 254 bytes\n"
                          "zandrel-script: 1 file left out: 0 only in NEW, 0 only in OLD, 1 that "
                          "zandrel cannot produce\n");
  EXPECT_EQ(ReadFile(dir.path() / "extra.txt"), first + "\n");

  std::string why;
  if (!StraceWorks(why)) GTEST_SKIP() << why;
  // The system calls a run makes, counted by strace.
  auto calls = [&](std::size_t depth) {
    TempDir trees;
    makeTrees(trees.path(), depth);
    Ran traced = RunIn(trees.path(), Strace("-f -c -o count.txt ") + Script() + " make old new");
    EXPECT_EQ(traced.status, 2) << traced.err;
    std::istringstream count(ReadFile(trees.path() / "count.txt"));
    std::string total;
    for (std::string line; std::getline(count, line);) {
      if (line.ends_with(" total")) total = line;
    }
    std::istringstream fields(total);
    std::string percent, seconds, perCall;
    long made = -1;
    fields >> percent >> seconds >> perCall >> made;
    return made;
  };
  const long shallow = calls(150), deep = calls(600);
  EXPECT_GT(shallow, 0);
  EXPECT_LT(deep, shallow + 100) << "the walk went on below the first name too long";
}

// Memory running out while two large files are read side by side is said, with status 2 and
// nothing written, for trees and for two files alike.
TEST(ScriptMake, MemoryRunningOutIsSaidAndEndsWithStatusTwo) {
  if (std::getenv("ZANDREL_SANITIZED") != nullptr) {
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
  }
  TempDir dir;
  std::string text;
  while (text.size() < (48u << 20)) text += "line of text here\n";
  WriteFile(dir.path() / "old/f", text);
  WriteFile(dir.path() / "new/f", text + "x\n");
  for (const char* operands : {"old new", "old/f new/f"}) {
    // About 78 MiB: less than the two files take.
    Ran make = RunIn(
        dir.path(), std::string("ulimit -v 80000 && ") + Script() + " make -o out.dat " + operands);
    EXPECT_EQ(make.status, 2) << operands;
    EXPECT_EQ(make.err, "zandrel-script: out of memory\n") << operands;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << operands << ": more than OLD and NEW";
  }
}

// Threads whose stacks do not fit in the address space leave the work to the caller's thread:
// the same script, not an internal error.
TEST(ScriptMake, ThreadsThatCannotBeHadLeaveTheWorkToOne) {
  if (std::getenv("ZANDREL_SANITIZED") != nullptr) {
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
  }
  TempDir dir;
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    WriteFile(dir.path() / "old" / ("f" + n), std::string("a\r\nb") + n + "\r\n");
    WriteFile(dir.path() / "new" / ("f" + n), std::string("a\r\nc") + n + "\r\n");
  }
  Ran free = RunIn(dir.path(), Script() + " make -o free.dat old new");
  ASSERT_EQ(free.status, 0) << free.err;
  // 64 MiB a thread's stack, within about 29 MiB of address space.
  Ran tight = RunIn(dir.path(), "ulimit -s 65536 && ulimit -v 30000 && " + Script() +
                                    " make -o tight.dat old new");
  EXPECT_EQ(tight.status, 0) << tight.err;
  EXPECT_EQ(tight.err, "");
  EXPECT_EQ(ReadFile(dir.path() / "tight.dat"), ReadFile(dir.path() / "free.dat"));
}

// A signal that ends make while it writes -o FILE removes the new file and leaves FILE as it
// was; the process ends by the signal. strace holds the write long enough to send it.
TEST(ScriptMake, EndingSignalsRemoveTheNewOutputFile) {
  std::string why;
  if (!StraceWorks(why)) GTEST_SKIP() << why;
  TempDir dir;
  WriteFile(dir.path() / "old/f.txt", "a\r\n");
  WriteFile(dir.path() / "new/f.txt", "b\r\n");
  const std::pair<const char*, int> signals[] = {{"INT", SIGINT},   {"TERM", SIGTERM},
                                                 {"HUP", SIGHUP},   {"QUIT", SIGQUIT},
                                                 {"USR1", SIGUSR1}, {"ALRM", SIGALRM}};
  for (const auto& [signal, number] : signals) {
    WriteFile(dir.path() / "out.dat", "before\r\n");
    // Job control, so that the background job does not start with SIGINT ignored.
    const std::string run =
        "set -m; strace -f -o /dev/null -e trace=pwrite64 -e inject=pwrite64:delay_enter=2000000 "
        "sh -c 'echo $$ >pid; exec " +
        std::string(ZANDREL_SCRIPT_BINARY) +
        " make -o out.dat old new' & "
        "for i in $(seq 2000); do set -- .out.dat.zandrel-*; [ -e \"$1\" ] && break; sleep 0.005; "
        "done; kill -" +
        signal + " $(cat pid); wait $!; echo $?";
    Ran ran = RunIn(dir.path(), "bash -c " + Quote(run));
    EXPECT_EQ(ran.out, std::to_string(128 + number) + "\n") << signal << ": " << ran.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename().string().starts_with(".out.dat")) left.push_back(entry.path());
    }
    EXPECT_EQ(left, std::vector<std::string>()) << signal;
    EXPECT_EQ(ReadFile(dir.path() / "out.dat"), "before\r\n") << signal;
  }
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
  if (WindowsPrograms) GTEST_SKIP() << WineConsole;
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
  if (WindowsPrograms) GTEST_SKIP() << WineConsole;
  Ran terminal = RunIn(dir.path(), "script -qec " + Quote(check) + " /dev/null");
  EXPECT_NE(terminal.out.find("\x1b[31m-b\x1b[m"), std::string::npos) << terminal.out;
  Ran never = RunIn(dir.path(), "script -qec " + Quote(check + " --color=never") + " /dev/null");
  EXPECT_EQ(never.out.find('\x1b'), std::string::npos) << never.out;
}

// On a terminal the diff shows every control byte of its names and lines as cat -v does, so
// that an insert line cannot move the cursor over the lines before it; C1 bytes alone in every
// locale, C1 characters too where it is UTF-8. To a pipe it is the bytes as they are.
TEST(ScriptCheck, DiffShowsControlBytesOnlyOnATerminal) {
  TempDir dir;
  const std::string inserts[] = {"rm -rf ~\x1b[1A\x1b[2K", "del\x7f", "c1 \x9b", "utf8 \xc2\x9b",
                                 "tab\there\x01"};
  std::string script = "!n\x1b.txt\r\n#b\r\n";
  for (const std::string& line : inserts) script += ">" + line + "\r\n";
  WriteFile(dir.path() / "zandrel.dat", script + "!!\r\n");
  WriteFile(dir.path() / "src/n\x1b.txt", "a\r\nb\r\n");
  const std::string check = Script() + " check --diff --color=never src";
  auto onTerminal = [&](const std::string& locale) {
    return RunIn(dir.path(), "script -qec " + Quote("stty -onlcr; LC_ALL=" + locale + " " + check) +
                                 " /dev/null")
        .out;
  };
  struct Seen {
    const char* locale;
    std::vector<std::string> lines;
  };
  const std::vector<Seen> cases = {
      {"C",
       {"--- src/n^[.txt", "+rm -rf ~^[[1A^[[2K", "+del^?", "+c1 M-^[", "+utf8 \xc2M-^[",
        "+tab\there^A"}},
      {"C.UTF-8",
       {"--- src/n^[.txt", "+rm -rf ~^[[1A^[[2K", "+del^?", "+c1 M-^[", "+utf8 M-BM-^[",
        "+tab\there^A"}},
  };
  for (const Seen& seen : cases) {
    const std::string out = onTerminal(seen.locale);
    for (const std::string& line : seen.lines) {
      EXPECT_NE(out.find("\n" + line + "\r\n"), std::string::npos)
          << seen.locale << ": " << line << "\n"
          << out;
    }
  }
  Ran piped = RunIn(dir.path(), "LC_ALL=C " + check);
  EXPECT_NE(piped.out.find("--- src/n\x1b.txt\n"), std::string::npos) << piped.out;
  for (const std::string& line : inserts) {
    EXPECT_NE(piped.out.find("\n+" + line + "\n"), std::string::npos) << line << "\n" << piped.out;
  }
}

// On a terminal (with the terminal's own LF to CR LF turned off, so that the bytes show),
// every line of check ends in CR LF, as the report does; elsewhere its own lines end in LF.
TEST(ScriptCheck, OwnLinesEndLikeTheReportOnATerminal) {
  TempDir dir;
  WriteFile(dir.path() / "src/f.txt", "a\r\nb\r\nc\r\n");
  WriteFile(dir.path() / "zandrel.dat", "!f.txt\r\n#b\r\n>B\r\n!!\r\n");
  std::string check = Script() + " check --diff --color=never src";
  if (WindowsPrograms) GTEST_SKIP() << WineConsole;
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

std::string WithoutRoot(std::string text, const fs::path& root) {
  text = PosixPaths(std::move(text));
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

// Wine itself breaks under a limit of the build machine: it needs more address space than a
// memory limit leaves, and the signal of a file-size limit ends wine's own processes.
bool HoldsUnderWine(const ApplyCase& c) {
  return std::string_view(c.limit).empty();
}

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
    if (WindowsPrograms && !HoldsUnderWine(c)) continue;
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
    // Windows takes ".." by the text of a path, so there "lsub/.." is the root itself.
    if (WindowsPrograms && operand.starts_with("lsub/")) continue;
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
  // The first script wrote its target, the second named the directory through no link: on
  // POSIX, where the system names its current directory so; on Windows it keeps the name it
  // was entered by.
  if (WindowsPrograms) return;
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
    // No Windows program starts in a directory of more than 259 bytes (wine starts it in
    // C:\windows instead), so zandrel cannot be run there.
    if (WindowsPrograms && length > 259) continue;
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

// check --diff keeps every byte that zandrel would only stream. Under a memory limit that
// zandrel and check without --diff run within, the diff's own shortage is said as check's,
// with status 2, and no report of zandrel's running out of memory is predicted.
TEST(ScriptCheck, DiffRunningOutOfMemoryIsChecksOwn) {
  if (std::getenv("ZANDREL_SANITIZED") != nullptr) {
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
  }
  TempDir dir;
  std::string text = "first\n";
  while (text.size() < (48u << 20)) text += "line of text here\n";
  WriteFile(dir.path() / "src/f.txt", text + "last\n");
  WriteFile(dir.path() / "zandrel.dat", "!f.txt\r\n#first\r\n>1\r\n#last\r\n>last\r\n!!\r\n");
  fs::create_directories(dir.path() / "dst");
  // About 78 MiB: less than the source and its target kept together take.
  const std::string limit = "ulimit -v 80000 && ";
  Ran zandrel = RunIn(dir.path(), limit + Zandrel(), "src\ndst\n");
  EXPECT_EQ(ZandrelClosing(zandrel.out), "SUCCESS !\r\n");
  EXPECT_EQ(zandrel.status, 0);
  Ran plain = RunIn(dir.path(), limit + Script() + " check src");
  EXPECT_TRUE(plain.out.ends_with("\nSUCCESS !\r\n")) << plain.out << plain.err;
  EXPECT_EQ(plain.status, 0);
  Ran diff = RunIn(dir.path(), limit + Script() + " check --diff src");
  EXPECT_EQ(diff.status, 2);
  EXPECT_EQ(diff.err, "zandrel-script: out of memory\n");
  EXPECT_EQ(diff.out.find("occured"), std::string::npos) << diff.out;
  EXPECT_EQ(diff.out.find("SUCCESS"), std::string::npos) << diff.out;
}

// check predicts a zandrel run from the script's directory: that directory named as the system
// gives it (links resolved), relative SRC and --dest taken from there. Its closing text and
// status are zandrel's there, never those of the current directory's trees.
TEST(ScriptCheck, PredictsZandrelRunInTheScriptsDirectory) {
  TempDir root;
  const fs::path real = root.path() / "p2";
  fs::create_directories(real / "src");
  fs::create_directories(real / "dst");
  fs::create_directories(real / "sub");
  fs::create_directories(root.path() / "p1/src");
  WriteFile(real / "src/f.txt", "a\nb\n");
  WriteFile(root.path() / "p1/src/f.txt", "other\n");
  WriteFile(root.path() / "p1/zandrel.dat", "!f.txt\r\n#other\r\n>decoy\r\n!!\r\n");
  fs::create_directory_symlink("../p2", root.path() / "p1/link");
  fs::create_directory_symlink("../p2/sub", root.path() / "p1/lsub");
  const std::vector<std::string> scripts = {
      "!f.txt\r\n#a\r\n>A\r\n#b\r\n>b\r\n!!\r\n",  // p2/src read: success
      "!f.txt\r\n#a\r\n>A\r\n",                    // its text names the directory
      "!nothing.txt\r\n#a\r\n!!\r\n",              // the relative source in the text
  };
  struct Operands {
    std::string script;
    std::string options;
  };
  const std::vector<Operands> cases = {
      {"../p2/zandrel.dat", ""},
      {"link/zandrel.dat", ""},
      {"lsub/../zandrel.dat", ""},
      {(root.path() / "p1/link/zandrel.dat").string(), ""},
      // dst lies in p2 only: as typed there, it is found.
      {"../p2/zandrel.dat", "--dest dst --diff "},
      {"link/zandrel.dat", "--dest dst "},
  };
  for (const std::string& script : scripts) {
    WriteFile(real / "zandrel.dat", script);
    Ran zandrel = RunIn(real, Zandrel(), "src\ndst\n");
    for (const Operands& operands : cases) {
      Ran check = RunIn(root.path() / "p1",
                        Script() + " check " + operands.options + "src " + Quote(operands.script));
      EXPECT_EQ(CheckClosing(check.out), ZandrelClosing(zandrel.out))
          << operands.options << operands.script << ": " << check.err;
      EXPECT_EQ(check.status, zandrel.status) << operands.script;
    }
  }
  // The second script's text names p2 itself, through no link.
  WriteFile(real / "zandrel.dat", scripts[1]);
  Ran check = RunIn(root.path() / "p1", Script() + " check src link/zandrel.dat");
  EXPECT_NE(check.out.find(fs::canonical(real).string() + "/zandrel !"), std::string::npos)
      << check.out;
  // The diff reads the source that the run read.
  WriteFile(real / "zandrel.dat", scripts[0]);
  check = RunIn(root.path() / "p1", Script() + " check --diff src ../p2/zandrel.dat");
  EXPECT_NE(check.out.find("\n-a\n+A\n"), std::string::npos) << check.out;
  EXPECT_EQ(check.err, "");
}

// Script directories around zandrel's limits: a script path past 255 bytes, and a directory
// longer than zandrel asks the system for (it then names the script from an empty directory).
// check names and reads the script as zandrel run there does, byte for byte.
TEST(ScriptCheck, ALongScriptDirectoryIsCutAsZandrelCutsIt) {
  TempDir root;
  const std::string base = fs::canonical(root.path()).string();
  for (std::size_t length = 240; length <= 257; ++length) {
    ASSERT_LT(base.size() + 2, length);
    const std::string dir = std::string(length - base.size() - 1, 'd');
    const fs::path at = root.path() / dir;
    fs::create_directories(at / "src");
    fs::create_directories(at / "dst");
    WriteFile(at / "zandrel.dat", "!f.txt\r\n#a\r\n>A\r\n");  // no end line: names the directory
    WriteFile(at / "src/f.txt", "a\n");
    Ran zandrel = RunIn(at, Zandrel(), "src\ndst\n");
    Ran check = RunIn(root.path(), Script() + " check src " + Quote(dir + "/zandrel.dat"));
    EXPECT_EQ(CheckClosing(check.out), ZandrelClosing(zandrel.out)) << length << ": " << check.err;
    EXPECT_EQ(check.status, zandrel.status) << length;
    fs::remove_all(at);
  }
}

// check writes nothing, anywhere: under strace, no file is opened for writing or created, and
// no call that changes a name, a mode, an owner, a time or an attribute is made, whatever the
// options and however the run ends.
TEST(ScriptCheck, OpensNothingForWritingAndChangesNoAttribute) {
  TempDir dir, traces;
  if (RunIn(dir.path(), "strace -f -o /dev/null true").status != 0) {
    GTEST_SKIP() << "strace is missing or may not trace here";
  }
  fs::create_directories(dir.path() / "dst");
  WriteFile(dir.path() / "src/f.txt", "a\r\nb\r\nc\r\n");
  WriteFile(dir.path() / "src/g.txt", "x\r\n");
  WriteFile(dir.path() / "dst/f.txt", "old\r\n");
  const std::string changes =
      "creat,chmod,fchmod,fchmodat,chown,fchown,fchownat,lchown,utime,utimes,utimensat,"
      "futimesat,setxattr,lsetxattr,fsetxattr,removexattr,lremovexattr,fremovexattr,rename,"
      "renameat,renameat2,unlink,unlinkat,mkdir,mkdirat,rmdir,link,linkat,symlink,symlinkat,"
      "truncate,ftruncate,fallocate";
  const std::vector<std::pair<std::string, std::string>> runs = {
      {"!f.txt\r\n#b\r\n>B\r\n>c\r\n!g.txt\r\n#x\r\n>y\r\n!!\r\n", ""},
      {"!f.txt\r\n#b\r\n>B\r\n>c\r\n!g.txt\r\n#x\r\n>y\r\n!!\r\n", "--dest dst --diff"},
      {"!f.txt\r\n#b\r\n>B\r\n>c\r\n!g.txt\r\n#x\r\n>y\r\n!!\r\n", "--diff --color=always"},
      {"!f.txt\r\n#b\r\n>B\r\n>c\r\n!g.txt\r\n#nothing\r\n", "--dest dst --diff"},  // fails
  };
  for (const auto& [script, options] : runs) {
    WriteFile(dir.path() / "zandrel.dat", script);
    Ran traced = RunIn(dir.path(), Strace("-f -qq -o ") + Quote(traces.path() / "trace") +
                                       " -e trace=open,openat,openat2," + changes + " " + Script() +
                                       " check " + options + " src");
    const std::string trace = ReadFile(traces.path() / "trace");
    EXPECT_NE(trace.find("zandrel.dat"), std::string::npos) << options << ": nothing traced";
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
      const bool opens = line.find("open") != std::string::npos;
      const bool writes =
          line.find("O_WRONLY") != std::string::npos || line.find("O_RDWR") != std::string::npos ||
          line.find("O_CREAT") != std::string::npos || line.find("O_TRUNC") != std::string::npos;
      EXPECT_TRUE(opens && !writes) << options << ": " << line;
    }
  }
}

// A destination where zandrel's creation or commit of a target fails: a tmpfs mounted with
// options over dst (each run gets a fresh one), or dst made by a shell command, and the
// programs run as root or as nobody.
struct DestinationCase {
  const char* what;
  const char* mount;  // tmpfs options; nullptr: no mount
  const char* setup;  // run in the root once dst is there, as root
  bool asNobody;
  std::vector<std::pair<std::string, std::string>> sources;  // below src/
  std::string script;
  const char* closing;      // the start of zandrel's closing text
  const char* runner = "";  // put before both commands: a limit, dropped capabilities
};

std::string Lines(std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() + 65 <= bytes; ++i) {
    std::string number = std::to_string(i);
    text += std::string(60 - number.size(), '0') + number + "\r\n";
  }
  return text + "zzz\r\n";
}

const char AsNobody[] = "setpriv --reuid=nobody --regid=nogroup --clear-groups -- ";

// Why the machine cannot run the cases, or "" where it can.
std::string DestinationCasesCannotRun(const fs::path& root, bool mounts, bool nobody) {
  if (geteuid() != 0) return "not run as root";
  if (mounts) {
    fs::create_directories(root / "probe");
    Ran probe = RunIn(root, "mount -t tmpfs -o size=4k tmpfs probe && umount probe");
    if (probe.status != 0) return "mount -t tmpfs is not permitted here: " + probe.err;
  }
  if (nobody && RunIn(root, std::string(AsNobody) + "true").status != 0) {
    return "setpriv cannot run a program as nobody here";
  }
  if (nobody && (RunIn(root, std::string(AsNobody) + Script() + " --version").status != 0 ||
                 RunIn(root, std::string(AsNobody) + Zandrel() + " --version").status != 0)) {
    return "nobody may not run the built programs where they lie";
  }
  return "";
}

// check --dest dst, then zandrel, each on a fresh dst: the same closing text and status.
void ExpectCheckPredictsRefusals(const fs::path& root, const std::vector<DestinationCase>& cases) {
  fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                            fs::perms::group_read | fs::perms::others_read);
  // No mount outlives the test, whatever assertion ends it.
  struct Unmount {
    const fs::path& root;
    ~Unmount() { RunIn(root, "mountpoint -q dst && umount dst; chattr -R -ia dst 2>/dev/null"); }
  } unmount{root};
  auto freshDestination = [&](const DestinationCase& row) {
    RunIn(
        root,
        "mountpoint -q dst && umount dst; chattr -R -ia dst 2>/dev/null; rm -rf dst && mkdir dst");
    if (row.mount) {
      ASSERT_EQ(RunIn(root, std::string("mount -t tmpfs -o ") + row.mount + " tmpfs dst").status,
                0);
    }
    // Braced, so that RunIn's own redirections leave the command's alone.
    ASSERT_EQ(RunIn(root, std::string("{ ") + row.setup + "; }").status, 0) << row.what;
  };
  for (const DestinationCase& row : cases) {
    fs::remove_all(root / "src");
    for (const auto& [name, bytes] : row.sources) WriteFile(root / "src" / name, bytes);
    WriteFile(root / "zandrel.dat", row.script);
    const std::string user = std::string(row.runner) + (row.asNobody ? AsNobody : "");
    freshDestination(row);
    Ran check = RunIn(root, user + Script() + " check --dest dst src");
    freshDestination(row);
    Ran zandrel = RunIn(root, user + Zandrel(), "src\ndst\n");
    RunIn(root, "mountpoint -q dst && umount dst");
    const std::string closing = ZandrelClosing(zandrel.out);
    EXPECT_TRUE(closing.starts_with(row.closing)) << row.what << ": " << closing;
    EXPECT_EQ(CheckClosing(check.out), closing) << row.what << ": " << check.err;
    EXPECT_EQ(check.status, zandrel.status) << row.what;
  }
}

const std::string Small = "!f.txt\r\n#zzz\r\n>zzz\r\n!!\r\n";
const std::string Two = "!f.txt\r\n#zzz\r\n>zzz\r\n!g.txt\r\n#zzz\r\n>zzz\r\n!!\r\n";

// Full and read-only file systems: a tmpfs of one 4 KiB page, of one or two files.
TEST(ScriptCheck, DestPredictsFullAndReadOnlyFileSystems) {
  TempDir root;
  if (std::string why = DestinationCasesCannotRun(root.path(), true, false); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string page = Lines(3000), twoPages = Lines(5000), blocks = Lines(40000);
  ExpectCheckPredictsRefusals(
      root.path(),
      {
          {"read-only",
           "ro",
           "true",
           false,
           {{"f.txt", page}},
           Small,
           "Error occured:Could not open dst/f.txt !"},
          {"no inode left",
           "nr_inodes=1",
           "true",
           false,
           {{"f.txt", page}},
           Small,
           "Error occured:Could not open dst/f.txt !"},
          {"no inode left for the second target",
           "nr_inodes=2",
           "true",
           false,
           {{"f.txt", page}, {"g.txt", page}},
           Two,
           "Error occured:Could not open dst/g.txt !"},
          {"room for one page", "size=4k", "true", false, {{"f.txt", page}}, Small, "SUCCESS !"},
          {"full at the closing write",
           "size=4k",
           "true",
           false,
           {{"f.txt", twoPages}},
           Small,
           "Error occured:Could not write dst/f.txt !"},
          {"full at a write of a full block",
           "size=4k",
           "true",
           false,
           {{"f.txt", blocks}},
           Small,
           "Error occured:Write error to dst/f.txt !"},
          {"the first target took the room",
           "size=4k",
           "true",
           false,
           {{"f.txt", page}, {"g.txt", page}},
           Two,
           "Error occured:Could not write dst/g.txt !"},
          {"the replaced target still holds its page",
           "size=4k",
           "printf old >dst/f.txt",
           false,
           {{"f.txt", page}},
           Small,
           "Error occured:Could not write dst/f.txt !"},
      });
}

// Another user: a directory it may not write, a sticky one holding another's target.
TEST(ScriptCheck, DestPredictsRefusalsToAnotherUser) {
  TempDir root;
  if (std::string why = DestinationCasesCannotRun(root.path(), false, true); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string page = Lines(3000);
  ExpectCheckPredictsRefusals(
      root.path(), {
                       {"a directory of root's",
                        nullptr,
                        "chmod 755 dst",
                        true,
                        {{"f.txt", page}},
                        Small,
                        "Error occured:Could not open dst/f.txt !"},
                       {"a directory anyone may write",
                        nullptr,
                        "chmod 777 dst",
                        true,
                        {{"f.txt", page}},
                        Small,
                        "SUCCESS !"},
                       {"a sticky directory with root's target",
                        nullptr,
                        "chmod 1777 dst && printf old >dst/f.txt",
                        true,
                        {{"f.txt", page}},
                        Small,
                        "Error occured:Could not write dst/f.txt !"},
                       {"a sticky directory with its own target",
                        nullptr,
                        "chmod 1777 dst && printf old >dst/f.txt && chown nobody dst/f.txt",
                        true,
                        {{"f.txt", page}},
                        Small,
                        "SUCCESS !"},
                       {"a new target in a sticky directory",
                        nullptr,
                        "chmod 1777 dst",
                        true,
                        {{"f.txt", page}},
                        Small,
                        "SUCCESS !"},
                   });
}

const char WithoutOwnerOverride[] =
    "setpriv --bounding-set=-dac_override,-fowner,-dac_read_search --inh-caps=-all -- ";
const char WithoutOwnerOverrideOrChown[] =
    "setpriv --bounding-set=-dac_override,-fowner,-dac_read_search,-chown --inh-caps=-all -- ";
const char InUserNamespace[] = "unshare -U -r ";

// Inode flags, root without CAP_FOWNER (dropped, or root of a user namespace that does not map
// the target's owner) and the file-size limit: each fails zandrel's commit or a write.
TEST(ScriptCheck, DestPredictsFlagsCapabilitiesAndSizeLimits) {
  TempDir root;
  if (std::string why = DestinationCasesCannotRun(root.path(), false, false); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::vector<std::pair<std::string, std::string>> probes = {
      {"touch probe && chattr +a probe && chattr -a probe",
       "this file system takes no inode flags (chattr)"},
      {std::string(WithoutOwnerOverride) + "true", "setpriv cannot drop capabilities here"},
      {std::string(InUserNamespace) + "true", "no user namespace may be made here"},
  };
  for (const auto& [probe, why] : probes) {
    if (RunIn(root.path(), probe).status != 0) GTEST_SKIP() << why;
  }
  const std::string page = Lines(3000), largerThanLimit = Lines(8000), blocks = Lines(40000);
  const char* refused = "Error occured:Could not write dst/f.txt !";
  // 3 KiB where the shell counts blocks of 512 bytes, 6 KiB where it counts kibibytes.
  const char* sizeLimit = "ulimit -f 6 && ";
  const std::string old = "printf old >dst/f.txt && ";
  const std::string sticky = "chmod 1777 dst && chown nobody dst && " + old;
  const std::vector<std::string> setups = {
      old + "chattr +i dst/f.txt",
      old + "chattr +a dst/f.txt",
      old + "chattr +a dst",
      "chattr +a dst",
      old + "chown nobody dst/f.txt",
      sticky + "chown 1000 dst/f.txt",
      sticky + "chown 1000 dst/f.txt",
      sticky + "chown 1000 dst/f.txt",
      sticky + "true",
  };
  ExpectCheckPredictsRefusals(
      root.path(),
      {
          {"an immutable target",
           nullptr,
           setups[0].c_str(),
           false,
           {{"f.txt", page}},
           Small,
           refused},
          {"an append-only target",
           nullptr,
           setups[1].c_str(),
           false,
           {{"f.txt", page}},
           Small,
           refused},
          {"a target in an append-only directory",
           nullptr,
           setups[2].c_str(),
           false,
           {{"f.txt", page}},
           Small,
           refused},
          {"a new target in an append-only directory",
           nullptr,
           setups[3].c_str(),
           false,
           {{"f.txt", page}},
           Small,
           refused},
          {"another's target, owner handed on without CAP_FOWNER",
           nullptr,
           setups[4].c_str(),
           false,
           {{"f.txt", page}},
           Small,
           refused,
           WithoutOwnerOverride},
          {"another's target in another's sticky directory without CAP_FOWNER",
           nullptr,
           setups[5].c_str(),
           false,
           {{"f.txt", page}},
           Small,
           refused,
           WithoutOwnerOverrideOrChown},
          {"another's target in another's sticky directory with CAP_FOWNER",
           nullptr,
           setups[6].c_str(),
           false,
           {{"f.txt", page}},
           Small,
           "SUCCESS !"},
          {"an unmapped owner's target in a sticky directory, root of a user namespace",
           nullptr,
           setups[7].c_str(),
           false,
           {{"f.txt", page}},
           Small,
           refused,
           InUserNamespace},
          {"a mapped owner's target in a sticky directory, root of a user namespace",
           nullptr,
           setups[8].c_str(),
           false,
           {{"f.txt", page}},
           Small,
           "SUCCESS !",
           InUserNamespace},
          {"a file-size limit above the target",
           nullptr,
           "true",
           false,
           {{"f.txt", page}},
           Small,
           "SUCCESS !",
           sizeLimit},
          {"a file-size limit at the closing write",
           nullptr,
           "true",
           false,
           {{"f.txt", largerThanLimit}},
           Small,
           refused,
           sizeLimit},
          {"a file-size limit at a write of a full block",
           nullptr,
           "true",
           false,
           {{"f.txt", blocks}},
           Small,
           "Error occured:Write error to dst/f.txt !",
           sizeLimit},
      });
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

// What stands in the way of a directory that --mkdir would make is said as prepare says it,
// naming the path, and nothing is made, not even what other targets need; the run then fails
// at its target as zandrel does. A destination that cannot be made is named with the
// system's reason, once.
TEST(ScriptApply, MkdirSaysWhatStandsInTheWayAsPrepareDoes) {
  struct MkdirCase {
    const char* setup;
    const char* dest;
    const char* reason;         // the line on standard error
    const char* windowsReason;  // the same from the Windows programs
    bool belowDest;             // prepare says the same of it
  };
  const std::string linkRefused =
      "dst/lib: a symbolic link or special file where a directory is needed: zandrel follows no "
      "link below the destination, and nothing is made through it\n";
  const std::vector<MkdirCase> cases = {
      {"touch dst/lib", "dst", "dst/lib: a file where a directory is needed\n",
       "dst/lib: a file where a directory is needed\n", true},
      {"ln -s ../src dst/lib", "dst", linkRefused.c_str(), linkRefused.c_str(), true},
      {"mkdir elsewhere && ln -s ../elsewhere dst/lib", "dst", linkRefused.c_str(),
       linkRefused.c_str(), true},
      {"touch afile", "afile/dst",
       "zandrel-script: apply: cannot create the destination afile/dst: Not a directory\n",
       "zandrel-script: apply: cannot create the destination afile/dst: Path not found\n", false},
  };
  for (const MkdirCase& c : cases) {
    const char* reason = WindowsPrograms ? c.windowsReason : c.reason;
    TempDir dir;
    WriteFile(dir.path() / "zandrel.dat", "!lib/x.c\r\n#a\r\n>A\r\n!ok/a.c\r\n#a\r\n!!\r\n");
    WriteFile(dir.path() / "src/lib/x.c", "a\n");
    WriteFile(dir.path() / "src/ok/a.c", "a\n");
    fs::create_directories(dir.path() / "dst");
    ASSERT_EQ(RunIn(dir.path(), c.setup).status, 0);
    const std::string dest = c.dest;
    Ran apply = RunIn(dir.path(), Script() + " apply --mkdir src " + dest);
    EXPECT_EQ(PosixPaths(apply.err), reason) << c.setup;
    EXPECT_TRUE(
        PosixPaths(apply.out).starts_with("Error occured:Could not open " + dest + "/lib/x.c !"))
        << apply.out;
    EXPECT_EQ(apply.status, 1);
    EXPECT_FALSE(fs::exists(dir.path() / "dst/ok")) << c.setup;
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere/x.c")) << c.setup;
    if (c.belowDest) {
      Ran prepare = RunIn(dir.path(), Script() + " prepare " + dest);
      EXPECT_EQ(PosixPaths(prepare.err), reason) << c.setup;
      EXPECT_EQ(prepare.status, 2);
    }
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

// Files of a tree, relative name and bytes; an entry ending in '/' is an empty directory.
using Files = std::vector<std::pair<std::string, std::string>>;

void WriteTree(const fs::path& root, const Files& files) {
  fs::create_directories(root);
  for (const auto& [name, bytes] : files) {
    if (name.ends_with('/')) {
      fs::create_directories(root / name);
    } else {
      WriteFile(root / name, bytes);
    }
  }
}

// -k: the script for what can be made, each file left out said once with its reason, one
// summary line; --left-out lists NEW's files that the script does not make, and zandrel run
// with the script makes every other changed file of NEW.
TEST(ScriptKeepGoing, WritesWhatCanBeMadeAndListsTheRest) {
  const std::string longLine(300, 'L');
  TempDir dir;
  WriteTree(dir.path() / "old", {{"changed.txt", "a\nb\n"},
                                 {"same.txt", "s\n"},
                                 {"gone.txt", "g\n"},
                                 {"long.txt", "a\nb\n"},
                                 {"lib/x.c", "x\n"},
                                 {"Lib/y.c", "y\n"},
                                 {"olddir/f", "f\n"},
                                 {"kind", "k\n"}});
  WriteTree(dir.path() / "new", {{"changed.txt", "a\nB\n"},
                                 {"same.txt", "s\n"},
                                 {"added.txt", "n\n"},
                                 {"long.txt", "a\n" + longLine + "\nb\n" + longLine + "\n"},
                                 {"lib/x.c", "X\n"},
                                 {"Lib/y.c", "Y\n"},
                                 {"newdir/one", "1\n"},
                                 {"newdir/sub/two", "2\n"},
                                 {"emptydir/", ""},
                                 {"kind/inside", "i\n"}});
  fs::create_directories(dir.path() / "out");
  const std::string expectedErr =
      "new/Lib:0: same name ignoring case as new/lib, which zandrel cannot tell apart\n"
      "new/added.txt:0: a file only in NEW, which zandrel cannot create\n"
      "new/emptydir:0: a directory only in NEW, which zandrel cannot create\n"
      "old/gone.txt:0: a file only in OLD, which zandrel cannot remove\n"
      "new/kind:0: a directory in NEW where OLD has a file\n"
      "new/lib:0: same name ignoring case as new/Lib, which zandrel cannot tell apart\n"
      "new/newdir:0: a directory only in NEW, which zandrel cannot create\n"
      "old/olddir:0: a directory only in OLD, which zandrel cannot remove\n"
      "new/long.txt:2: a line of 300 bytes, longer than any insert line can hold (254 bytes) "
      "(and 1 more line like it)\n";

  Ran kept = RunIn(dir.path(), Script() + " make -k --left-out extra.txt -o zandrel.dat old new");
  EXPECT_EQ(kept.status, 1);
  EXPECT_EQ(kept.err, expectedErr +
                          "zandrel-script: 11 files left out: 5 only in NEW, 3 only in OLD, 3 "
                          "that zandrel cannot produce\n");
  EXPECT_EQ(ReadFile(dir.path() / "zandrel.dat"), "!changed.txt\r\n#b\r\n>B\r\n!!\r\n");
  EXPECT_EQ(ReadFile(dir.path() / "extra.txt"),
            "Lib/y.c\nadded.txt\nemptydir\nkind/inside\nlib/x.c\nlong.txt\nnewdir/one\n"
            "newdir/sub/two\n");
  Ran zandrel = RunIn(dir.path(), Zandrel(), "old\nout\n");
  EXPECT_EQ(ZandrelClosing(zandrel.out), "SUCCESS !\r\n");
  EXPECT_EQ(TreeOf(dir.path() / "out"), "f changed.txt a\r\nB\r\n\n");

  // Without -k the same trees give no script and no list.
  fs::remove(dir.path() / "zandrel.dat");
  fs::remove(dir.path() / "extra.txt");
  Ran refused = RunIn(dir.path(), Script() + " make --left-out extra.txt -o zandrel.dat old new");
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, expectedErr +
                             "zandrel-script: nothing written: zandrel cannot make NEW from OLD "
                             "(9 problems)\n");
  EXPECT_FALSE(fs::exists(dir.path() / "zandrel.dat"));
  EXPECT_FALSE(fs::exists(dir.path() / "extra.txt"));

  // A script that covers every difference: status 0, an empty list, with -k or without.
  for (const char* keep : {"", " -k"}) {
    TempDir whole;
    WriteTree(whole.path() / "old", {{"f", "a\n"}, {"same", "s\n"}});
    WriteTree(whole.path() / "new", {{"f", "b\n"}, {"same", "s\n"}});
    WriteFile(whole.path() / "extra.txt", "stale\n");
    Ran all = RunIn(whole.path(), Script() + " make" + keep + " --left-out extra.txt old new");
    EXPECT_EQ(all.status, 0) << keep << ": " << all.err;
    EXPECT_EQ(all.err, "") << keep;
    EXPECT_EQ(all.out, "!f\r\n#a\r\n>b\r\n!!\r\n") << keep;
    EXPECT_EQ(ReadFile(whole.path() / "extra.txt"), "") << keep;
  }
}

// A path that make shows joins the operand and the name below it with the system's one
// separator, in a problem of the walk, of the pairing and of a section alike; the script's
// headers keep the backslash and the list keeps '/'.
TEST(ScriptKeepGoing, ShownPathsHaveTheSystemsSeparator) {
  TempDir dir;
  WriteFile(dir.path() / "old/lib/sub/f.txt", "a\r\nb\r\n");
  WriteFile(dir.path() / "new/lib/sub/f.txt", "a\r\n\x1a\r\nc\r\n");
  WriteFile(dir.path() / "old/lib/sub/g.txt", "a\r\n");
  WriteFile(dir.path() / "new/lib/sub/g.txt", "b\r\n");
  WriteFile(dir.path() / "new/lib/sub/only.txt", "x\r\n");
  WriteFile(dir.path() / "old/lib/gone/h.txt", "x\r\n");
  const std::string sep = WindowsPrograms ? "\\" : "/";
  Ran make = RunIn(dir.path(), Script() + " make -k --left-out list.txt old new");
  EXPECT_EQ(make.status, 1) << make.err;
  EXPECT_EQ(make.out, "!lib\\sub\\g.txt\r\n#a\r\n>b\r\n!!\r\n");
  for (const std::string& line :
       {"old" + sep + "lib" + sep + "gone:0: a directory only in OLD, which zandrel cannot remove",
        "new" + sep + "lib" + sep + "sub" + sep + "f.txt:2: byte 26 ends the file for zandrel",
        "new" + sep + "lib" + sep + "sub" + sep +
            "only.txt:0: a file only in NEW, which zandrel cannot create"}) {
    EXPECT_NE(make.err.find(line), std::string::npos) << line << "\n" << make.err;
  }
  EXPECT_EQ(ReadFile(dir.path() / "list.txt"), "lib/sub/f.txt\nlib/sub/only.txt\n");
}

// A directory only in NEW is listed by its files and by every empty directory in it, however
// deep, so that the list ships NEW's whole shape.
TEST(ScriptKeepGoing, ListsEmptyDirectoriesOfANewDirectory) {
  TempDir dir;
  WriteTree(dir.path() / "old", {{"f", "a\n"}});
  WriteTree(dir.path() / "new",
            {{"f", "b\n"}, {"nd/e1/", ""}, {"nd/sub/e2/", ""}, {"nd/sub/f", "x\n"}, {"top/", ""}});
  Ran make = RunIn(dir.path(), Script() + " make -k --left-out list -o s.dat old new");
  EXPECT_EQ(make.status, 1) << make.err;
  EXPECT_EQ(ReadFile(dir.path() / "list"), "nd/e1\nnd/sub/e2\nnd/sub/f\ntop\n");
}

// A script longer than the piece that make keeps waiting goes to its own new file before the
// end; the list is written all the same, beside the complete script.
TEST(ScriptKeepGoing, ListsBesideAScriptWrittenInPieces) {
  TempDir dir;
  std::string oldText, newText;
  for (int i = 0; i < 10000; ++i) {
    oldText += "old line " + std::to_string(i) + "\n";
    newText += "new line " + std::to_string(i) + "\n";
  }
  WriteTree(dir.path() / "old", {{"f", oldText}});
  WriteTree(dir.path() / "new", {{"f", newText}, {"added", "x\n"}});
  Ran make = RunIn(dir.path(), Script() + " make -k --left-out list -o s.dat old new");
  EXPECT_EQ(make.status, 1) << make.err;
  EXPECT_EQ(ReadFile(dir.path() / "list"), "added\n");
  const std::string script = ReadFile(dir.path() / "s.dat");
  EXPECT_GT(script.size(), std::size_t{64} << 10);
  EXPECT_EQ(script.substr(script.size() - 4), "!!\r\n");
}

// What the walk refuses (a link out of its tree) is left out under -k with the walk's own line,
// counted among the files that zandrel cannot produce, and listed where NEW has it.
TEST(ScriptKeepGoing, WhatTheWalkRefusesIsLeftOut) {
  TempDir dir;
  WriteTree(dir.path() / "old", {{"f", "a\n"}});
  WriteTree(dir.path() / "new", {{"f", "b\n"}});
  WriteFile(dir.path() / "secret", "s\n");
  fs::create_symlink(dir.path() / "secret", dir.path() / "new/notes.txt");
  Ran make = RunIn(dir.path(), Script() + " make -k --left-out extra.txt old new");
  EXPECT_EQ(make.status, 1);
  EXPECT_EQ(make.err,
            "new/notes.txt:0: a symbolic link out of the tree\n"
            "zandrel-script: 1 file left out: 0 only in NEW, 0 only in OLD, 1 that zandrel "
            "cannot produce\n");
  EXPECT_EQ(make.out, "!f\r\n#a\r\n>b\r\n!!\r\n");
  EXPECT_EQ(ReadFile(dir.path() / "extra.txt"), "notes.txt\n");
  Ran excluded = RunIn(dir.path(), Script() + " make -x notes.txt old new");
  EXPECT_EQ(excluded.status, 0) << excluded.err;
  EXPECT_EQ(excluded.err, "");
}

// Names that zandrel, finding names ignoring case, cannot tell apart: each file whose name or
// a directory on its path equals another name of either tree ignoring case is left out; the
// rest is made.
TEST(ScriptKeepGoing, NamesEqualIgnoringCaseAreLeftOut) {
  struct CollisionCase {
    const char* what;
    Files oldFiles, newFiles;
    std::string problems;  // the lines before the summary
    const char* script;    // what remains
  };
  const std::vector<CollisionCase> cases = {
      {"two files in both trees",
       {{"a.txt", "1\n"}, {"A.txt", "2\n"}, {"b", "b\n"}},
       {{"a.txt", "one\n"}, {"A.txt", "two\n"}, {"b", "B\n"}},
       "new/A.txt:0: same name ignoring case as new/a.txt, which zandrel cannot tell apart\n"
       "new/a.txt:0: same name ignoring case as new/A.txt, which zandrel cannot tell apart\n",
       "!b\r\n#b\r\n>B\r\n!!\r\n"},
      {"a file whose twin is only in OLD",
       {{"a.txt", "1\n"}, {"A.txt", "2\n"}},
       {{"a.txt", "one\n"}},
       "old/A.txt:0: a file only in OLD, which zandrel cannot remove\n"
       "new/a.txt:0: same name ignoring case as old/A.txt, which zandrel cannot tell apart\n",
       "!!\r\n"},
      {"directories: every file below them, said once for the directory",
       {{"Lib/p", "1\n"}, {"Lib/q", "1\n"}, {"lib/r", "1\n"}, {"lib2/s", "1\n"}},
       {{"Lib/p", "2\n"}, {"Lib/q", "2\n"}, {"lib/r", "2\n"}, {"lib2/s", "2\n"}},
       "new/Lib:0: same name ignoring case as new/lib, which zandrel cannot tell apart\n"
       "new/lib:0: same name ignoring case as new/Lib, which zandrel cannot tell apart\n",
       "!lib2\\s\r\n#1\r\n>2\r\n!!\r\n"},
      {"a directory against a file of the other tree",
       {{"Doc", "d\n"}, {"doc/x", "1\n"}},
       {{"DOC/x", "2\n"}, {"doc/x", "2\n"}},
       "new/DOC:0: a directory only in NEW, which zandrel cannot create\n"
       "old/Doc:0: a file only in OLD, which zandrel cannot remove\n"
       "new/doc:0: same name ignoring case as new/DOC, which zandrel cannot tell apart\n",
       "!!\r\n"},
  };
  for (const CollisionCase& c : cases) {
    TempDir dir;
    WriteTree(dir.path() / "old", c.oldFiles);
    WriteTree(dir.path() / "new", c.newFiles);
    Ran make = RunIn(dir.path(), Script() + " make -k old new");
    EXPECT_EQ(make.status, 1) << c.what;
    EXPECT_TRUE(make.err.starts_with(c.problems)) << c.what << "\n" << make.err;
    EXPECT_EQ(std::count(make.err.begin(), make.err.end(), '\n'),
              std::count(c.problems.begin(), c.problems.end(), '\n') + 1)
        << c.what << "\n"
        << make.err;
    EXPECT_EQ(make.out, c.script) << c.what;
  }
}

// -x with a '/': the path below the tree's top, at any depth unless a leading '/' anchors it;
// *, ? and sets stay within a component, ** does not; a trailing '/' takes directories only.
// A pattern that leaves nothing out is said once, whichever tree is walked.
TEST(ScriptMake, PathPatternsLeaveOutPathsFromTheTop) {
  const std::vector<std::string> names = {
      "Makefile.am",      "lib/Makefile.am", "src/lib/Makefile.am", "tests/data/a.txt",
      "tests/data/sub/b", "tests/data.txt",  "tests/unit/data/c",   "doc/x/y/z.txt"};
  struct PatternCase {
    const char* patterns;
    std::vector<std::string> left;  // the headers that remain
    const char* unused = "";        // the patterns said to match nothing
  };
  const std::vector<PatternCase> cases = {
      {"-x lib/Makefile.am",
       {"Makefile.am", "doc\\x\\y\\z.txt", "tests\\data.txt", "tests\\data\\a.txt",
        "tests\\data\\sub\\b", "tests\\unit\\data\\c"}},
      {"-x /lib/Makefile.am",
       {"Makefile.am", "doc\\x\\y\\z.txt", "src\\lib\\Makefile.am", "tests\\data.txt",
        "tests\\data\\a.txt", "tests\\data\\sub\\b", "tests\\unit\\data\\c"}},
      {"-x Makefile.am",
       {"doc\\x\\y\\z.txt", "tests\\data.txt", "tests\\data\\a.txt", "tests\\data\\sub\\b",
        "tests\\unit\\data\\c"}},
      {"-x 'tests/data/*'",
       {"Makefile.am", "doc\\x\\y\\z.txt", "lib\\Makefile.am", "src\\lib\\Makefile.am",
        "tests\\data.txt", "tests\\unit\\data\\c"}},
      {"-x '/tests/data*'",
       {"Makefile.am", "doc\\x\\y\\z.txt", "lib\\Makefile.am", "src\\lib\\Makefile.am",
        "tests\\unit\\data\\c"}},
      {"-x 'doc/*/z.txt' -x 'doc/**/z.txt'",
       {"Makefile.am", "lib\\Makefile.am", "src\\lib\\Makefile.am", "tests\\data.txt",
        "tests\\data\\a.txt", "tests\\data\\sub\\b", "tests\\unit\\data\\c"},
       "doc/*/z.txt"},
      // "/**/" stands for no directory as well; classes inside a bracket.
      {"-x '/tests/**/data.txt' -x 'unit/**/c'",
       {"Makefile.am", "doc\\x\\y\\z.txt", "lib\\Makefile.am", "src\\lib\\Makefile.am",
        "tests\\data\\a.txt", "tests\\data\\sub\\b"}},
      {"-x '[[:upper:]]*' -x '[![:alpha:]]*'",
       {"doc\\x\\y\\z.txt", "tests\\data.txt", "tests\\data\\a.txt", "tests\\data\\sub\\b",
        "tests\\unit\\data\\c"},
       "[![:alpha:]]*"},
      {"-x 'data/' -x 'data.txt/'",
       {"Makefile.am", "doc\\x\\y\\z.txt", "lib\\Makefile.am", "src\\lib\\Makefile.am",
        "tests\\data.txt"},
       "data.txt/"},
      {"-x /Makefile.am -x nothing -x /no/such",
       {"doc\\x\\y\\z.txt", "lib\\Makefile.am", "src\\lib\\Makefile.am", "tests\\data.txt",
        "tests\\data\\a.txt", "tests\\data\\sub\\b", "tests\\unit\\data\\c"},
       "nothing|/no/such"},
  };
  TempDir dir;
  for (const std::string& name : names) {
    WriteFile(dir.path() / "old" / name, "a\n");
    WriteFile(dir.path() / "new" / name, "b\n");
  }
  for (const PatternCase& c : cases) {
    Ran make = RunIn(dir.path(), Script() + " make " + c.patterns + " old new");
    EXPECT_EQ(make.status, 0) << c.patterns << ": " << make.err;
    std::vector<std::string> headers;
    std::istringstream lines(make.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("!") && line != "!!\r")
        headers.push_back(line.substr(1, line.size() - 2));
    }
    std::sort(headers.begin(), headers.end());
    EXPECT_EQ(headers, c.left) << c.patterns;
    std::string unused;
    for (std::string_view rest = c.unused; !rest.empty();) {
      std::size_t bar = std::min(rest.find('|'), rest.size());
      unused += "zandrel-script: -x " + std::string(rest.substr(0, bar)) +
                " matches nothing in OLD or NEW\n";
      rest.remove_prefix(std::min(bar + 1, rest.size()));
    }
    EXPECT_EQ(make.err, unused) << c.patterns;
  }
}

// The exit status of every verb: 0 done, 1 files left out (make -k) or a failure predicted or
// reported (check, apply), 2 a usage error or a problem that stops the run.
TEST(ScriptCommandLine, ExitStatusesTellTheOutcomesApart) {
  TempDir dir;
  WriteTree(dir.path() / "old", {{"f", "a\n"}});
  WriteTree(dir.path() / "new", {{"f", "b\n"}});
  WriteTree(dir.path() / "more", {{"f", "b\n"}, {"g", "g\n"}});
  WriteFile(dir.path() / "good.dat", "!f\r\n#a\r\n>b\r\n!!\r\n");
  WriteFile(dir.path() / "bad.dat", "!f\r\n#never\r\n>b\r\n!!\r\n");
  fs::create_directories(dir.path() / "out");
  struct StatusCase {
    const char* args;
    int status;
  };
  const std::vector<StatusCase> cases = {
      {"make old new", 0},
      {"make -k old more", 1},
      {"make --keep-going old more", 1},
      {"make old more", 2},
      {"make old missing", 2},
      {"make -o no/such/dir/x.dat old new", 2},
      {"make -k --left-out no/such/list old more", 2},
      {"make old new/f", 2},
      {"make --frob old new", 2},
      {"check old good.dat", 0},
      {"check old bad.dat", 1},
      {"check", 2},
      {"apply old out good.dat", 0},
      {"apply old out bad.dat", 1},
      {"apply old", 2},
  };
  for (const StatusCase& c : cases) {
    Ran ran = RunIn(dir.path(), Script() + " " + c.args);
    EXPECT_EQ(ran.status, c.status) << c.args << "\n" << ran.out << ran.err;
  }
  Ran help = RunIn(dir.path(), Script() + " make --help");
  EXPECT_NE(help.out.find("\nExit status: 0 the script covers every difference, 1 (-k)"),
            std::string::npos)
      << help.out;
}

// Messages: the path as the user gave it, the system's error in words, a name's control bytes
// shown as cat -v shows them.
TEST(ScriptMessages, NamePathsAndErrorsInWords) {
  TempDir dir;
  WriteTree(dir.path() / "old", {{"f", "a\n"}});
  WriteTree(dir.path() / "new", {{"f", "b\n"}, {"esc\x1b[2Jname", "e\n"}, {"nl\nname", "n\n"}});
  const std::string leftOut =
      "new/esc^[[2Jname:0: a file only in NEW, which zandrel cannot create\n"
      "new/nl^Jname:0: a file only in NEW, which zandrel cannot create\n"
      "zandrel-script: 2 files left out: 2 only in NEW, 0 only in OLD, 0 that zandrel cannot "
      "produce\n";
  struct MessageCase {
    const char* args;
    std::string err;
    const char* locale = "";  // an assignment before the command
  };
  const std::vector<MessageCase> cases = {
      {"make ./no-old new", "zandrel-script: cannot read ./no-old: No such file or directory\n"},
      {"make old no/new", "zandrel-script: cannot read no/new: No such file or directory\n"},
      {"make -k -o no/dir/x.dat old new",
       leftOut +
           "zandrel-script: cannot write the script to no/dir/x.dat: No such file or directory\n"},
      {"make -k old new", leftOut},
      {"make -k --left-out list.txt old new",
       leftOut +
           "new/nl^Jname:0: a name with a line end, which list.txt cannot list; ship it by hand\n"},
      // A C1 control as the locale reads it: a byte of its own, or two bytes in UTF-8, where a
      // lone one is no valid sequence and is shown all the same.
      {"make \"$(printf 'old/\\233\\302\\233\\303\\251')\" new",
       "zandrel-script: cannot read old/M-^[\xc2M-^[\xc3\xa9: No such file or directory\n",
       "LC_ALL=C "},
      {"make \"$(printf 'old/\\233\\302\\233\\303\\251')\" new",
       "zandrel-script: cannot read old/M-^[M-BM-^[\xc3\xa9: No such file or directory\n",
       "LC_ALL=C.UTF-8 "},
  };
  for (const MessageCase& c : cases) {
    Ran ran = RunIn(dir.path(), c.locale + Script() + " " + c.args);
    EXPECT_EQ(ran.err, c.err) << c.locale << c.args;
  }
  EXPECT_EQ(ReadFile(dir.path() / "list.txt"), "esc\x1b[2Jname\n");

  // One problem line for each file and reason, the NEW line too long to insert once.
  TempDir lines;
  const std::string longLine(256, 'L'), line255(255, 'M');
  WriteTree(lines.path() / "old", {{"f", "a\nb\nc\n"}});
  WriteTree(lines.path() / "new",
            {{"f", "a\n" + longLine + "\nb\n" + line255 + "\n" + longLine + "x\nc\n"}});
  Ran make = RunIn(lines.path(), Script() + " make old new");
  EXPECT_EQ(make.status, 2);
  EXPECT_EQ(make.err,
            "new/f:2: a line of 256 bytes, longer than any insert line can hold (254 bytes) (and "
            "2 more lines like it)\n"
            "zandrel-script: nothing written: zandrel cannot make NEW from OLD (1 problem)\n");
}

// What cannot be read, said in the system's words: a directory that cannot be listed stops the
// run, a file that cannot be read is left out with -k. As root, the run drops to another user
// with setpriv, since root reads everything.
TEST(ScriptMessages, UnreadableDirectoriesStopAndUnreadableFilesAreLeftOut) {
  std::string asUser;
  if (geteuid() == 0) {
    if (std::system("setpriv --reuid=65534 --regid=65534 --clear-groups true") != 0) {
      GTEST_SKIP() << "root, and setpriv cannot drop to another user here";
    }
    asUser = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  WriteTree(dir.path() / "old", {{"f", "a\n"}, {"locked", "a\n"}, {"sub/g", "a\n"}});
  WriteTree(dir.path() / "new", {{"f", "b\n"}, {"locked", "b\n"}, {"sub/g", "b\n"}});
  fs::permissions(dir.path() / "old/locked", fs::perms::none);
  Ran file = RunIn(dir.path(), asUser + Script() + " make -k old new");
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.err,
            "old/locked:0: cannot be read: Permission denied\n"
            "zandrel-script: 1 file left out: 0 only in NEW, 0 only in OLD, 1 that zandrel "
            "cannot produce\n");
  EXPECT_EQ(file.out, "!f\r\n#a\r\n>b\r\n!sub\\g\r\n#a\r\n>b\r\n!!\r\n");

  fs::permissions(dir.path() / "new/sub", fs::perms::none);
  Ran tree = RunIn(dir.path(), asUser + Script() + " make -k old new");
  EXPECT_EQ(tree.status, 2);
  EXPECT_EQ(tree.err, "zandrel-script: cannot list new/sub: Permission denied\n");
  EXPECT_EQ(tree.out, "");
  fs::permissions(dir.path() / "new/sub", fs::perms::owner_all);
}

// check names a section's file in its tally as the messages do, wherever its output goes; the
// diff's headers stay the bytes of a patch where the output is no terminal, and the closing
// text stays zandrel's own.
TEST(ScriptMessages, CheckShowsControlBytesOfNamesVisibly) {
  TempDir dir;
  WriteFile(dir.path() / "src/e\x1b[1Ax.txt", "a\r\nb\r\n");
  WriteFile(dir.path() / "zandrel.dat", "!e\x1b[1Ax.txt\r\n#b\r\n>B\r\n!!\r\n");
  Ran check = RunIn(dir.path(), Script() + " check --diff --color=never src");
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(check.out,
            "e^[[1Ax.txt: 1 copied, 0 kept, 1 dropped, 1 inserted; 2 lines in the target\n"
            "--- src/e\x1b[1Ax.txt\n"
            "+++ DEST/e\x1b[1Ax.txt\n"
            "@@ -1,2 +1,2 @@\n"
            " a\n"
            "-b\n"
            "+B\n"
            "SUCCESS !\r\n");
}

// prepare reads the script as zandrel does: where zandrel would stop before reading a source
// (a damaged script, a header it refuses, a target path it cannot open), nothing is made and
// the place is named; headers after the end line are never read.
TEST(ScriptPrepare, MakesNothingForAScriptThatZandrelStopsIn) {
  struct Case {
    const char* what;
    std::string script;
    int status;
    std::string err;   // the start of standard error; "": none
    std::string tree;  // dst afterwards
    std::string out = "";
  };
  const std::string ok = "!ok/a.c\r\n#a\r\n>A\r\n";
  const std::vector<Case> cases = {
      {"'..' in a header", ok + "!x/../y.c\r\n#a\r\n>A\r\n!!\r\n", 2,
       "zandrel.dat:4: a header name that zandrel refuses as damaged", ""},
      {"an insert line first", "!ok/a.c\r\n>A\r\n!!\r\n", 2,
       "zandrel.dat:2: zandrel stops here: the script is damaged or invalid\n", ""},
      {"a second anchor without insert", ok + "!n/b.c\r\n#a\r\n#b\r\n!!\r\n", 2,
       "zandrel.dat:7: zandrel stops here", ""},
      {"an anchor first", "#a\r\n", 2, "zandrel.dat:1: zandrel stops here", ""},
      {"an empty line", ok + "\r\n!!\r\n", 2, "zandrel.dat:4: zandrel stops here", ""},
      {"no end line", ok, 2, "zandrel.dat:3: the script ends before its end line '!!'", ""},
      {"a target path over 255 bytes", ok + "!d/" + std::string(250, 'n') + "\r\n#a\r\n!!\r\n", 2,
       "zandrel.dat:4: the target dst/d/nnn", ""},
      {"headers after the end line", ok + "!!\r\n!late/x.c\r\n", 0, "", "d ok\n",
       "prepare: 1 directory made under dst\n"},
      {"a header with trailing blanks and a directory of blanks", "!sub dir/a.c  \r\n#a\r\n!!\r\n",
       0, "", "d sub dir\n", "prepare: 1 directory made under dst\n"},
      {"an empty script", "!!\r\n", 0, "", "", "prepare: 0 directories made under dst\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir.path() / "zandrel.dat", c.script);
    fs::create_directories(dir.path() / "dst");
    Ran prepare = RunIn(dir.path(), Script() + " prepare dst");
    EXPECT_EQ(prepare.status, c.status) << c.what << ": " << prepare.err;
    EXPECT_TRUE(prepare.err.starts_with(c.err)) << c.what << ": " << prepare.err;
    if (c.err.empty()) {
      EXPECT_EQ(prepare.err, "") << c.what;
    }
    EXPECT_EQ(prepare.out, c.out) << c.what;
    EXPECT_EQ(TreeOf(dir.path() / "dst"), c.tree) << c.what;
  }
}

// DEST is zandrel's answer in the script's directory, as apply takes it; a script that
// cannot be read or a destination that cannot be used is said and makes nothing.
TEST(ScriptPrepare, TakesDestFromTheScriptsDirectory) {
  TempDir dir;
  WriteFile(dir.path() / "sub/s.dat", "!lib\\x.c\r\n#a\r\n>A\r\n!!\r\n");
  fs::create_directories(dir.path() / "sub/out");
  fs::create_directories(dir.path() / "out");
  Ran relative = RunIn(dir.path(), Script() + " prepare out sub/s.dat");
  EXPECT_EQ(relative.out, "prepare: 1 directory made under out\n") << relative.err;
  EXPECT_TRUE(fs::is_directory(dir.path() / "sub/out/lib"));
  EXPECT_EQ(TreeOf(dir.path() / "out"), "");
  Ran absolute = RunIn(
      dir.path(), Script() + " prepare " + Quote((dir.path() / "out").string()) + " sub/s.dat");
  EXPECT_EQ(absolute.status, 0) << absolute.err;
  EXPECT_EQ(TreeOf(dir.path() / "out"), "d lib\n");

  Ran missing = RunIn(dir.path(), Script() + " prepare out nothing.dat");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "zandrel-script: prepare: cannot read nothing.dat: No such file or directory\n");
  Ran noDirectory = RunIn(dir.path(), Script() + " prepare out gone/s.dat");
  EXPECT_EQ(noDirectory.status, 2);
  EXPECT_EQ(noDirectory.err,
            "zandrel-script: prepare: cannot read gone/s.dat: No such file or directory\n");
  WriteFile(dir.path() / "file", "x");
  Ran notADirectory = RunIn(dir.path(), Script() + " prepare ../file sub/s.dat");
  EXPECT_EQ(notADirectory.status, 2);
  EXPECT_TRUE(notADirectory.err.starts_with("zandrel-script: prepare: ../file: Not a directory;"))
      << notADirectory.err;
  EXPECT_EQ(missing.out + noDirectory.out + notADirectory.out, "");
}

// check --dest names a link in the way with prepare's words, beside every missing directory, and
// gives prepare's advice only where prepare would make them.
TEST(ScriptPrepare, CheckNamesALinkInTheWay) {
  TempDir dir;
  WriteFile(dir.path() / "zandrel.dat", "!a/x.c\r\n#a\r\n>A\r\n!lib/y.c\r\n#a\r\n>A\r\n!!\r\n");
  WriteFile(dir.path() / "src/a/x.c", "a\n");
  WriteFile(dir.path() / "src/lib/y.c", "a\n");
  fs::create_directories(dir.path() / "dst");
  fs::create_directory_symlink("../src/lib", dir.path() / "dst/lib");
  Ran check = RunIn(dir.path(), Script() + " check --dest dst src");
  EXPECT_NE(check.out.find("\ndst/a: missing directory\ndst/lib: a symbolic link or special file "
                           "where a directory is needed"),
            std::string::npos)
      << check.out;
  // prepare refuses while the link is there, so the advice names what must go first.
  EXPECT_NE(check.out.find("1 missing directory: zandrel creates none; zandrel-script prepare "
                           "makes it once nothing above stands in the way\nError occured:"),
            std::string::npos)
      << check.out;
  Ran prepare = RunIn(dir.path(), Script() + " prepare dst");
  EXPECT_EQ(prepare.status, 2);
  EXPECT_FALSE(fs::exists(dir.path() / "dst/a"));
  EXPECT_EQ(TreeOf(dir.path() / "src/lib"), "f y.c a\n\n");
}

// The round trip: make, prepare into an empty destination, zandrel; the destination holds
// exactly NEW's changed files in zandrel's output form, and a second prepare makes nothing.
TEST(ScriptPrepare, MakePrepareZandrelGivesTheChangedFiles) {
  unsigned tried = 0;
  for (unsigned seed = 400; seed < 420; ++seed) {
    TempDir dir;
    Generator generate(seed);
    TreePair pair = MakePair(generate, dir.path());
    if (RunIn(dir.path(), Script() + " make -o s.dat old new").status != 0) continue;
    tried++;
    fs::create_directories(dir.path() / "fresh");
    std::set<std::string> entries;
    std::size_t directories = 0;
    for (std::size_t i = 0; i < pair.names.size(); ++i) {
      if (OutputForm(pair.oldBytes[i]) == OutputForm(pair.newBytes[i])) continue;
      for (fs::path at = fs::path(pair.names[i]).parent_path(); !at.empty();
           at = at.parent_path()) {
        directories += entries.insert("d " + at.string()).second ? 1 : 0;
      }
      entries.insert("f " + pair.names[i] + " " + OutputForm(pair.newBytes[i]));
    }
    std::string expected;
    for (const std::string& entry : entries) expected += entry + "\n";
    Ran prepare = RunIn(dir.path(), Script() + " prepare fresh s.dat");
    ASSERT_EQ(prepare.status, 0) << "seed " << seed << ": " << prepare.err;
    EXPECT_EQ(prepare.out, "prepare: " + std::to_string(directories) +
                               (directories == 1 ? " directory" : " directories") +
                               " made under fresh\n");
    fs::rename(dir.path() / "s.dat", dir.path() / "zandrel.dat");
    Ran zandrel = RunIn(dir.path(), Zandrel(), "old\nfresh\n");
    ASSERT_EQ(ZandrelClosing(zandrel.out), "SUCCESS !\r\n") << "seed " << seed;
    EXPECT_EQ(TreeOf(dir.path() / "fresh"), expected) << "seed " << seed;
    Ran again = RunIn(dir.path(), Script() + " prepare fresh");
    EXPECT_EQ(again.out, "prepare: 0 directories made under fresh\n") << again.err;
    EXPECT_EQ(TreeOf(dir.path() / "fresh"), expected) << "seed " << seed;
  }
  EXPECT_GT(tried, 10u);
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
                                          "make -o '' a b",
                                          "make --left-out '' a b",
                                          "make --left-out= a b",
                                          "make --name '' a b",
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
                                          "apply a b sub/",
                                          "prepare",
                                          "prepare a b c",
                                          "prepare ''",
                                          "prepare --mkdir a",
                                          "prepare a ."};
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
      {"prepare --help",
       "Usage: zandrel-script prepare DEST [SCRIPT]\n",
       {"\nprepare DEST [SCRIPT]  creates below DEST", "\n  --help         "},
       {"zandrel-script check", "--dest"}},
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
  EXPECT_NE(PosixPaths(color.out).find("Could not open always/f.txt !"), std::string::npos)
      << color.out;
}

}  // namespace
