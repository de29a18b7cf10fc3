// The comparison behind zandrel-script's line diff: its own edit search (src/script/
// line_diff.cpp, over numbered lines, as `make` runs it) against dtl (O(NP) over numbered
// lines) and libgit2's diff of buffers (xdiff: Myers, minimal, patience). Built against a
// Release build of the project (cmake -S . -B build && cmake --build build):
//
//   tools/install-deps tools/packages-bench.txt
//   g++ -O2 -std=c++20 -Isrc bench/diff_libraries.cpp build/libzandrel_script_plan.a
//       build/libzandrel_patch.a build/libzandrel_linefile.a build/libzandrel_platform.a
//       -lgit2 -lacl -lattr -pthread -o diff-libraries
//   diff-libraries pairs DIR
//   diff-libraries zandrel|dtl|git|git-minimal|git-patience OLD NEW
//
// `pairs` writes the test pairs into DIR (see WritePairs). The others print the lines that
// the diff changes (dropped + added: the fewer, the smaller the script) and the wall time of
// the diff alone, after both files are read; run them under /usr/bin/time -f %M for peak
// memory. dtl and libgit2 get the lines split at LF, CR removed, which is how zandrel's reader
// reads these files; zandrel's own diff gets them from its reader.
#include <git2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <dtl/dtl.hpp>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "script/file_lines.h"
#include "script/line_diff.h"

namespace {

std::string ReadBytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string WithoutCr(const std::string& text) {
  std::string normal;
  normal.reserve(text.size());
  for (char c : text) {
    if (c != '\r') normal += c;
  }
  return normal;
}

std::vector<std::string_view> Lines(const std::string& text) {
  std::vector<std::string_view> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(std::string_view(text).substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

struct Count {
  long changed = 0;
};

template <typename SesElem, typename Sink>
struct Printer {
  explicit Printer(Sink& sink) : sink(sink) {}
  void operator()(const SesElem& e) const {
    if (e.second.type != dtl::SES_COMMON) sink.changed++;
  }
  Sink& sink;
};

Count WithDtl(const std::string& a, const std::string& b) {
  std::unordered_map<std::string_view, std::uint32_t> ids;
  auto number = [&](const std::string& text) {
    std::vector<std::uint32_t> out;
    for (std::string_view line : Lines(text)) {
      out.push_back(ids.emplace(line, static_cast<std::uint32_t>(ids.size())).first->second);
    }
    return out;
  };
  std::vector<std::uint32_t> x = number(a), y = number(b);
  dtl::Diff<std::uint32_t> diff(x, y);
  diff.compose();
  Count count;
  diff.storeSES<Count, Printer>(count);
  return count;
}

int OnHunk(const git_diff_delta*, const git_diff_hunk* hunk, void* payload) {
  static_cast<Count*>(payload)->changed += hunk->old_lines + hunk->new_lines;
  return 0;
}

Count WithGit(const std::string& a, const std::string& b, std::uint32_t flags) {
  git_libgit2_init();
  git_diff_options options = GIT_DIFF_OPTIONS_INIT;
  options.context_lines = 0;
  options.interhunk_lines = 0;
  options.flags = GIT_DIFF_FORCE_TEXT | flags;
  Count count;
  git_diff_buffers(a.data(), a.size(), "old", b.data(), b.size(), "new", &options, nullptr, nullptr,
                   OnHunk, nullptr, &count);
  return count;
}

Count WithZandrel(const LoadedFile& a, const LoadedFile& b) {
  Count count;
  for (const Hunk& h : DiffLines(NumberLines(a.lines, b.lines))) {
    count.changed += static_cast<long>((h.oldEnd - h.oldStart) + (h.newEnd - h.newStart));
  }
  return count;
}

// --- The pairs --------------------------------------------------------------------------------

std::uint64_t state = 0x2545F4914F6CDD1Dull;
std::uint32_t Next(std::uint32_t below) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return static_cast<std::uint32_t>((state >> 11) % below);
}

std::string Name() {
  static const char* const parts[] = {"buf",  "len",  "node", "ctx",  "list",  "count", "flags",
                                      "next", "size", "item", "path", "state", "err",   "opt"};
  std::string name = parts[Next(14)];
  name += '_';
  name += parts[Next(14)];
  if (Next(2)) name += std::to_string(Next(100));
  return name;
}

// One C function, as lines: the braces, blank lines and the short statements that recur all
// over real C, between lines that are mostly the function's own.
std::vector<std::string> Function() {
  static const char* const recurring[] = {
      "  return 0;",    "  }",      "    break;",   "  } else {",
      "    return -1;", "  int i;", "    continue;"};
  std::vector<std::string> lines;
  lines.push_back("static int " + Name() + "(struct " + Name() + " *" + Name() + ", size_t " +
                  Name() + ")");
  lines.push_back("{");
  for (std::uint32_t body = 3 + Next(30); body > 0; --body) {
    switch (Next(6)) {
      case 0:
        lines.push_back(recurring[Next(7)]);
        break;
      case 1:
        lines.push_back("  if (" + Name() + " == " + Name() + ") {");
        break;
      case 2:
        lines.push_back("");
        break;
      default:
        lines.push_back("  " + Name() + " = " + Name() + "(" + Name() + ", " +
                        std::to_string(Next(64)) + ");");
    }
  }
  lines.push_back("}");
  lines.push_back("");
  return lines;
}

void Write(const std::string& path, const std::vector<std::string>& lines) {
  std::ofstream out(path, std::ios::binary);
  for (const std::string& line : lines) out << line << '\n';
}

void Append(std::vector<std::string>& to, const std::vector<std::string>& lines) {
  to.insert(to.end(), lines.begin(), lines.end());
}

// A file of C functions until it has `lines` lines.
std::vector<std::string> CFile(std::size_t lines) {
  std::vector<std::string> file;
  while (file.size() < lines) Append(file, Function());
  return file;
}

// The same file as a later release: functions kept, some with lines edited, some dropped and
// new ones added, until it has `lines` lines.
std::vector<std::string> Released(const std::vector<std::string>& old, std::size_t lines) {
  std::vector<std::string> file;
  std::vector<std::string> function;
  for (std::size_t i = 0; i < old.size(); ++i) {
    function.push_back(old[i]);
    if (old[i] != "}") continue;
    std::uint32_t fate = Next(100);
    if (fate < 4) {
      // dropped
    } else if (fate < 16) {
      for (std::string& line : function) {
        if (Next(5) == 0) line = "  " + Name() + " = " + Name() + ";";
      }
      Append(file, function);
    } else {
      Append(file, function);
    }
    if (Next(100) < 14) Append(file, Function());
    function.clear();
  }
  Append(file, function);
  while (file.size() < lines) Append(file, Function());
  return file;
}

// The pair of the diff's regression test (tests/script_plan_test.cpp), drawn the same way.
std::vector<std::string> Drawn(std::mt19937& random, std::size_t count, std::uint32_t texts) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    lines.push_back(std::string("t").append(std::to_string(random() % texts)));
  }
  return lines;
}

