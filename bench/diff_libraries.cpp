// The quick comparison behind zandrel-script's choice of a line-diff library: dtl (O(NP)
// over numbered lines) against libgit2's diff of buffers (xdiff: Myers, patience, minimal).
//
//   g++ -O2 -std=c++20 bench/diff_libraries.cpp -lgit2 -o diff-libraries
//   diff-libraries dtl|git|git-patience|git-minimal OLD NEW
//
// Prints the hunks and the lines they change (deleted + added: the smaller, the fewer script
// lines) and the wall time of the diff alone; run it under /usr/bin/time -v for peak memory.
// Both get the same lines: split at LF, CR removed, as zandrel's reader gives them for these
// files.
#include <git2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <dtl/dtl.hpp>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

std::string Read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  std::string text = bytes.str(), normal;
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
  long hunks = 0, changed = 0;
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
  Count& count = *static_cast<Count*>(payload);
  count.hunks++;
  count.changed += hunk->old_lines + hunk->new_lines;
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: diff-libraries dtl|git|git-patience|git-minimal OLD NEW\n");
    return 2;
  }
  std::string a = Read(argv[2]), b = Read(argv[3]);
  std::string_view which = argv[1];
  auto start = std::chrono::steady_clock::now();
  Count count = which == "dtl"            ? WithDtl(a, b)
                : which == "git"          ? WithGit(a, b, 0)
                : which == "git-patience" ? WithGit(a, b, GIT_DIFF_PATIENCE)
                                          : WithGit(a, b, GIT_DIFF_MINIMAL);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %ld lines changed, %.3f s\n", argv[1], count.changed, seconds);
  return 0;
}
