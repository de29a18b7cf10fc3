// The patch run: one Run holds all of a run's state and is handed to each of its procedures,
// so that several runs can live in one process without seeing each other.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "linefile/line_file.h"
#include "linefile/line_string.h"

// What one section did to its file, for a program that runs the engine to look at.
struct SectionTally {
  LineString name;  // the header name as written, tag removed
  std::uint32_t copied = 0;
  std::uint32_t dropped = 0;   // anchored source lines not written again
  std::uint32_t inserted = 0;  // insert lines but those that repeat their block's anchor
  std::uint32_t kept = 0;      // anchored source lines that an insert line writes again
  std::uint32_t tail = 0;      // source lines after the last block; counted on request only
  bool finished = false;       // false: the run ended inside this section
};

struct Run {
  // session, owned by the caller, is the files and the console that the run works on; blocks,
  // where given, are the buffers of the three files, taken before the run starts.
  explicit Run(platform::Session& session, BlockStore* blocks = nullptr);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  platform::Session& Session() const { return *Io.session; }

  LineContext Io;  // the session, I/O status and block size that the three files share
  LineFile ScriptFile{Io};
  LineFile SourceFile{Io};
  LineFile TargetFile{Io};
  LineString SourceDir;  // the first answer
  LineString TargetDir;  // the second answer
  LineString ScriptDir;  // the current directory, without a trailing separator
  LineString SourcePath;
  LineString TargetPath;
  std::uint16_t ScriptLineNo = 0;  // lines read so far; both wrap at 65535
  std::uint16_t SourceLineNo = 0;  // over all source files of the run
  int PendingInput = -1;           // the byte after a lone CR, which begins the next answer
  bool CountTails = false;         // fill SectionTally::tail, reading each source to its end
  std::vector<SectionTally> Sections;
  LineString Failure;  // the message of the failure report, once there is one
};

// How a run ended, for the program that ran it: nothing is read from the run afterwards. What
// the run wrote (targets, console) is in the session, which the caller owns.
struct RunResult {
  int status = 0;      // 0 success, 1 a failure report, 2 out of memory
  LineString failure;  // the failure report's message; empty unless status is 1
  std::uint16_t scriptLineNo = 0;
  std::uint16_t sourceLineNo = 0;
  std::vector<SectionTally> sections;
};

// zandrel itself over a fresh run: banner, dialogue, the script of the current directory,
// every file, "SUCCESS !". Returns the exit status: 0 success, 1 a failure report, 2 out of
// memory.
int RunPatch(Run& run);

// What RunScript runs: the script at scriptPath, named in texts by scriptDir, with sourceDir
// and targetDir as if typed; blockSize is that of the run's files. Where scriptName is given,
// the script is that file of the current directory instead, which is named and looked for as
// zandrel names and looks for its own; scriptDir and scriptPath are then not read. countTails: each
// finished section's tally also counts the source lines after its last block, which zandrel never
// reads; the texts, the counters and the targets stay as they are without it.
struct ScriptRun {
  LineString scriptDir;
  LineString scriptPath;
  LineString sourceDir;
  LineString targetDir;
  std::uint32_t blockSize = BufferSize;
  bool countTails = false;
  LineString scriptName{};
};

// One run without the dialogue, in a run of its own over session. Writes "SUCCESS !" or the
// report, leaves no file open, and gives its status as RunPatch does.
RunResult RunScript(platform::Session& session, const ScriptRun& script);

// Writes to session the usage for "--help", the version for "--version", and gives true; false
// for any other argument, which zandrel ignores.
bool AnswersOption(platform::Session& session, const char* argument);

// Reads one answer line from standard input.
LineString ReadAnswer(Run& run);
// The answer that ReadAnswer gives for the line typed as line: up to its first CR, LF or 26,
// at most 255 bytes.
LineString AnswerOf(std::string_view line);
// Writes the banner and asks the two questions, whose answers become SourceDir and TargetDir.
void AskForDirectories(Run& run);

// Carries out steps as run's whole run and gives its exit status: 0 when they return, 1 after
// AbortPatch, 2 when memory ran out (reported here). Every file still open is abandoned
// first.
int CarryOutRun(Run& run, const std::function<void()>& steps);

// Writes the failure report and ends the run with status 1.
[[noreturn]] void AbortPatch(Run& run, const LineString& message);

// ScriptDir + the separator + rest: how the texts about the script name it.
LineString InScriptDir(const Run& run, const char* rest);

// Whether a header name is one that zandrel refuses as damaged before opening anything.
bool IsForbiddenName(const LineString& name);

LineString ReadScriptLine(Run& run);
LineString ReadSourceLine(Run& run);
void WriteTargetLine(Run& run, const LineString& text);

// Carries out the script from its first line to its end line.
void PatchAllFiles(Run& run);
// Applies the blocks of one file section; terminator gets the line that ended it.
void PatchOneFile(Run& run, LineString& terminator);