// DIR/c-release.{old,new}: a 67,000-line file of C and a later release of 75,000 lines;
// DIR/c-unrelated.{old,new}: two C files of those lengths that share only what all C shares;
// DIR/restarts.{old,new}: 3,000 and 6,000 short lines drawn from 300 texts; DIR/small-N.{old,
// new}: files of 200 to 2,000 lines of C with a few functions changed.
void WritePairs(const std::string& dir) {
  std::vector<std::string> old = CFile(67000);
  Write(dir + "/c-release.old", old);
  Write(dir + "/c-release.new", Released(old, 75000));
  Write(dir + "/c-unrelated.old", old);
  Write(dir + "/c-unrelated.new", CFile(75000));
  std::mt19937 random(5);
  Write(dir + "/restarts.old", Drawn(random, 3000, 300));
  Write(dir + "/restarts.new", Drawn(random, 6000, 300));
  for (std::size_t lines : {200, 600, 2000}) {
    std::vector<std::string> small = CFile(lines);
    Write(dir + "/small-" + std::to_string(lines) + ".old", small);
    Write(dir + "/small-" + std::to_string(lines) + ".new", Released(small, 0));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "pairs") == 0) {
    WritePairs(argv[2]);
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: diff-libraries pairs DIR\n"
                 "       diff-libraries zandrel|dtl|git|git-minimal|git-patience OLD NEW\n");
    return 2;
  }
  std::string_view which = argv[1];
  std::string a = ReadBytes(argv[2]), b = ReadBytes(argv[3]);
  LoadedFile oldFile, newFile;
  if (which == "zandrel") {
    oldFile = SplitFile(std::move(a));
    newFile = SplitFile(std::move(b));
  } else {
    a = WithoutCr(a);
    b = WithoutCr(b);
  }
  auto start = std::chrono::steady_clock::now();
  Count count = which == "zandrel"        ? WithZandrel(oldFile, newFile)
                : which == "dtl"          ? WithDtl(a, b)
                : which == "git"          ? WithGit(a, b, 0)
                : which == "git-minimal"  ? WithGit(a, b, GIT_DIFF_MINIMAL)
                : which == "git-patience" ? WithGit(a, b, GIT_DIFF_PATIENCE)
                                          : Count{-1};
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %ld lines changed, %.3f s\n", argv[1], count.changed, seconds);
  return count.changed < 0 ? 2 : 0;
}
