// apply: zandrel's own run of a script, with the two answers given and no dialogue.
#include <set>
#include <string>

#include "linefile/console.h"
#include "patch/run.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "script/output.h"
#include "script/script_path.h"
#include "script/verbs.h"

namespace {

// The directories that the targets of a run lie in, each as destination + separator + the
// header's directories, in the order the run reaches them; destination alone for a target at
// the top. Found by the engine itself in capture mode, which creates nothing: it names the
// targets exactly as the run will, and stops where the run would stop.
std::vector<std::string> TargetDirectories(const std::string& scriptDir,
                                           const std::string& scriptPath,
                                           const ApplyOptions& options) {
  platform::Capture capture;
  capture.keepBytes = false;
  platform::MemorySession session(capture);
  RunScript(session, {LineString(scriptDir), LineString(scriptPath), LineString(options.sourceDir),
                      LineString(options.destination)});
  std::vector<std::string> directories;
  std::set<std::string> seen;
  for (const platform::CapturedFile& target : capture.outputs) {
    std::string directory = target.path.substr(0, target.path.rfind(platform::Separator));
    if (directory.size() < options.destination.size()) directory = options.destination;
    if (seen.insert(directory).second) directories.push_back(directory);
  }
  return directories;
}

// A directory that cannot be made is said on standard error; the run then stops at its
// target with zandrel's own report.
void MakeTargetDirectories(const std::string& scriptDir, const std::string& scriptPath,
                           const ApplyOptions& options) {
  const std::size_t typed = LineString(options.destination).length;
  for (const std::string& directory : TargetDirectories(scriptDir, scriptPath, options)) {
    if (int code = platform::MakeDirectory(platform::System(), directory.c_str(), typed);
        code != 0) {
      ErrorLine("cannot create the directory " + directory + " (error " + std::to_string(code) +
                ")");
    }
  }
}

}  // namespace

int Apply(const ApplyOptions& options) {
  std::string scriptPath = Absolute(options.scriptPath);
  std::string scriptDir = DirectoryOf(scriptPath);
  if (scriptPath.size() > LineString::MaxLength) {
    ErrorLine("the script's path " + scriptPath + " is longer than zandrel's 255 bytes");
    return 2;
  }
  // As zandrel starts: the new file of a target goes on an interrupt, a full disk or a gone
  // reader of standard output ends no run, a new target gets the umask's mode.
  PrepareProcess();
  if (options.makeDirectories) MakeTargetDirectories(scriptDir, scriptPath, options);
  return RunScript(platform::System(),
                   {LineString(scriptDir), LineString(scriptPath), LineString(options.sourceDir),
                    LineString(options.destination)})
      .status;
}
