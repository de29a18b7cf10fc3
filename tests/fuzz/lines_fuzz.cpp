// Fuzz target: the line reader over arbitrary bytes, with the block size taken from the first
// input byte so that lines, line ends and 26s fall across block borders. Every line must be
// at most 255 bytes, the reader must never fail, and the lines must be exactly those of the
// reference splitter. The copy loop then runs over the same bytes, with the wide scan and
// the anchor taken from the second byte: the target must hold the reference lines, trailing
// blanks removed, up to the first one equal to the anchor.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/reference.h"
#include "linefile/line_file.h"
#include "linefile/stretch.h"
#include "support/memory_platform.h"

namespace {

constexpr std::uint32_t BlockSizes[] = {1,  2,  3,  4,  5,   7,   8,   16,   31,        32,
                                        33, 63, 64, 65, 255, 256, 257, 1000, BufferSize};
constexpr lines::WideScan Scans[] = {lines::WideScan::Portable, lines::WideScan::Sse2,
                                     lines::WideScan::Avx2};

[[noreturn]] void Fail(const char* what, std::size_t line) {
  std::fprintf(stderr, "line reader: %s (line %zu)\n", what, line);
  std::abort();
}

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Copies /in to /out as the engine's copy loop does, up to the line equal to anchor, with
// files of context, and checks the target and the lines read against the reference lines.
void CheckCopy(LineContext& context, const std::vector<std::string>& expected,
               const LineString& anchor) {
  std::string target;
  std::size_t read = expected.size();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (Trimmed(expected[i]) == anchor.View()) {
      read = i + 1;
      break;
    }
    target += Trimmed(expected[i]) + "\r\n";
  }
  LineFile in(context);
  LineFile out(context);
  OpenForInput(in, "/in");
  OpenForOutput(out, "/out", 0);
  if (TakeIoStatus(context) != 0) Fail("the copy's files cannot be opened", 0);
  std::size_t n = 0;
  while (true) {
    n += CopyPlainLines(in, out, anchor);
    if (n > expected.size()) Fail("the copy loop counts more lines than there are", n);
    if (AtEnd(in)) break;
    LineString line = ReadLine(in);
    if (TakeIoStatus(context) != 0) Fail("a read in the copy failed", n);
    RemoveTrailingBlanks(line);
    n++;
    if (line == anchor) break;
    WriteLine(out, line);
    if (TakeIoStatus(context) != 0) Fail("a write in the copy failed", n);
  }
  if (n != read) Fail("the copy loop read another number of lines than the reference", n);
  CloseLineFile(in);
  CloseLineFile(out);
  if (TakeIoStatus(context) != 0) Fail("closing the copy failed", n);
  if (*memory::FileBytes("/out") != target) Fail("the copy differs from the reference", n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::uint32_t block = BlockSizes[data[0] % (sizeof BlockSizes / sizeof BlockSizes[0])];
  lines::WideScan scan = Scans[data[1] % 3];
  if (!lines::WideScanAvailable(scan)) scan = lines::BestWideScan();
  const std::string content(reinterpret_cast<const char*>(data) + 2, size - 2);

  memory::Reset();
  memory::AddFile("/in", content);
  LineContext context(memory::TestSession());
  SetBufferSizeForTesting(context, block);
  LineFile file(context);
  OpenForInput(file, "/in");
  if (TakeIoStatus(context) != 0) Fail("the file cannot be opened", 0);

  const std::vector<std::string> expected = reference::SplitLines(content);
  std::size_t n = 0;
  while (!AtEnd(file)) {
    if (TakeIoStatus(context) != 0) Fail("AtEnd set a status", n);
    LineString line = ReadLine(file);
    if (TakeIoStatus(context) != 0) Fail("a read failed", n);
    if (line.length > LineString::MaxLength) Fail("a line is longer than 255 bytes", n);
    if (n >= expected.size()) Fail("more lines than the reference gives", n);
    if (line.View() != expected[n]) Fail("a line differs from the reference", n);
    ++n;
  }
  if (!AtEnd(file)) Fail("AtEnd does not stay true", n);
  if (n != expected.size()) Fail("fewer lines than the reference gives", n);
  CloseLineFile(file);
  if (TakeIoStatus(context) != 0) Fail("closing failed", n);
  if (*memory::FileBytes("/in") != content) Fail("reading changed the file", n);

  // The anchor: absent, or the text of one of the lines, chosen by the second byte.
  LineString anchor(
      "\x01"
      "absent");
  const std::size_t pick = data[1] / 3;
  if (pick > 0 && !expected.empty()) anchor = LineString(Trimmed(expected[pick % expected.size()]));
  lines::ForceWideScanForTesting(scan);
  CheckCopy(context, expected, anchor);
  return 0;
}
