#include "linefile/console.h"
#include "patch/run.h"

int main(int argc, char** argv) {
  PrepareProcess();
  if (argc > 1 && AnswersOption(platform::System(), argv[1])) EndProcess(0);
  EndProcess(RunPatch(platform::System()));
}
