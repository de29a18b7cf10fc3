#include "linefile/console.h"
#include "patch/run.h"

int main(int argc, char** argv) {
  PrepareProcess();
  if (argc > 1 && AnswersOption(platform::System(), argv[1])) EndProcess(0);
  // zandrel's one run and its block buffers live in static storage: they are there before the
  // run starts, and opening a file never needs memory.
  static BlockStore blocks;
  static Run run(platform::System(), &blocks);
  EndProcess(RunPatch(run));
}
