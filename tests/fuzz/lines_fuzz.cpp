// Fuzz target: the line reader over arbitrary bytes, with the block size taken from the first
// input byte so that lines, line ends and 26s fall across block borders. Every line must be
// at most 255 bytes, the reader must never fail, and the lines must be exactly those of the
// reference splitter.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/reference.h"
#include "linefile/line_file.h"
#include "support/memory_platform.h"

namespace {

constexpr std::uint32_t BlockSizes[] = {1, 2, 3, 4, 5, 7, 8, 16, 255, 256, 257, 1000, BufferSize};

[[noreturn]] void Fail(const char* what, std::size_t line) {
  std::fprintf(stderr, "line reader: %s (line %zu)\n", what, line);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint32_t block = BlockSizes[data[0] % (sizeof BlockSizes / sizeof BlockSizes[0])];
  const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);

  memory::Reset();
  memory::AddFile("/in", content);
  SetBufferSizeForTesting(block);
  TakeIoStatus();
  LineFile file;
  OpenForInput(memory::TestSession(), file, "/in");
  if (TakeIoStatus() != 0) Fail("the file cannot be opened", 0);

  const std::vector<std::string> expected = reference::SplitLines(content);
  std::size_t n = 0;
  while (!AtEnd(file)) {
    if (TakeIoStatus() != 0) Fail("AtEnd set a status", n);
    LineString line = ReadLine(file);
    if (TakeIoStatus() != 0) Fail("a read failed", n);
    if (line.length > LineString::MaxLength) Fail("a line is longer than 255 bytes", n);
    if (n >= expected.size()) Fail("more lines than the reference gives", n);
    if (line.View() != expected[n]) Fail("a line differs from the reference", n);
    ++n;
  }
  if (!AtEnd(file)) Fail("AtEnd does not stay true", n);
  if (n != expected.size()) Fail("fewer lines than the reference gives", n);
  CloseLineFile(file);
  if (TakeIoStatus() != 0) Fail("closing failed", n);
  if (*memory::FileBytes("/in") != content) Fail("reading changed the file", n);
  SetBufferSizeForTesting(BufferSize);
  return 0;
}
