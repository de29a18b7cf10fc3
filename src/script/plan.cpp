// The engine's rules, as the planner must keep them:
// - a first anchor matches the first equal line at or below the reading position;
// - a second anchor matches the first equal line after the first anchor's, and needs an insert;
// - a block of one anchor and no insert can only end its section, since an anchor after it
//   would be read as its second anchor;
// - nothing after the last block is copied.
#include "script/plan.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace {

constexpr std::uint64_t None = std::numeric_limits<std::uint64_t>::max();
// How far back a first anchor is looked for before hopping over the lines in its way is
// considered instead.
constexpr std::uint64_t BackWindow = 64;

class Planner {
 public:
  explicit Planner(const PlanInput& input)
      : input_(input),
        oldCount_(input.oldIds.size()),
        newCount_(input.newCount),
        unnumbered_(input.unnumbered),
        previous_(oldCount_ - unnumbered_, None) {
    std::vector<std::uint64_t> lastSeen;
    for (std::uint64_t i = unnumbered_; i < oldCount_; ++i) {
      std::uint32_t id = input.oldIds[i];
      if (id >= lastSeen.size()) lastSeen.resize(id + 1, None);
      previous_[i - unnumbered_] = lastSeen[id];
      lastSeen[id] = i;
    }
    for (std::uint64_t i = oldCount_; i-- > 0;) {
      if (!input.anchorable[i]) {
        lastUnanchorable_ = i;
        break;
      }
    }
  }

  std::vector<Block> Plan() {
    const std::vector<Hunk>& hunks = input_.hunks;
    std::size_t hunk = 0;
    while (hunk < hunks.size()) {
      std::uint64_t firstAnchor = FirstLineOf(hunks[hunk]);
      std::uint64_t lastDropped =
          hunks[hunk].oldEnd > hunks[hunk].oldStart ? hunks[hunk].oldEnd - 1 : firstAnchor;
      std::size_t lastHunk = hunk;
      Absorb(lastHunk, lastDropped);
      if (!FirstAnchorHolds(firstAnchor)) firstAnchor = ReachFirstAnchor(firstAnchor);
      if (firstAnchor == None) return Failed();
      if (!CompleteBlock(firstAnchor, lastDropped, lastHunk)) return blocks_;
      hunk = lastHunk + 1;
    }
    if (nextOld_ < oldCount_) KeepTail();
    return blocks_;
  }

  bool failed() const { return failed_; }

 private:
  // The first anchor for a hunk: its first dropped line; for lines added before a kept line,
  // that line (dropped and written again after them), or the line before (written again
  // before them) where that anchor holds and the other does not; appended lines follow the
  // last line.
  std::uint64_t FirstLineOf(const Hunk& hunk) const {
    if (hunk.oldEnd > hunk.oldStart) return hunk.oldStart;
    if (hunk.oldStart == oldCount_) return oldCount_ - 1;
    std::uint64_t before = hunk.oldStart;
    if (!FirstAnchorHolds(before) && hunk.oldStart > nextOld_ &&
        FirstAnchorHolds(hunk.oldStart - 1)) {
      return hunk.oldStart - 1;
    }
    return before;
  }

  // The last line above old line i, from line from on, with its text; None where there is
  // none.
  std::uint64_t EqualAbove(std::uint64_t i, std::uint64_t from) const {
    if (i >= unnumbered_) {
      std::uint64_t above = previous_[i - unnumbered_];
      if (above != None) return above >= from ? above : None;
    }
    std::uint64_t end = std::min(i, unnumbered_);
    if (from >= end) return None;
    const FileLines& lines = *input_.oldLines;
    if (startPrevious_.empty() && scanned_ + (end - from) > ScanBudget * unnumbered_) {
      LinkStart();
    }
    if (!startPrevious_.empty()) {
      std::uint64_t above = None;
      if (i < unnumbered_) {
        above = startPrevious_[i];
      } else if (auto last = startLast_.find(lines.Line(i)); last != startLast_.end()) {
        above = last->second;
      }
      return above != None && above >= from ? above : None;
    }
    scanned_ += end - from;
    std::size_t equal = lines.LastEqual(from, end, lines.Line(i));
    return equal == FileLines::NoLine ? None : equal;
  }

