#include "script/line_diff.h"

#include <algorithm>
#include <dtl/dtl.hpp>
#include <string_view>
#include <unordered_map>

namespace {

// Open addressing over line numbers; the texts stay in the files' own storage.
class LineNumbers {
 public:
  explicit LineNumbers(std::size_t lines) { Resize(lines + lines / 2); }

  std::uint32_t Number(std::string_view text) { return Number(text, HashBytes(text)); }

  std::uint32_t Number(std::string_view text, std::uint64_t hash) {
    if (texts_.size() * 4 >= slots_.size() * 3) Resize(slots_.size() * 2);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      Slot& slot = slots_[at];
      if (slot.id == 0) {
        texts_.push_back(text);
        hashes_.push_back(hash);
        slot = {static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint32_t>(hash)};
        return slot.id - 1;
      }
      if (slot.hash == static_cast<std::uint32_t>(hash) && texts_[slot.id - 1] == text) {
        return slot.id - 1;
      }
    }
  }
  // Asks the memory for the slot of a line that is numbered soon, so that a batch of
  // look-ups waits for memory once instead of line by line.
  void Prefetch(std::uint64_t hash) const {
    __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }
  std::uint32_t Distinct() const { return static_cast<std::uint32_t>(texts_.size()); }

 private:
  struct Slot {
    std::uint32_t id = 0;  // number + 1; 0 is a free slot
    std::uint32_t hash = 0;
  };

  void Resize(std::size_t wanted) {
    std::size_t capacity = 16;
    while (capacity < wanted) capacity *= 2;
    slots_.assign(capacity, Slot{});
    std::size_t mask = capacity - 1;
    for (std::size_t id = 0; id < texts_.size(); ++id) {
      std::size_t at = hashes_[id] & mask;
      while (slots_[at].id != 0) at = (at + 1) & mask;
      slots_[at] = {static_cast<std::uint32_t>(id + 1), static_cast<std::uint32_t>(hashes_[id])};
    }
  }

  std::vector<Slot> slots_;
  std::vector<std::string_view> texts_;
  std::vector<std::uint64_t> hashes_;
};

// Receives the common lines of the edit script in order and turns the gaps between them into
// hunks.
struct HunkCollector {
  const std::vector<std::uint64_t>& oldIndex;  // filtered position -> line of the old file
  const std::vector<std::uint64_t>& newIndex;
  std::vector<Hunk>& hunks;
  std::uint64_t nextOld, nextNew;  // the first lines after the last common pair

  void Common(std::uint64_t oldLine, std::uint64_t newLine) {
    if (oldLine != nextOld || newLine != nextNew) {
      hunks.push_back({nextOld, oldLine, nextNew, newLine});
    }
    nextOld = oldLine + 1;
    nextNew = newLine + 1;
  }
};

template <typename SesElem, typename Collector>
class CommonPrinter {
 public:
  explicit CommonPrinter(Collector& collector) : collector_(collector) {}
  void operator()(const SesElem& elem) const {
    if (elem.second.type != dtl::SES_COMMON) return;
    collector_.Common(collector_.oldIndex[elem.second.beforeIdx - 1],
                      collector_.newIndex[elem.second.afterIdx - 1]);
  }

 private:
  Collector& collector_;
};

}  // namespace

NumberedLines NumberLines(const FileLines& oldLines, const FileLines& newLines) {
  LineNumbers numbers(oldLines.Count());
  NumberedLines numbered;
  numbered.oldIds.reserve(oldLines.Count());
  numbered.newIds.reserve(newLines.Count());
  constexpr std::size_t Batch = 32;
  std::uint64_t hashes[Batch];
  for (std::size_t first = 0; first < oldLines.Count(); first += Batch) {
    std::size_t count = std::min(Batch, oldLines.Count() - first);
    for (std::size_t i = 0; i < count; ++i) {
      hashes[i] = HashBytes(oldLines.Line(first + i));
      numbers.Prefetch(hashes[i]);
    }
    for (std::size_t i = 0; i < count; ++i) {
      numbered.oldIds.push_back(numbers.Number(oldLines.Line(first + i), hashes[i]));
    }
  }
  // Most new lines stand where the old file has them: compared in step with the old lines,
  // they are numbered without a look-up, which would touch memory far apart.
  constexpr std::size_t Ahead = 4;
  std::size_t at = 0;  // the old line that the next new line is expected to be
  for (std::size_t i = 0; i < newLines.Count(); ++i) {
    std::string_view line = newLines.Line(i);
    std::size_t found = at;
    while (found < oldLines.Count() && found <= at + Ahead && oldLines.Line(found) != line) found++;
    if (found < oldLines.Count() && found <= at + Ahead) {
      numbered.newIds.push_back(numbered.oldIds[found]);
      at = found + 1;
    } else {
      numbered.newIds.push_back(numbers.Number(line));
    }
  }
  numbered.distinct = numbers.Distinct();
  return numbered;
}

