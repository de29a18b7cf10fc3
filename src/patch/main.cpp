#include "linefile/console.h"
#include "patch/run.h"

int main() {
  PrepareProcess();
  EndProcess(RunPatch(platform::System()));
}
