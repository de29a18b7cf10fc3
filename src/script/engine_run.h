// zandrel's own engine run inside zandrel-script, in capture mode: it reads what it must and
// writes nothing anywhere.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "script/file_lines.h"

// Whether the engine, running script (ended by "!!") over sourceDir, makes exactly one
// target, and that target holds expected in zandrel's output form. served, where given, is
// a source file's path and bytes that the run reads from memory.
bool EngineMakes(const std::string& sourceDir, const std::string& script, const FileLines& expected,
                 const std::pair<std::string, std::string>* served);

// The lines of a target as zandrel wrote it: CR LF after each.
FileLines TargetLines(const std::string& bytes);

// The whole of a file's bytes; 0 or the error code.
int ReadAllBytes(const std::string& path, std::string& bytes);
