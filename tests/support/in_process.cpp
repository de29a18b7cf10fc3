#include "support/in_process.h"

#include "patch/run.h"
#include "support/memory_platform.h"

int RunInProcess(const std::string& answers) {
  memory::SetConsoleInput(answers);
  Run = RunState{};
  TakeIoStatus();
  try {
    RunPatch();
  } catch (const memory::ProcessEnded& end) {
    return end.status;
  }
  return -1;  // RunPatch never returns
}