  // Links each line of the unnumbered start to the last equal line above it, once the
  // searches by text have read the start several times over: so many questions about it
  // cost no more than numbering it would have.
  void LinkStart() const {
    const FileLines& lines = *input_.oldLines;
    startPrevious_.assign(unnumbered_, None);
    for (std::uint64_t i = 0; i < unnumbered_; ++i) {
      auto [last, added] = startLast_.try_emplace(lines.Line(i), i);
      if (!added) {
        startPrevious_[i] = last->second;
        last->second = i;
      }
    }
  }

  bool FirstAnchorHolds(std::uint64_t firstAnchor) const {
    return input_.anchorable[firstAnchor] && EqualAbove(firstAnchor, nextOld_) == None;
  }
  bool SecondAnchorHolds(std::uint64_t firstAnchor, std::uint64_t lastDropped) const {
    return input_.anchorable[lastDropped] && EqualAbove(lastDropped, firstAnchor + 1) == None;
  }

  // Takes into the block every later hunk that starts at or right after its last dropped line,
  // so that the line after the block is kept and copied.
  void Absorb(std::size_t& lastHunk, std::uint64_t& lastDropped) const {
    const std::vector<Hunk>& hunks = input_.hunks;
    while (lastHunk + 1 < hunks.size() && hunks[lastHunk + 1].oldStart <= lastDropped + 1) {
      lastHunk++;
      if (hunks[lastHunk].oldEnd > hunks[lastHunk].oldStart)
        lastDropped = std::max(lastDropped, hunks[lastHunk].oldEnd - 1);
    }
  }

  // The new line of kept old line i, after hunk lastHunk and before the next one.
  std::uint64_t NewLineOf(std::uint64_t i, std::size_t lastHunk) const {
    return i - input_.hunks[lastHunk].oldEnd + input_.hunks[lastHunk].newEnd;
  }

  // Whether old lines [i, n) can all be written again by insert lines (a line that cannot
  // stand in an anchor line cannot stand in an insert line either: it can only be copied).
  bool WritableFrom(std::uint64_t i) const {
    return lastUnanchorable_ == None || lastUnanchorable_ < i;
  }

  // Where an equal line above stands in the way of a first anchor: either an earlier first
  // anchor whose lines down to it are written again, or blocks that hop over each line in the
  // way and write it again; the cheaper. None where neither can be had.
  std::uint64_t ReachFirstAnchor(std::uint64_t firstAnchor) {
    std::uint64_t back = None;
    std::uint64_t limit = firstAnchor - nextOld_ > BackWindow ? firstAnchor - BackWindow : nextOld_;
    for (std::uint64_t i = firstAnchor; i-- > limit;) {
      if (!input_.anchorable[i]) break;  // it would be written again
      if (FirstAnchorHolds(i)) {
        back = i;
        break;
      }
    }
    std::vector<std::uint64_t> inTheWay;
    if (input_.anchorable[firstAnchor]) {
      for (std::uint64_t above = EqualAbove(firstAnchor, nextOld_); above != None;
           above = EqualAbove(above, nextOld_)) {
        inTheWay.push_back(above);
      }
    }
    std::uint64_t backCost = back == None ? None : firstAnchor - back;
    std::uint64_t hopCost = input_.anchorable[firstAnchor] ? 2 * inTheWay.size() : None;
    if (back == None && hopCost == None) {
      for (std::uint64_t i = firstAnchor; i-- > nextOld_;) {
        if (!input_.anchorable[i]) return None;
        if (FirstAnchorHolds(i)) return i;
      }
      return None;
    }
    if (backCost <= hopCost) return back;
    for (auto above = inTheWay.rbegin(); above != inTheWay.rend(); ++above) {
      std::uint64_t from = nextNew_ + (*above - nextOld_);
      blocks_.push_back({*above, *above, from, from + 1});
      nextNew_ = from + 1;
      nextOld_ = *above + 1;
    }
    return firstAnchor;
  }