namespace {

// Equal lines in a row that end a stretch of edits: between two such runs, the lines are
// handed to the edit script's search on their own.
constexpr std::size_t SyncRun = 16;
constexpr std::size_t FirstWindow = 256;

bool RunsEqual(const std::vector<std::uint32_t>& a, std::size_t x,
               const std::vector<std::uint32_t>& b, std::size_t y) {
  return std::equal(a.begin() + static_cast<long>(x), a.begin() + static_cast<long>(x + SyncRun),
                    b.begin() + static_cast<long>(y));
}

std::uint64_t RunHash(const std::vector<std::uint32_t>& ids, std::size_t at) {
  std::uint64_t h = 0;
  for (std::size_t k = 0; k < SyncRun; ++k) h = (h ^ ids[at + k]) * 0x100000001b3ull;
  return h;
}

// The first place at or after (i, t), looked for in windows that grow, where both files have
// the same SyncRun lines in a row; false where there is none before the ends.
bool FindSync(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
              std::size_t i, std::size_t t, std::size_t& x, std::size_t& y) {
  for (std::size_t window = FirstWindow;; window *= 4) {
    std::size_t endA = std::min(a.size(), i + window), endB = std::min(b.size(), t + window);
    if (endA - i >= SyncRun && endB - t >= SyncRun) {
      std::unordered_map<std::uint64_t, std::size_t> starts;  // first place of each run in b
      starts.reserve(endB - t);
      for (std::size_t q = t; q + SyncRun <= endB; ++q) starts.emplace(RunHash(b, q), q);
      for (std::size_t p = i; p + SyncRun <= endA; ++p) {
        auto found = starts.find(RunHash(a, p));
        if (found != starts.end() && RunsEqual(a, p, b, found->second)) {
          x = p;
          y = found->second;
          return true;
        }
      }
    }
    if (endA == a.size() && endB == b.size()) return false;
  }
}

// Hunks of old lines [i, x) against new lines [t, y), from dtl's shortest edit script.
void DiffStretch(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                 std::size_t i, std::size_t x, std::size_t t, std::size_t y,
                 std::vector<std::uint8_t>& seen, std::vector<Hunk>& hunks) {
  // A line that the other side lacks can never be common: leaving it out of the search
  // changes nothing in the result and makes wholly rewritten stretches cheap.
  constexpr std::uint8_t InOld = 1, InNew = 2;
  for (std::size_t p = i; p < x; ++p) seen[a[p]] |= InOld;
  for (std::size_t q = t; q < y; ++q) seen[b[q]] |= InNew;
  std::vector<std::uint32_t> fa, fb;
  std::vector<std::uint64_t> oldIndex, newIndex;
  for (std::size_t p = i; p < x; ++p) {
    if (!(seen[a[p]] & InNew)) continue;
    fa.push_back(a[p]);
    oldIndex.push_back(p);
  }
  for (std::size_t q = t; q < y; ++q) {
    if (!(seen[b[q]] & InOld)) continue;
    fb.push_back(b[q]);
    newIndex.push_back(q);
  }
  for (std::size_t p = i; p < x; ++p) seen[a[p]] = 0;
  for (std::size_t q = t; q < y; ++q) seen[b[q]] = 0;

  HunkCollector collector{oldIndex, newIndex, hunks, i, t};
  if (!fa.empty() && !fb.empty()) {
    dtl::Diff<std::uint32_t> diff(fa, fb);
    fa = {};
    fb = {};
    diff.compose();
    diff.storeSES<HunkCollector, CommonPrinter>(collector);
  }
  collector.Common(x, y);  // the stretch's end: a pair past both sides
}

}  // namespace

std::vector<Hunk> DiffLines(const NumberedLines& numbered) {
  const std::vector<std::uint32_t>& a = numbered.oldIds;
  const std::vector<std::uint32_t>& b = numbered.newIds;
  std::vector<Hunk> hunks;
  std::vector<std::uint8_t> seen(numbered.distinct);
  std::size_t i = 0, t = 0;
  while (true) {
    while (i < a.size() && t < b.size() && a[i] == b[t]) {
      i++;
      t++;
    }
    if (i == a.size() && t == b.size()) return hunks;
    std::size_t x = a.size(), y = b.size();
    FindSync(a, b, i, t, x, y);
    DiffStretch(a, b, i, x, t, y, seen, hunks);
    i = x;
    t = y;
  }
}
