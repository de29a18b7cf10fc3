// The blocks of one section: what zandrel's engine must be told so that a source becomes its
// new version.
#pragma once

#include <cstdint>
#include <vector>

#include "script/line_diff.h"

// Drops old lines [first, last] (the first anchor is old line first; a second anchor, old line
// last, where last > first) and inserts new lines [from, to).
struct Block {
  std::uint64_t first, last, from, to;
};

struct PlanInput {
  const std::vector<std::uint32_t>& oldIds;
  std::uint64_t newCount;
  const std::vector<Hunk>& hunks;
  // Whether an old line can stand in an anchor line: at most 254 bytes, no byte 26.
  const std::vector<bool>& anchorable;
  // The first old lines, whose ids tell nothing (NumberedLines::unnumbered): their equal
  // lines are found by their text in oldLines, which is then needed.
  std::uint64_t unnumbered = 0;
  const FileLines* oldLines = nullptr;
};

// Blocks that the engine, reading the old lines from the top, turns into the new lines; the
// hunks must not be empty, nor the old file.
// failed: no plan could be had (an old line that must be dropped cannot be anchored).
std::vector<Block> PlanBlocks(const PlanInput& input, bool& failed);
