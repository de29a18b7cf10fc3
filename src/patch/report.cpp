// The failure report: the single way a failed run ends.
#include <charconv>

#include "linefile/console.h"
#include "patch/run.h"

namespace {

std::string_view Decimal(std::uint16_t value, char (&digits)[8]) {
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return {digits, static_cast<std::size_t>(end - digits)};
}

}  // namespace

void AbortPatch(const LineString& Message) {
  WriteConsoleLine((LineString("Error occured:") + Message).View());
  char script[8];
  char source[8];
  WriteConsoleText("Patchline:");
  WriteConsoleText(Decimal(Run.ScriptLineNo, script));
  WriteConsoleText("   Sourceline:");
  WriteConsoleLine(Decimal(Run.SourceLineNo, source));
  WriteConsoleLine("Patch program aborted");
  EndProcess(1);
}
