/*
 * Runs the patch program on the in-memory session, with answers as console input.
 */
#include "support/in_process.h"

#include "patch/run.h"
#include "support/memory_platform.h"

int RunInProcess(const std::string& answers) {
  memory::SetConsoleInput(answers);
  TakeIoStatus();
  return RunPatch(memory::TestSession());
}
