// Fuzz target: zandrel-script's round trip in memory. The input is split into an old and a
// new file; a section made from them, run by the patch engine over the old file, must write
// exactly the new file in zandrel's output form (by the reference reader, not by the line
// files). A pair that gets no section must read alike; a refused pair must hold something that
// zandrel cannot carry: a NUL, a 26, a line of 255 bytes or more, or an old file with no line.
//
// Input: one byte that picks the block size, then the old file's bytes, LF "@@" LF, and the
// new file's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/reference.h"
#include "linefile/line_file.h"
#include "patch/run.h"
#include "script/section.h"
#include "support/memory_platform.h"

namespace {

constexpr std::uint32_t BlockSizes[] = {BufferSize, 1, 2, 3, 8, 64, 255, 256, 4096};
constexpr std::string_view Separator = "\n@@\n";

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint32_t block = BlockSizes[data[0] % (sizeof BlockSizes / sizeof BlockSizes[0])];
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t at = input.find(Separator);
  if (at == std::string_view::npos) return 0;
  std::string oldBytes(input.substr(0, at));
  std::string newBytes(input.substr(at + Separator.size()));

  memory::Reset();
  SetBufferSizeForTesting(block);
  for (const char* dir : {"/old", "/new", "/dst"}) memory::AddDirectory(dir);
  memory::AddFile("/old/f.txt", oldBytes);
  memory::AddFile("/new/f.txt", newBytes);
  SectionResult section = MakeSection(memory::TestSession(), "f.txt", "/old/f.txt", "/new/f.txt");

  if (section.verdict == Verdict::Same || section.verdict == Verdict::LineEndsOnly) {
    if (OutputForm(oldBytes) != OutputForm(newBytes)) Fail("no section for files that differ", "");
  } else if (section.verdict == Verdict::Refused) {
    bool oldEmpty = reference::SplitLines(oldBytes).empty();
    if (!HoldsRisk(oldBytes) && !HoldsRisk(newBytes) && !oldEmpty) {
      Fail("refused without a reason", section.problems.empty() ? "" : section.problems[0]);
    }
  } else {
    memory::AddFile("/work/zandrel.dat", section.text + "!!\r\n");
    int status = RunScript(memory::TestSession(), LineString("/work"),
                           LineString("/work/zandrel.dat"), LineString("/old"), LineString("/dst"));
    if (status != 0 || memory::ConsoleOutput() != "SUCCESS !\r\n") {
      Fail("the section does not run", section.text + "\n" + memory::ConsoleOutput());
    }
    const std::string* target = memory::FileBytes("/dst/f.txt");
    if (target == nullptr || *target != OutputForm(newBytes)) {
      Fail("the target is not the new file", section.text);
    }
  }
  SetBufferSizeForTesting(BufferSize);
  return 0;
}
