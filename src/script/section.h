// One file of the two trees: whether it needs a section, and the section's lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "script/file_lines.h"

enum class Verdict {
  Same,          // zandrel would read both alike: no section
  LineEndsOnly,  // the bytes differ, but only in line ends or trailing blanks: no section
  Section,       // a section turns the old file into the new one
  Refused,       // zandrel cannot make the new file from the old one
};

struct SectionResult {
  Verdict verdict = Verdict::Same;
  std::string text;                   // the section's script lines, CR LF each (Section)
  std::vector<std::string> problems;  // "path:line: reason", one for each (Refused)
  FileLines newLines;                 // what the target must hold (Section)
  std::string oldBytes;               // the old file, for the engine to read again (Section)
};

// name: relative, '/' between components, as in both trees. Reads oldPath and newPath
// through session, each once and whole; files of the same bytes get no further work.
// roots, where given, refuses a file opened outside its tree; walked spares that check for a
// file that is the one walked (LoadPair).
SectionResult MakeSection(platform::Session& session, const std::string& name,
                          const std::string& oldPath, const std::string& newPath,
                          const TreeRoots* roots = nullptr, const WalkedIds& walked = {});

// The problems of a header name; none where it can stand in a header line.
std::vector<std::string> NameProblems(const std::string& name, const std::string& shownPath);
// The same, each the reason alone.
std::vector<std::string> NameReasons(const std::string& name);

// The header line's name: the script's own separator, the backslash.
std::string HeaderName(const std::string& name);
