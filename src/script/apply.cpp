// apply: zandrel's own run of a script, with the two answers given and no dialogue.
#include <memory>
#include <optional>
#include <set>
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

// Where the last separator of path is; npos where it has none.
std::size_t LastSeparator(const std::string& path) {
  for (std::size_t at = path.size(); at > 0; --at) {
    if (platform::IsSeparator(path[at - 1])) return at - 1;
  }
  return std::string::npos;
}

// The directories that the targets of a run lie in, each as destination + separator + the
// header's directories, in the order the run reaches them; destination alone for a target at
// the top. Found by the engine itself in capture mode, which creates nothing: it names the
// targets exactly as the run will, and stops where the run would stop.
std::vector<std::string> TargetDirectories(const ScriptRun& script) {
  platform::Capture capture;
  capture.keepBytes = false;
  platform::MemorySession session(capture);
  RunScript(session, script);
  const std::string destination(script.targetDir.View());
  std::vector<std::string> directories;
  std::set<std::string> seen;
  for (const platform::CapturedFile& target : capture.outputs) {
    // Every separator counts: a header may name its directories with '/' on Windows too.
    std::string directory = target.path.substr(0, LastSeparator(target.path));
    if (directory.size() < destination.size()) directory = destination;
    if (seen.insert(directory).second) directories.push_back(directory);
  }
  return directories;
}

// A directory that cannot be made is said on standard error; the run then stops at its
// target with zandrel's own report.
void MakeTargetDirectories(const ScriptRun& script) {
  MakeDirectories(TargetDirectories(script), script.targetDir.length);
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
  if (options.makeDirectories) MakeTargetDirectories(script);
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
