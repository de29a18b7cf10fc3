#include "script/line_diff.h"

#include <algorithm>
#include <string_view>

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

}  // namespace

NumberedLines NumberLines(const FileLines& oldLines, const FileLines& newLines, CommonEnds common) {
  LineNumbers numbers(oldLines.Count() - common.prefix);
  NumberedLines numbered;
  numbered.unnumbered = common.prefix;
  numbered.oldIds.reserve(oldLines.Count());
  numbered.newIds.reserve(newLines.Count());
  // The stand-in is a number that a numbered line holds too; the diff never compares it with
  // one, since it passes the common start whole.
  numbered.oldIds.assign(common.prefix, 0);
  constexpr std::size_t Batch = 32;
  std::uint64_t hashes[Batch];
  for (std::size_t first = common.prefix; first < oldLines.Count(); first += Batch) {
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
  const std::size_t suffixFrom = newLines.Count() - common.suffix;
  numbered.newIds.assign(numbered.oldIds.begin(),
                         numbered.oldIds.begin() + static_cast<long>(common.prefix));
  std::size_t at = common.prefix;  // the old line that the next new line is expected to be
  for (std::size_t i = common.prefix; i < suffixFrom; ++i) {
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
  numbered.newIds.insert(numbered.newIds.end(),
                         numbered.oldIds.end() - static_cast<long>(common.suffix),
                         numbered.oldIds.end());
  // At least one, so that the stand-in is a number of its own range.
  numbered.distinct = std::max<std::uint32_t>(numbers.Distinct(), 1);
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

// The first place in b of each run's hash, in one block: open addressing over the hashes,
// which a window's few hundred runs fill without an allocation each.
class RunStarts {
 public:
  explicit RunStarts(std::size_t runs) {
    std::size_t capacity = 16;
    while (capacity < 2 * runs) capacity *= 2;
    slots_.assign(capacity, Slot{});
  }
  // Keeps the first place given for a hash.
  void Add(std::uint64_t hash, std::size_t place) {
    Slot& slot = slots_[IndexOf(hash)];
    if (slot.place == 0) slot = {hash, place + 1};
  }
  // The first place added with hash; false where there is none.
  bool Find(std::uint64_t hash, std::size_t& place) const {
    const Slot& slot = slots_[IndexOf(hash)];
    if (slot.place == 0) return false;
    place = slot.place - 1;
    return true;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t place = 0;  // place + 1; 0 is a free slot
  };
  // The slot that holds hash, or the free slot where it would go.
  std::size_t IndexOf(std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = static_cast<std::size_t>(hash ^ (hash >> 29)) & mask;
    while (slots_[at].place != 0 && slots_[at].hash != hash) at = (at + 1) & mask;
    return at;
  }
  std::vector<Slot> slots_;
};

// The first place at or after (i, t), looked for in windows that grow, where both files have
// the same SyncRun lines in a row; false where there is none before the ends.
bool FindSync(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
              std::size_t i, std::size_t t, std::size_t& x, std::size_t& y) {
  for (std::size_t window = FirstWindow;; window *= 4) {
    std::size_t endA = std::min(a.size(), i + window), endB = std::min(b.size(), t + window);
    if (endA - i >= SyncRun && endB - t >= SyncRun) {
      RunStarts starts(endB - t);  // first place of each run in b
      for (std::size_t q = t; q + SyncRun <= endB; ++q) starts.Add(RunHash(b, q), q);
      for (std::size_t p = i; p + SyncRun <= endA; ++p) {
        std::size_t found = 0;
        if (starts.Find(RunHash(a, p), found) && RunsEqual(a, p, b, found)) {
          x = p;
          y = found;
          return true;
        }
      }
    }
    if (endA == a.size() && endB == b.size()) return false;
  }
}

// Marks the lines of a that a shortest edit script to b drops and the lines of b that it
// adds: Myers' search from both ends for the middle of the path, then the same on the two
// halves. Where a search grows past CostLimit, it splits at the point that reached furthest,
// so that the time stays near the lengths times CostLimit and the edit script is no longer
// always the shortest; its memory is two rows of diagonals, no more than the cost it reaches,
// besides a mark for each line.
class EditSearch {
 public:
  EditSearch(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
      : a_(a), b_(b), dropped(a.size()), added(b.size()) {
    // A search of cost c visits diagonals -c to c, and none goes past CostLimit.
    std::size_t diagonals = std::min<std::size_t>(a.size() + b.size(), 2 * CostLimit) + 4;
    forward_.resize(diagonals);
    backward_.resize(diagonals);
  }

  void Run() {
    std::vector<Box> boxes = {{0, static_cast<Index>(a_.size()), 0, static_cast<Index>(b_.size())}};
    while (!boxes.empty()) {
      Box box = boxes.back();
      boxes.pop_back();
      TrimEqualEnds(box);
      if (box.x0 == box.x1 || box.y0 == box.y1) {
        MarkChanged(box);
        continue;
      }
      Point split = Middle(box);
      // A split at a corner would hand the same box on again; it cannot happen, and where it
      // did, replacing the box whole is still a right answer.
      if ((split.x == box.x0 && split.y == box.y0) || (split.x == box.x1 && split.y == box.y1)) {
        MarkChanged(box);
        continue;
      }
      boxes.push_back({split.x, box.x1, split.y, box.y1});
      boxes.push_back({box.x0, split.x, box.y0, split.y});
    }
  }

  static constexpr std::int64_t CostLimit = 1024;

 private:
  using Index = std::int64_t;
  struct Box {
    Index x0, x1, y0, y1;  // a[x0, x1) against b[y0, y1)
  };
  struct Point {
    Index x, y;
  };

  void TrimEqualEnds(Box& box) const {
    while (box.x0 < box.x1 && box.y0 < box.y1 && a_[box.x0] == b_[box.y0]) box.x0++, box.y0++;
    while (box.x0 < box.x1 && box.y0 < box.y1 && a_[box.x1 - 1] == b_[box.y1 - 1]) {
      box.x1--, box.y1--;
    }
  }

  void MarkChanged(const Box& box) {
    std::fill(dropped.begin() + box.x0, dropped.begin() + box.x1, 1);
    std::fill(added.begin() + box.y0, added.begin() + box.y1, 1);
  }

  // A point on a shortest path through the box, reached from both corners at about half its
  // cost. forward_[k] holds how far (in x, from x0) the path of this cost along diagonal
  // k = x - y reaches from the top left; backward_[k] the same from the bottom right, with x
  // and y counted back from x1 and y1. Paths that run out of the box end their diagonal's
  // range. Both ends differ and neither side is empty.
  Point Middle(const Box& box) {
    const Index n = box.x1 - box.x0, m = box.y1 - box.y0;
    const Index maxCost = (n + m + 1) / 2, offset = std::min(maxCost, CostLimit);
    const Index delta = n - m;
    const bool odd = (delta & 1) != 0;  // then the paths can meet only on a forward step
    const Index rows = 2 * offset + 2;
    std::fill(forward_.begin(), forward_.begin() + rows, -1);
    std::fill(backward_.begin(), backward_.begin() + rows, -1);
    forward_[offset + 1] = 0;
    backward_[offset + 1] = 0;
    const std::uint32_t* a = a_.data() + box.x0;
    const std::uint32_t* b = b_.data() + box.y0;
    Index forwardStart = 0, forwardEnd = 0, backwardStart = 0, backwardEnd = 0;
    for (Index cost = 0; cost < maxCost; ++cost) {
      for (Index k = -cost + forwardStart; k <= cost - forwardEnd; k += 2) {
        Index at = offset + k;
        Index x = k == -cost || (k != cost && forward_[at - 1] < forward_[at + 1])
                      ? forward_[at + 1]
                      : forward_[at - 1] + 1;
        Index y = x - k;
        while (x < n && y < m && a[x] == b[y]) x++, y++;
        forward_[at] = x;
        if (x > n) {
          forwardEnd += 2;
        } else if (y > m) {
          forwardStart += 2;
        } else if (odd) {
          Index reach = 0;
          if (Reached(backward_, offset, delta - k, n, m, reach) && x >= n - reach) {
            return {box.x0 + x, box.y0 + y};
          }
        }
      }
      for (Index k = -cost + backwardStart; k <= cost - backwardEnd; k += 2) {
        Index at = offset + k;
        Index x = k == -cost || (k != cost && backward_[at - 1] < backward_[at + 1])
                      ? backward_[at + 1]
                      : backward_[at - 1] + 1;
        Index y = x - k;
        while (x < n && y < m && a[n - x - 1] == b[m - y - 1]) x++, y++;
        backward_[at] = x;
        if (x > n) {
          backwardEnd += 2;
        } else if (y > m) {
          backwardStart += 2;
        } else if (!odd) {
          Index reach = 0;
          if (Reached(forward_, offset, delta - k, n, m, reach) && reach >= n - x) {
            return {box.x0 + reach, box.y0 + reach - (delta - k)};
          }
        }
      }
      if (cost + 1 >= CostLimit) {
        return FurthestReach(box, offset, cost, forwardStart, forwardEnd, backwardStart,
                             backwardEnd);
      }
    }
    return {box.x0, box.y0};  // not reached: the paths meet by maxCost
  }

  // Whether the search of this row has reached a point inside the box on diagonal k, and
  // how far in x. A path that ran out of the box leaves its reach there, but meets nothing.
  static bool Reached(const std::vector<Index>& row, Index offset, Index k, Index n, Index m,
                      Index& reach) {
    if (k + offset < 0 || k + offset > 2 * offset + 1) return false;
    reach = row[k + offset];
    return reach >= 0 && reach <= n && reach - k >= 0 && reach - k <= m;
  }

  // Of the points that the two searches have reached, the one furthest from its corner.
  Point FurthestReach(const Box& box, Index offset, Index cost, Index forwardStart,
                      Index forwardEnd, Index backwardStart, Index backwardEnd) const {
    const Index n = box.x1 - box.x0, m = box.y1 - box.y0;
    Point best{box.x0, box.y0};
    Index bestReach = -1;
    for (Index k = -cost + forwardStart; k <= cost - forwardEnd; k += 2) {
      Index x = forward_[offset + k], y = x - k;
      if (x < 0 || x > n || y < 0 || y > m || x + y <= bestReach) continue;
      bestReach = x + y;
      best = {box.x0 + x, box.y0 + y};
    }
    for (Index k = -cost + backwardStart; k <= cost - backwardEnd; k += 2) {
      Index x = backward_[offset + k], y = x - k;
      if (x < 0 || x > n || y < 0 || y > m || x + y <= bestReach) continue;
      bestReach = x + y;
      best = {box.x1 - x, box.y1 - y};
    }
    return best;
  }

  const std::vector<std::uint32_t>& a_;
  const std::vector<std::uint32_t>& b_;
  std::vector<Index> forward_, backward_;

 public:
  std::vector<std::uint8_t> dropped, added;
};

// Receives the common lines of the edit script in order and turns the gaps between them into
// hunks.
struct HunkCollector {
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

// Hunks of old lines [i, x) against new lines [t, y), from the edit search.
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

  HunkCollector collector{hunks, i, t};
  EditSearch search(fa, fb);
  search.Run();
  // The lines that neither drops nor adds pair off in order.
  for (std::size_t p = 0, q = 0; p < fa.size() && q < fb.size();) {
    if (search.dropped[p]) {
      p++;
    } else if (search.added[q]) {
      q++;
    } else {
      collector.Common(oldIndex[p++], newIndex[q++]);
    }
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
