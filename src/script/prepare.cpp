// prepare: the directories below a destination that a script's targets need, made before
// zandrel runs, since zandrel itself creates none.
#include <memory>
#include <optional>
#include <string>

#include "patch/run.h"
#include "platform/platform.h"
#include "script/directories.h"
#include "script/output.h"
#include "script/script_path.h"
#include "script/verbs.h"

namespace {

// Every problem on standard error; whether there was one.
bool SaidProblems(const std::vector<std::string>& problems) {
  for (const std::string& problem : problems) Problem(problem);
  return !problems.empty();
}

// Only a count of exactly one takes the singular: 0 gives "0 directories", 1 gives "1 directory".
std::string Directories(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " directory" : " directories");
}

}  // namespace

// Everything is looked at before anything is made: a script that zandrel would stop in, a
// link or a file in the way, or a target that zandrel cannot open makes nothing.
int Prepare(const PrepareOptions& options) {
  ScriptRun run;
  run.targetDir = AnswerOf(options.destination);
  // This changes the process's current directory, so it has to come before the planning: a
  // relative DEST such as "out" with SCRIPT "/p/zandrel.dat" then means "/p/out". From here on a
  // relative options.scriptPath no longer leads to the script, so the file to open comes from run
  // and the typed path serves the messages.
  EnterScriptDirectory(options.scriptPath, run);
  const std::string destination(run.targetDir.View());
  ScriptHeaders script = ReadHeaders(platform::System(), ScriptFileOf(run), options.scriptPath);
  if (!script.unreadable.empty()) {
    ErrorLine("prepare: cannot read " + options.scriptPath + ": " + script.unreadable);
    return 2;
  }
  // All problems of the script are said before stopping, not just the first, and nothing has been
  // made yet.
  if (SaidProblems(script.problems)) return 2;
  DirectoryPlan plan =
      PlanDirectories(platform::System(), destination, script.headers, options.scriptPath);
  if (plan.destinationError != 0) {
    ErrorLine(
        "prepare: " + destination + ": " + platform::ErrorText(plan.destinationError) +
        "; zandrel needs the destination to exist, and prepare makes only what lies below it");
    return 2;
  }
  if (SaidProblems(plan.problems)) return 2;
  const std::size_t made = MakeDirectories(plan.missing, destination.size());
  // The count is reported even where some directories could not be made: with 2 made of 3 missing,
  // the line says 2 and the exit status is 2.
  OutputBuffer out;
  out.Add("prepare: " + Directories(made) + " made under " + destination + "\n");
  if (int code = out.Flush(); code != 0) {
    ErrorLine("prepare: cannot write to standard output: " + platform::ErrorText(code));
    return 2;
  }
  // Where nothing was missing, 0 equals 0 and the run succeeds.
  return made == plan.missing.size() ? 0 : 2;
}

Verb PrepareVerb() {
  // The run lambda holds its own share of the options, so they outlive this function for as long
  // as the returned Verb does.
  auto options = std::make_shared<PrepareOptions>();
  return {
      .name = "prepare",
      .operands = "DEST [SCRIPT]",
      .about =
          "creates below DEST every directory that the targets\n"
          "of SCRIPT (default ./zandrel.dat) need, since zandrel creates none,\n"
          "and says how many it made: existing names are found ignoring case as\n"
          "zandrel finds them, no symbolic link below DEST is followed, nothing\n"
          "else is created or changed. DEST must exist; a relative one is taken\n"
          "from the script's directory, as zandrel run there takes its answer.",
      .options = {},
      .fewestOperands = 1,
      .mostOperands = 2,
      .operandsError = "prepare needs DEST and at most one SCRIPT",
      .checkOperands =
          [](const std::vector<std::string>& operands) {
            // Reading operands[0] relies on fewestOperands being enforced first. The test is on
            // the answer made from DEST, since that is what Prepare uses.
            if (AnswerOf(operands[0]).Empty())
              return std::string("prepare: DEST must not be empty");
            // "scripts/" is refused here, because EnterScriptDirectory would split it at its last
            // separator and be left with an empty script name.
            if (operands.size() == 2 && !NamesAFile(operands[1])) {
              return "prepare: SCRIPT must name a file, not '" + operands[1] + "'";
            }
            return std::string();
          },
      .exitStatuses =
          "Exit status: 0 every directory is made, 2 a usage error, a problem found\n"
          "before anything is made, or a directory that cannot be made, 3 an internal\n"
          "error.\n",
      .run =
          [options](const std::vector<std::string>& operands) {
            options->destination = operands[0];
            // With DEST alone, scriptPath keeps the default that PrepareOptions gives it.
            if (operands.size() == 2) options->scriptPath = operands[1];
            return Prepare(*options);
          },
  };
}
