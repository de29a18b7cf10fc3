// The failure report, and the end of a run: the single way a run's outcome is decided.
#include <charconv>
#include <new>

#include "linefile/console.h"
#include "patch/run.h"

namespace {

// Thrown by AbortPatch and caught only by CarryOutRun: it carries the run's end past the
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
void AbandonFiles(Run& run) {
  AbandonLineFile(run.TargetFile);
  AbandonLineFile(run.SourceFile);
  AbandonLineFile(run.ScriptFile);
}

}  // namespace

void AbortPatch(Run& run, const LineString& message) {
  run.Failure = message;
  platform::Session& console = run.Session();
  WriteConsoleLine(console, (LineString("Error occured:") + message).View());
  char script[8];
  char source[8];
  WriteConsoleText(console, "Patchline:");
  WriteConsoleText(console, Decimal(run.ScriptLineNo, script));
  WriteConsoleText(console, "   Sourceline:");
  WriteConsoleLine(console, Decimal(run.SourceLineNo, source));
  WriteConsoleLine(console, "Patch program aborted");
  throw RunEnded{1};
}

int CarryOutRun(Run& run, const std::function<void()>& steps) {
  int status = 0;
  try {
    steps();
  } catch (const RunEnded& ended) {
    status = ended.status;
  } catch (const std::bad_alloc&) {
    WriteConsoleText(run.Session(), platform::FaultReport(platform::Fault::OutOfMemory));
    status = 2;
  }
  AbandonFiles(run);
  return status;
}
