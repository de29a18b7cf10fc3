// The line diff of two files: which lines of the old file stay, and what replaces the others.
#pragma once

#include <cstdint>
#include <vector>

#include "script/file_lines.h"

// Old lines [oldStart, oldEnd) are replaced by new lines [newStart, newEnd); either range may
// be empty, not both. Hunks are in order, and the lines between them are equal.
struct Hunk {
  std::uint64_t oldStart, oldEnd, newStart, newEnd;
};

// Both files' lines as numbers: equal lines get equal numbers. The new file's common ends
// take the numbers of the old lines they share. The common start is left out of the
// numbering: the diff passes it as equal and never looks back at it, so its lines all hold
// one stand-in number in both files, which tells nothing of their text (the planner asks
// about them by their text).
struct NumberedLines {
  std::vector<std::uint32_t> oldIds, newIds;
  std::uint32_t distinct = 0;
  std::uint64_t unnumbered = 0;  // the first lines of both, which hold the stand-in
};
NumberedLines NumberLines(const FileLines& oldLines, const FileLines& newLines,
                          CommonEnds common = {});

// An edit script between the two, as hunks: the lines between runs of equal lines are cut
// out, and each stretch between them gets its own edit search.
std::vector<Hunk> DiffLines(const NumberedLines& numbered);
