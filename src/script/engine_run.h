// zandrel's own engine run inside zandrel-script, in capture mode: it reads what it must and
// writes nothing anywhere.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "script/file_lines.h"

// Whether the engine, running script (ended by "!!") over sourceDir, makes exactly one
// target, and that target holds expected in zandrel's output form. served, where given, is
// a source file's path and bytes that the run reads from memory; the bytes are taken over.
bool EngineMakes(const std::string& sourceDir, const std::string& script, const FileLines& expected,
                 std::pair<std::string, std::string>* served);

// The lines of a target as zandrel wrote it: CR LF after each. These are the writer's line
// ends, not the reader's rules: a copied line may be a lone 26.
FileLines TargetLines(std::string bytes);
