// The failure report, and the end of a run: the single way a run's outcome is decided.
#include <charconv>
#include <new>

#include "linefile/console.h"
#include "patch/run.h"

namespace {

// Thrown by AbortPatch and caught only by EndOfRun: it carries the run's end past the
// engine's frames, none of which has anything left to do.
struct RunEnded {
  int status;
};

std::string_view Decimal(std::uint16_t value, char (&digits)[8]) {
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return {digits, static_cast<std::size_t>(end - digits)};
}

// Nothing is written out after a failure: the new file of the target goes, its target and
// the inputs stay as they were.
void AbandonFiles() {
  AbandonLineFile(Run.TargetFile);
  AbandonLineFile(Run.SourceFile);
  AbandonLineFile(Run.ScriptFile);
}

}  // namespace

void AbortPatch(const LineString& Message) {
  WriteConsoleLine(*Run.Session, (LineString("Error occured:") + Message).View());
  char script[8];
  char source[8];
  WriteConsoleText(*Run.Session, "Patchline:");
  WriteConsoleText(*Run.Session, Decimal(Run.ScriptLineNo, script));
  WriteConsoleText(*Run.Session, "   Sourceline:");
  WriteConsoleLine(*Run.Session, Decimal(Run.SourceLineNo, source));
  WriteConsoleLine(*Run.Session, "Patch program aborted");
  throw RunEnded{1};
}

int EndOfRun(const std::function<void()>& run) {
  int status = 0;
  try {
    run();
  } catch (const RunEnded& ended) {
    status = ended.status;
  } catch (const std::bad_alloc&) {
    WriteConsoleText(*Run.Session, platform::FaultReport(platform::Fault::OutOfMemory));
    status = 2;
  }
  AbandonFiles();
  return status;
}
