// The patch run: its state, global for the whole process, and its procedures.
#pragma once

#include <cstdint>
#include <functional>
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

struct RunState {
  platform::Session* Session = nullptr;  // the files and console the run works on
  LineFile ScriptFile;
  LineFile SourceFile;
  LineFile TargetFile;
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
};

extern RunState Run;

// zandrel itself, over session: banner, dialogue, the script of the current directory, every file,
// "SUCCESS !". Returns the exit status: 0 success, 1 a failure report, 2 out of memory.
int RunPatch(platform::Session& session);

// One run without the dialogue, from a fresh run state, over session: the script at scriptPath,
// named in texts by scriptDir, with sourceDir and targetDir as if typed. Writes "SUCCESS !" or the
// report and returns as RunPatch does; leaves no file open. countTails: each finished section's
// tally also counts the source lines after its last block, which zandrel never reads; the texts,
// the counters and the targets stay as they are without it.
int RunScript(platform::Session& session, const LineString& scriptDir, const LineString& scriptPath,
              const LineString& sourceDir, const LineString& targetDir, bool countTails = false);

// Writes to session the usage for "--help", the version for "--version", and gives true; false
// for any other argument, which zandrel ignores.
bool AnswersOption(platform::Session& session, const char* argument);

// Reads one answer line from standard input.
LineString ReadAnswer();

// Runs run and gives its exit status: 0 when it returns, 1 after AbortPatch, 2 when memory
// ran out (reported here). Every file still open is abandoned first.
int EndOfRun(const std::function<void()>& run);

// Writes the failure report and ends the run with status 1.
[[noreturn]] void AbortPatch(const LineString& Message);

// ScriptDir + the separator + rest: how the texts about the script name it.
LineString InScriptDir(const char* rest);

LineString ReadScriptLine();
LineString ReadSourceLine();
void WriteTargetLine(const LineString& Text);

// Carries out the script from its first line to its end line.
void PatchAllFiles();
// Applies the blocks of one file section; Terminator gets the line that ended it.
void PatchOneFile(LineString& Terminator);