  // Ends the block [firstAnchor, lastDropped] that covers the hunks up to lastHunk: as the
  // section's last block where nothing after it needs keeping, otherwise with a valid second anchor
  // and an insert, borrowing the kept lines after it where needed; false where the plan failed.
  bool CompleteBlock(std::uint64_t firstAnchor, std::uint64_t lastDropped, std::size_t& lastHunk) {
    std::uint64_t from = nextNew_ + (firstAnchor - nextOld_);
    std::uint64_t to = 0;
    while (true) {
      if (lastDropped + 1 >= oldCount_) return EndSection(firstAnchor);
      to = NewLineOf(lastDropped + 1, lastHunk);
      bool needsNext =
          (lastDropped > firstAnchor && !SecondAnchorHolds(firstAnchor, lastDropped)) || from == to;
      if (!needsNext) break;
      lastDropped++;
      Absorb(lastHunk, lastDropped);
    }
    if (lastHunk + 1 == input_.hunks.size()) {
      // The last hunk: either this block keeps the tail itself, writing it again, or a block
      // of its own keeps it.
      std::uint64_t asLast = WritableFrom(lastDropped + 1) ? 1 + (newCount_ - from) : None;
      std::uint64_t tail = TailCost(lastDropped + 1).cost;
      if (tail == None || asLast <= 1 + (lastDropped > firstAnchor) + (to - from) + tail)
        return EndSection(firstAnchor);
    }
    blocks_.push_back({firstAnchor, lastDropped, from, to});
    nextOld_ = lastDropped + 1;
    nextNew_ = to;
    return true;
  }

  bool EndSection(std::uint64_t firstAnchor) {
    blocks_.push_back({firstAnchor, firstAnchor, nextNew_ + (firstAnchor - nextOld_), newCount_});
    nextOld_ = oldCount_;
    nextNew_ = newCount_;
    return true;
  }

  struct Tail {
    std::uint64_t cost = None;
    std::uint64_t anchor = None;  // the last block's anchor
    bool hop = false;             // hop over the lines equal to the last line first
  };
  // The cheapest last block that keeps old lines [r, n) as they are.
  Tail TailCost(std::uint64_t keepFrom) const {
    Tail best;
    auto holds = [&](std::uint64_t i) {
      return input_.anchorable[i] && EqualAbove(i, keepFrom) == None;
    };
    std::uint64_t last = oldCount_ - 1;
    if (holds(last)) return {2, last, false};
    std::uint64_t limit = last - keepFrom > BackWindow ? last - BackWindow : keepFrom;
    for (std::uint64_t i = last; i-- > limit && WritableFrom(i);) {
      if (holds(i)) {
        best = {1 + (oldCount_ - i), i, false};
        break;
      }
    }
    if (input_.anchorable[last]) {
      std::uint64_t inTheWay = 0;
      for (std::uint64_t above = EqualAbove(last, keepFrom); above != None;
           above = EqualAbove(above, keepFrom))
        inTheWay++;
      if (2 * inTheWay + 2 < best.cost) best = {2 * inTheWay + 2, last, true};
    }
    return best;
  }

  void KeepTail() {
    Tail tail = TailCost(nextOld_);
    if (tail.cost == None) {
      failed_ = true;
      return;
    }
    std::uint64_t firstAnchor = tail.anchor;
    if (tail.hop) firstAnchor = ReachFirstAnchor(firstAnchor);
    EndSection(firstAnchor);
  }

  std::vector<Block> Failed() {
    failed_ = true;
    return blocks_;
  }

  const PlanInput& input_;
  const std::uint64_t oldCount_, newCount_;
  const std::uint64_t unnumbered_;
  // The lines of the unnumbered start read by text so far, and, once that passes ScanBudget
  // times their count, each one's last equal line above and the last line of each text.
  static constexpr std::uint64_t ScanBudget = 4;
  mutable std::uint64_t scanned_ = 0;
  mutable std::vector<std::uint64_t> startPrevious_;
  mutable std::unordered_map<std::string_view, std::uint64_t> startLast_;
  // From line unnumbered_ on: the last line above, from unnumbered_ on, with the same text, or
  // None.
  std::vector<std::uint64_t> previous_;
  std::uint64_t lastUnanchorable_ = None;
  std::vector<Block> blocks_;
  std::uint64_t nextOld_ = 0;  // the next old line to read
  std::uint64_t nextNew_ = 0;  // the next new line to write
  bool failed_ = false;
};

}  // namespace

std::vector<Block> PlanBlocks(const PlanInput& input, bool& failed) {
  Planner planner(input);
  std::vector<Block> blocks = planner.Plan();
  failed = planner.failed();
  return blocks;
}
