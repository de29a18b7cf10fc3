// Where a script lies, named as a zandrel run from its directory names it.
#pragma once

#include <string>

#include "patch/run.h"

// path made absolute from the current directory, without "." and with each ".." taking the
// component before it away, as the current directory of a zandrel run there names itself
// (symbolic links aside).
std::string Absolute(const std::string& path);

// The directory part of path, without the separator after it: "" where there is none.
std::string DirectoryOf(const std::string& path);

// Whether SCRIPT names a file: not empty, not ending in a separator, not "." or "..".
bool NamesAFile(const std::string& scriptPath);

// zandrel runs in its script's directory: this enters it, so that relative answers are taken
// from there and the texts name it as the system gives it (links resolved, cut where zandrel
// cuts it), and sets script to run that directory's script by its name. Where the directory
// cannot be entered, the script is named from the current directory instead, and the run
// fails with zandrel's "Could not open" for it.
void EnterScriptDirectory(const std::string& scriptPath, ScriptRun& script);
