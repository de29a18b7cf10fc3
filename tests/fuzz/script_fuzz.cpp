// Fuzz target: zandrel-script's round trip in memory. The input is split into pairs of an old
// and a new file, under names that may equal each other ignoring case (as files or as
// directories); pairs whose names zandrel cannot tell apart are left out, as make leaves them
// out. The sections of the others, run by the patch engine as one script over the old tree,
// must write exactly each new file in zandrel's output form (by the reference reader, not by
// the line files), and no two targets that zandrel, finding names ignoring case, would take for
// one. A pair that gets no section must read alike and get no target; a refused pair must hold
// something that zandrel cannot carry: a NUL, a 26, a line of 255 bytes or more, or an old file
// with no line.
//
// Input: one byte that picks the block size (its value modulo 9) and the first pair's name
// (the rest of its value divided by 9), then pairs separated by LF "%%" LF, each the old file's
// bytes, LF "@@" LF, and the new file's bytes. One pair under a byte below 9 is "f.txt".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/reference.h"
#include "linefile/line_file.h"
#include "patch/run.h"
#include "script/case_names.h"
#include "script/section.h"
#include "support/memory_platform.h"

namespace {

constexpr std::uint32_t BlockSizes[] = {BufferSize, 1, 2, 3, 8, 64, 255, 256, 4096};
constexpr std::string_view Separator = "\n@@\n";
constexpr std::string_view PairSeparator = "\n%%\n";
// Names that equal each other ignoring case as files, as directories, or not at all.
constexpr const char* Names[] = {"f.txt",   "F.txt",   "d/f.txt", "D/g.txt",
                                 "d/G.txt", "e/f.txt", "E/F.TXT", "g.txt"};
constexpr std::size_t NameCount = sizeof Names / sizeof Names[0];

struct Pair {
  std::string name;
  std::string oldBytes, newBytes;
  SectionResult section = {};
};

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "script: %s\n--- detail ---\n%s\n", what, detail.c_str());
  std::abort();
}

std::string OutputForm(std::string_view bytes) {
  std::string out;
  for (std::string line : reference::SplitLines(bytes)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\r\n";
  }
  return out;
}

// What zandrel cannot always carry, line by line as the raw bytes split.
bool HoldsRisk(std::string_view bytes) {
  if (bytes.find('\0') != std::string_view::npos) return true;
  if (bytes.find(reference::EndOfFile) != std::string_view::npos) return true;
  std::size_t length = 0;
  for (char c : bytes) {
    length = c == reference::CR || c == reference::LF ? 0 : length + 1;
    if (length >= reference::MaxLine) return true;
  }
  return false;
}

std::string LowerAscii(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// The pairs of the input, each name once.
std::vector<Pair> SplitPairs(std::string_view input, std::size_t firstName) {
  std::vector<Pair> pairs;
  std::set<std::string> names;
  for (std::size_t k = 0; !input.empty(); ++k) {
    std::size_t end = std::min(input.find(PairSeparator), input.size());
    std::string_view chunk = input.substr(0, end);
    input.remove_prefix(std::min(end + PairSeparator.size(), input.size()));
    std::size_t at = chunk.find(Separator);
    std::string name = Names[(firstName + k) % NameCount];
    if (at == std::string_view::npos || !names.insert(name).second) continue;
    pairs.push_back(
        {name, std::string(chunk.substr(0, at)), std::string(chunk.substr(at + Separator.size()))});
  }
  return pairs;
}

void AddWithDirectories(const std::string& root, const std::string& name,
                        const std::string* bytes) {
  for (std::size_t slash = name.find('/'); slash != std::string::npos;
       slash = name.find('/', slash + 1)) {
    memory::AddDirectory(root + "/" + name.substr(0, slash));
  }
  if (bytes != nullptr) memory::AddFile(root + "/" + name, *bytes);
}

// Every name of both trees, as make sees them: each file and each directory on its path.
CaseCollisions AllNames(const std::vector<Pair>& pairs) {
  CaseCollisions collisions;
  for (const Pair& pair : pairs) {
    for (std::size_t end = pair.name.find('/');; end = pair.name.find('/', end + 1)) {
      collisions.Add(pair.name.substr(0, end), "/new");
      if (end == std::string::npos) break;
    }
  }
  return collisions;
}

// A pair that got no section, or was refused, must have a reason.
void CheckVerdict(const Pair& pair) {
  const SectionResult& section = pair.section;
  if (section.verdict == Verdict::Same || section.verdict == Verdict::LineEndsOnly) {
    if (OutputForm(pair.oldBytes) != OutputForm(pair.newBytes)) {
      Fail("no section for files that differ", pair.name);
    }
  } else if (section.verdict == Verdict::Refused) {
    bool oldEmpty = reference::SplitLines(pair.oldBytes).empty();
    if (!HoldsRisk(pair.oldBytes) && !HoldsRisk(pair.newBytes) && !oldEmpty) {
      Fail("refused without a reason", section.problems.empty() ? "" : section.problems[0]);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint32_t block = BlockSizes[data[0] % (sizeof BlockSizes / sizeof BlockSizes[0])];
  std::size_t firstName = data[0] / (sizeof BlockSizes / sizeof BlockSizes[0]);
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<Pair> pairs = SplitPairs(input, firstName);
  if (pairs.empty()) return 0;

  memory::Reset();
  for (const char* dir : {"/old", "/new", "/dst"}) memory::AddDirectory(dir);
  for (const Pair& pair : pairs) {
    AddWithDirectories("/old", pair.name, &pair.oldBytes);
    AddWithDirectories("/new", pair.name, &pair.newBytes);
    AddWithDirectories("/dst", pair.name, nullptr);
  }
  CaseCollisions collisions = AllNames(pairs);
  std::string script;
  // Each leading part of a section's name, by its lower case: zandrel finds a target's
  // directories and name ignoring case, so two spellings of one would meet in one target.
  std::map<std::string, std::string> spelled;
  for (Pair& pair : pairs) {
    if (!collisions.CollidingPart(pair.name).empty()) continue;  // left out, as make does
    pair.section =
        MakeSection(memory::TestSession(), pair.name, "/old/" + pair.name, "/new/" + pair.name);
    CheckVerdict(pair);
    if (pair.section.verdict != Verdict::Section) continue;
    for (std::size_t end = pair.name.find('/');; end = pair.name.find('/', end + 1)) {
      std::string part = pair.name.substr(0, end);
      auto [at, added] = spelled.try_emplace(LowerAscii(part), part);
      if (!added && at->second != part) {
        Fail("two sections whose targets zandrel finds as one", at->second + " " + pair.name);
      }
      if (end == std::string::npos) break;
    }
    script += pair.section.text;
  }
  if (script.empty()) return 0;

  memory::AddFile("/work/zandrel.dat", script + "!!\r\n");
  int status =
      RunScript(memory::TestSession(), {LineString("/work"), LineString("/work/zandrel.dat"),
                                        LineString("/old"), LineString("/dst"), block})
          .status;
  if (status != 0 || memory::ConsoleOutput() != "SUCCESS !\r\n") {
    Fail("the script does not run", script + "\n" + memory::ConsoleOutput());
  }
  for (const Pair& pair : pairs) {
    const std::string* target = memory::FileBytes("/dst/" + pair.name);
    bool made = pair.section.verdict == Verdict::Section;
    if (made && (target == nullptr || *target != OutputForm(pair.newBytes))) {
      Fail("a target is not its new file", pair.name + "\n" + script);
    }
    if (!made && target != nullptr) Fail("a target without a section", pair.name);
  }
  return 0;
}
