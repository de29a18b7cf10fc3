// apply: zandrel's own run of a script, with the two answers given and no dialogue.
#include <memory>
#include <optional>
#include <string>

#include "linefile/console.h"
#include "patch/run.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "script/directories.h"
#include "script/output.h"
#include "script/script_path.h"
#include "script/verbs.h"

namespace {

// The targets of a run as headers below the destination, in the order the run reaches them.
// Found by the engine itself in capture mode, which creates nothing: it names the targets
// exactly as the run will, and stops where the run would stop.
std::vector<Header> TargetHeaders(const ScriptRun& script) {
  platform::Capture capture;
  capture.keepBytes = false;
  platform::MemorySession session(capture);
  RunScript(session, script);
  const std::size_t below = script.targetDir.length + 1;  // the destination and a separator
  std::vector<Header> headers;
  for (const platform::CapturedFile& target : capture.outputs) {
    if (target.path.size() > below) headers.push_back({target.path.substr(below), 0});
  }
  return headers;
}

// The destination itself, with what is missing on the way to it, as mkdir -p makes it; false
// where it cannot be made, which is said on standard error.
bool MakeDestination(const std::string& destination) {
  if (int code =
          platform::MakeDirectory(platform::System(), destination.c_str(), destination.size());
      code != 0) {
    ErrorLine("apply: cannot create the destination " + destination + ": " +
              platform::ErrorText(code));
    return false;
  }
  return true;
}

// The directories that the targets need, planned as prepare plans them: a link or a file in
// the way is said in prepare's words, and then nothing is made. The run goes on either way,
// and stops at such a target with zandrel's own report.
void MakeTargetDirectories(const ScriptRun& script, const std::string& shownScript) {
  const std::vector<Header> headers = TargetHeaders(script);
  if (headers.empty()) return;
  const std::string destination(script.targetDir.View());
  DirectoryPlan plan = PlanDirectories(platform::System(), destination, headers, shownScript);
  if (plan.destinationError != 0) {
    if (!MakeDestination(destination)) return;
    plan = PlanDirectories(platform::System(), destination, headers, shownScript);
  }
  if (plan.destinationError != 0) {
    ErrorLine("apply: " + destination + ": " + platform::ErrorText(plan.destinationError));
    return;
  }
  for (const std::string& problem : plan.problems) Problem(problem);
  if (plan.problems.empty()) MakeDirectories(plan.missing, destination.size());
}

}  // namespace

int Apply(const ApplyOptions& options) {
  // As zandrel starts: the new file of a target goes on an interrupt, a full disk or a gone
  // reader of standard output ends no run, a new target gets the umask's mode.
  PrepareProcess();
  // Each operand as zandrel takes the line typed as an answer.
  ScriptRun script;
  script.sourceDir = AnswerOf(options.sourceDir);
  script.targetDir = AnswerOf(options.destination);
  EnterScriptDirectory(options.scriptPath, script);
  if (options.makeDirectories) MakeTargetDirectories(script, options.scriptPath);
  return RunScript(platform::System(), script).status;
}

Verb ApplyVerb() {
  auto options = std::make_shared<ApplyOptions>();
  return {
      .name = "apply",
      .operands = "SRC DEST [SCRIPT]",
      .about =
          "runs SCRIPT (default ./zandrel.dat) as zandrel, run from the\n"
          "script's directory with the answers SRC and DEST, would: the same\n"
          "targets, texts and exit status, without the banner and the questions.\n"
          "Relative SRC and DEST are taken from the script's directory.",
      .options = {{.longName = "mkdir",
                   .help = "first create the directories of DEST that the targets need",
                   .take =
                       [options](std::optional<std::string_view>) {
                         options->makeDirectories = true;
                         return std::string();
                       }}},
      .fewestOperands = 2,
      .mostOperands = 3,
      .operandsError = "apply needs SRC, DEST and at most one SCRIPT",
      // An empty answer (an unset variable) would name the root: zandrel's dialogue is the
      // place to mean that.
      .checkOperands =
          [](const std::vector<std::string>& operands) {
            if (AnswerOf(operands[0]).Empty() || AnswerOf(operands[1]).Empty()) {
              return std::string("apply: SRC and DEST must not be empty");
            }
            if (operands.size() == 3 && !NamesAFile(operands[2])) {
              return "apply: SCRIPT must name a file, not '" + operands[2] + "'";
            }
            return std::string();
          },
      .exitStatuses =
          "Exit status: zandrel's own: 0 success, 1 its failure report, 2 its report of a\n"
          "processor fault or of memory running out; 2 also for a usage error, 3 an\n"
          "internal error.\n",
      .run =
          [options](const std::vector<std::string>& operands) {
            options->sourceDir = operands[0];
            options->destination = operands[1];
            if (operands.size() == 3) options->scriptPath = operands[2];
            return Apply(*options);
          },
  };
}
