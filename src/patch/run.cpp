// The run driver: a run from its start to its outcome, for zandrel and for other programs.
#include "patch/run.h"

#include <string>

#include "linefile/console.h"

namespace {

// Opens the script, carries it out and writes the success text.
void PatchWithScript(Run& run, const LineString& scriptPath) {
  ProtectSourceDirectory(run.Session(), run.SourceDir);
  OpenForInput(run.ScriptFile, scriptPath);
  if (TakeIoStatus(run.Io) != 0) AbortPatch(run, "Could not open " + scriptPath + " !");
  PatchAllFiles(run);
  CloseLineFile(run.ScriptFile);
  WriteConsoleLine(run.Session(), "SUCCESS !");
}

// The script called name in the current directory, which becomes the run's ScriptDir.
void PatchInCurrentDirectory(Run& run, const std::string& name) {
  if (QueryCurrentDirectory(run.Session(), run.ScriptDir) && !run.ScriptDir.Empty() &&
      run.ScriptDir.Last() == PathSeparator()) {
    run.ScriptDir.length--;
  }
  LineString scriptPath = InScriptDir(run, name.c_str());
  // A path cut at 255 bytes would name another file.
  if (run.ScriptDir.length + 1 + name.size() > LineString::MaxLength) {
    AbortPatch(run, "Could not open " + scriptPath + " !");
  }
  PatchWithScript(run, scriptPath);
}

// The script of the current directory, after the dialogue.
void PatchFromCurrentDirectory(Run& run) {
  AskForDirectories(run);
  run.ScriptLineNo = 0;
  run.SourceLineNo = 0;
  PatchInCurrentDirectory(run, "zandrel.dat");
}

}  // namespace

Run::Run(platform::Session& session, BlockStore* blocks) : Io(session, blocks) {}

LineString InScriptDir(const Run& run, const char* rest) {
  const char separator = PathSeparator();
  return run.ScriptDir + std::string_view(&separator, 1) + rest;
}

int RunPatch(Run& run) {
  return CarryOutRun(run, [&] { PatchFromCurrentDirectory(run); });
}

RunResult RunScript(platform::Session& session, const ScriptRun& script) {
  Run run(session);
  run.Io.blockSize = script.blockSize;
  run.CountTails = script.countTails;
  run.ScriptDir = script.scriptDir;
  run.SourceDir = script.sourceDir;
  run.TargetDir = script.targetDir;
  RunResult result;
  const std::string name(script.scriptName.View());
  result.status = CarryOutRun(run, [&] {
    if (name.empty()) return PatchWithScript(run, script.scriptPath);
    PatchInCurrentDirectory(run, name);
  });
  result.failure = run.Failure;
  result.scriptLineNo = run.ScriptLineNo;
  result.sourceLineNo = run.SourceLineNo;
  result.sections = std::move(run.Sections);
  return result;
}
