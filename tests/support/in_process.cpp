#include "support/in_process.h"

#include <memory>

#include "patch/run.h"
#include "support/memory_platform.h"

int RunInProcess(const std::string& answers, std::uint32_t blockSize) {
  memory::SetConsoleInput(answers);
  // As zandrel does: the three buffers taken before the run starts.
  auto blocks = std::make_unique<BlockStore>();
  Run run(memory::TestSession(), blocks.get());
  SetBufferSizeForTesting(run.Io, blockSize);
  return RunPatch(run);
}
