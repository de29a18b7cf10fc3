// Test data for bench/run: text sources, their zandrel scripts and their unified diffs.
//
//   gen text BYTES DIR [KIND]
//                        DIR/src/big.txt (about BYTES bytes of CR LF lines), DIR/zandrel.dat
//                        (replace the middle line; anchor and repeat the last line, so the whole
//                        file is copied), DIR/big.diff (the same replacement as a unified diff)
//                        and DIR/middle.txt, DIR/replacement.txt (the two texts, for sed); KIND
//                        "lf" ends the lines with LF alone, "wide" makes every line 200 bytes
//   gen tree COUNT DIR   DIR/src/dNN/fNNNN.txt: COUNT files of 16 to 64 KiB in 8 directories,
//                        and DIR/zandrel.dat replacing one line near the end of every file
//   gen release COUNT DIR [SEED]
//                        DIR/old and DIR/new, two releases of one project: COUNT files of OLD,
//                        most of them small, in nested directories; in NEW 85 % of them
//                        unchanged, 10 % edited in 1 to 5 places, 2 % removed and as many
//                        added; one file in 40 holds a line of 300 to 600 bytes, so that a few
//                        changed files cannot be made (what make -k leaves out)
//
// Lines are 0 to 120 bytes: words, indented by blanks or a tab, some with trailing blanks.
// Generated words never hold the character '$', so the marker lines that hold it are unique.
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint64_t state = 0x9E3779B97F4A7C15ull;

std::uint32_t Next(std::uint32_t below) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return static_cast<std::uint32_t>((state >> 11) % below);
}

const char* const words[] = {
    "if",     "else",    "begin", "end",       "procedure", "function", "var",   "const",
    "while",  "do",      "for",   "to",        "repeat",    "until",    "Self",  "TView",
    "Bounds", "Options", ":=",    "(",         ");",        "Inc(I);",  "{",     "}",
    "nil",    "Result",  "Owner", "GetExtent", "DrawView;", "case",     "of",    "Exit;",
    "=",      "<>",      "and",   "or",        "not",       "0",        "1",     "255",
    "Event",  "Command", "Items", "Count",     "String",    "Integer",  "Word;", "Byte"};
constexpr std::uint32_t wordCount = sizeof words / sizeof words[0];

// One line of 0 to 120 bytes, without its line end.
std::string Line() {
  std::string line;
  if (Next(10) == 0) return line;  // an empty line
  std::uint32_t length = 1 + Next(120);
  std::uint32_t indent = Next(4);
  if (indent == 3) {
    line = "\t";
  } else {
    line.assign(indent * 2 + Next(2), ' ');
  }
  while (line.size() < length) {
    line += words[Next(wordCount)];
    line += ' ';
  }
  line.resize(length);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (Next(8) == 0) line.append(1 + Next(4), ' ');  // trailing blanks
  return line;
}

// One line of exactly 200 bytes, one in eight ending in 1 to 4 blanks.
std::string WideLine() {
  std::string line;
  while (line.size() < 200) {
    line += words[Next(wordCount)];
    line += ' ';
  }
  line.resize(200);
  if (line.back() == ' ') line.back() = ';';
  if (Next(8) == 0) line.replace(200 - 1 - Next(4), std::string::npos, 4, ' ');
  line.resize(200, ' ');
  return line;
}

FILE* Create(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    std::exit(1);
  }
  return file;
}

void Put(FILE* file, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), file);
}

