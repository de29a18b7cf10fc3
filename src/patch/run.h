// The patch run: its state, global for the whole process, and its procedures.
#pragma once

#include <cstdint>

#include "linefile/line_file.h"
#include "linefile/line_string.h"

struct RunState {
  LineFile ScriptFile;
  LineFile SourceFile;
  LineFile TargetFile;
  LineString SourceDir;  // the first answer
  LineString TargetDir;  // the second answer
  LineString ScriptDir;  // the current directory, without a trailing '/'
  LineString SourcePath;
  LineString TargetPath;
  std::uint16_t ScriptLineNo = 0;  // lines read so far; both wrap at 65535
  std::uint16_t SourceLineNo = 0;  // over all source files of the run
  int PendingInput = -1;           // the byte after a lone CR, which begins the next answer
};

extern RunState Run;

// The whole run: banner, dialogue, script, every file, "SUCCESS !". Never returns.
[[noreturn]] void RunPatch();

// Reads one answer line from standard input.
LineString ReadAnswer();

// Writes the failure report and ends the process with status 1.
[[noreturn]] void AbortPatch(const LineString& Message);

LineString ReadScriptLine();
LineString ReadSourceLine();
void WriteTargetLine(const LineString& Text);

// Carries out the script from its first line to its end line.
void PatchAllFiles();
// Applies the blocks of one file section; Terminator gets the line that ended it.
void PatchOneFile(LineString& Terminator);