void MakeDir(const std::string& path) {
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

void Text(std::uint64_t bytes, const std::string& dir, const std::string& kind) {
  const std::string eol = kind == "lf" ? "\n" : "\r\n";
  MakeDir(dir + "/src");
  FILE* out = Create(dir + "/src/big.txt");
  std::string buffer;
  std::uint64_t written = 0;
  std::uint64_t lineNo = 0;  // lines written so far
  const std::string middle = "    $middle := FindTheMiddle(Self, 42); { replaced by the bench }";
  const std::string replacement = "    $middle := 0; { the replacement }";
  const std::string last = "end. { $last line of the bench source }";
  std::vector<std::string> before;  // the three lines before the middle one, for the diff
  std::vector<std::string> after;
  std::uint64_t middleNo = 0;
  bool middleDone = false;
  while (true) {
    std::string line;
    if (!middleDone && written >= bytes / 2) {
      line = middle;
      middleDone = true;
      middleNo = lineNo + 1;
    } else if (written + 200 >= bytes && middleDone) {
      break;
    } else {
      line = kind == "wide" ? WideLine() : Line();
    }
    if (!middleDone) {
      before.push_back(line);
      if (before.size() > 3) before.erase(before.begin());
    } else if (line != middle && after.size() < 3) {
      after.push_back(line);
    }
    buffer += line;
    buffer += eol;
    written += line.size() + eol.size();
    lineNo++;
    if (buffer.size() >= 1 << 20) {
      Put(out, buffer);
      buffer.clear();
    }
  }
  buffer += last + eol;
  Put(out, buffer);
  std::fclose(out);

  FILE* script = Create(dir + "/zandrel.dat");
  Put(script, "!big.txt\r\n#" + middle + "\r\n>" + replacement + "\r\n#" + last + "\r\n>" + last +
                  "\r\n!!\r\n");
  std::fclose(script);

  // The diff keeps the bytes of its lines, CR included (patch --binary).
  FILE* diff = Create(dir + "/big.diff");
  std::uint64_t first = middleNo - before.size();
  std::size_t context = before.size() + 1 + after.size();
  char head[128];
  std::snprintf(head, sizeof head, "@@ -%llu,%zu +%llu,%zu @@\n",
                static_cast<unsigned long long>(first), context,
                static_cast<unsigned long long>(first), context);
  Put(diff, std::string("--- big.txt\n+++ big.txt\n") + head);
  for (const std::string& line : before) Put(diff, " " + line + eol);
  Put(diff, "-" + middle + eol + "+" + replacement + eol);
  for (const std::string& line : after) Put(diff, " " + line + eol);
  std::fclose(diff);

  FILE* m = Create(dir + "/middle.txt");
  Put(m, middle);
  std::fclose(m);
  FILE* r = Create(dir + "/replacement.txt");
  Put(r, replacement);
  std::fclose(r);
}

void Tree(std::uint32_t count, const std::string& dir) {
  MakeDir(dir + "/src");
  FILE* script = Create(dir + "/zandrel.dat");
  for (std::uint32_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%02u", i % 8);
    MakeDir(dir + "/src/" + name);
    std::snprintf(name, sizeof name, "d%02u/f%04u.txt", i % 8, i);
    std::uint32_t size = 16 * 1024 + Next(48 * 1024 + 1);
    std::string text;
    while (text.size() + 400 < size) text += Line() + "\r\n";
    std::string marker = "  $marker of file " + std::to_string(i) + ";";
    std::string last = "end. { $last line of file " + std::to_string(i) + " }";
    text += marker + "\r\n";
    for (int k = 0; k < 3; ++k) text += Line() + "\r\n";
    text += last + "\r\n";
    FILE* out = Create(dir + "/src/" + name);
    Put(out, text);
    std::fclose(out);
    Put(script, std::string("!") + name + "\r\n#" + marker + "\r\n>  Replaced;\r\n#" + last +
                    "\r\n>" + last + "\r\n");
  }
  Put(script, "!!\r\n");
  std::fclose(script);
}

std::string Path(const std::string& dir, const std::string& name) {
  std::string path = dir;
  for (std::size_t at = 0; (at = name.find('/', at)) != std::string::npos; ++at) {
    MakeDir(path + "/" + name.substr(0, at));
  }
  return path + "/" + name;
}

void Write(const std::string& dir, const std::string& name, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  FILE* out = Create(Path(dir, name));
  Put(out, text);
  std::fclose(out);
}

// The lines of a source file: mostly 2 to 16 KiB, a few up to 60 KiB; one in 40 holds a long
// line.
std::vector<std::string> SourceLines() {
  std::uint32_t size = Next(10) == 0 ? 16 * 1024 + Next(44 * 1024) : 2 * 1024 + Next(14 * 1024);
  std::vector<std::string> lines;
  std::uint32_t bytes = 0;
  while (bytes < size) {
    lines.push_back(Line());
    bytes += static_cast<std::uint32_t>(lines.back().size()) + 2;
  }
  if (Next(40) == 0) {
    std::string longLine = "  { long: ";
    while (longLine.size() < 300 + Next(300)) longLine += words[Next(wordCount)];
    lines[Next(static_cast<std::uint32_t>(lines.size()))] = longLine;
  }
  return lines;
}

// 1 to 5 edits: a line replaced, some lines inserted or one dropped.
std::vector<std::string> Edited(std::vector<std::string> lines) {
  for (std::uint32_t edits = 1 + Next(5); edits > 0; --edits) {
    std::size_t at = Next(static_cast<std::uint32_t>(lines.size()));
    switch (Next(3)) {
      case 0:
        lines[at] = "  Edited(" + std::to_string(at) + ");";
        break;
      case 1:
        for (std::uint32_t k = 1 + Next(4); k > 0; --k) {
          lines.insert(lines.begin() + static_cast<long>(at),
                       "  Added(" + std::to_string(k) + ");");
        }
        break;
      default:
        if (lines.size() > 2) lines.erase(lines.begin() + static_cast<long>(at));
    }
  }
  return lines;
}

void Release(std::uint32_t count, const std::string& dir, std::uint64_t seed) {
  state ^= seed * 0xff51afd7ed558ccdull;
  MakeDir(dir + "/old");
  MakeDir(dir + "/new");
  std::string folder = "src";
  for (std::uint32_t i = 0; i < count; ++i) {
    if (Next(12) == 0) {  // a new directory: deeper, beside, or back near the top
      std::uint32_t move = Next(3);
      std::size_t slash = folder.rfind('/');
      if (move == 0 || slash == std::string::npos) {
        folder += "/m" + std::to_string(i);
      } else if (move == 1) {
        folder = folder.substr(0, slash) + "/s" + std::to_string(i);
      } else {
        folder = "lib" + std::to_string(i);
      }
    }
    std::string name = folder + "/file" + std::to_string(i) + (Next(4) == 0 ? ".h" : ".c");
    std::vector<std::string> lines = SourceLines();
    std::uint32_t fate = Next(100);
    Write(dir + "/old", name, lines);
    if (fate < 2) continue;  // removed
    Write(dir + "/new", name, fate < 12 ? Edited(lines) : lines);
    if (fate >= 98)
      Write(dir + "/new", folder + "/added" + std::to_string(i) + ".c", SourceLines());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 &&
      !(argc == 5 && (std::strcmp(argv[1], "text") == 0 || std::strcmp(argv[1], "release") == 0))) {
    std::fprintf(stderr,
                 "usage: gen text BYTES DIR [lf|wide] | gen tree COUNT DIR | "
                 "gen release COUNT DIR [SEED]\n");
    return 2;
  }
  std::uint64_t n = std::strtoull(argv[2], nullptr, 10);
  if (std::strcmp(argv[1], "text") == 0) {
    Text(n, argv[3], argc == 5 ? argv[4] : "crlf");
  } else if (std::strcmp(argv[1], "tree") == 0) {
    Tree(static_cast<std::uint32_t>(n), argv[3]);
  } else if (std::strcmp(argv[1], "release") == 0) {
    Release(static_cast<std::uint32_t>(n), argv[3],
            argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 1);
  } else {
    return 2;
  }
  return 0;
}
