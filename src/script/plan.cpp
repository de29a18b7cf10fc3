// The engine's rules, as the planner must keep them:
// - a first anchor matches the first equal line at or below the reading position;
// - a second anchor matches the first equal line after the first anchor's, and needs an insert;
// - a block of one anchor and no insert can only end its section, since an anchor after it
//   would be read as its second anchor;
// - nothing after the last block is copied.
#include "script/plan.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::uint64_t None = std::numeric_limits<std::uint64_t>::max();
// How far back a first anchor is looked for before hopping over the lines in its way is
// considered instead.
constexpr std::uint64_t BackWindow = 64;

class Planner {
 public:
  explicit Planner(const PlanInput& input)
      : in_(input), n_(input.oldIds.size()), m_(input.newCount), previous_(n_, None) {
    std::vector<std::uint64_t> lastSeen;
    for (std::uint64_t i = 0; i < n_; ++i) {
      std::uint32_t id = input.oldIds[i];
      if (id >= lastSeen.size()) lastSeen.resize(id + 1, None);
      previous_[i] = lastSeen[id];
      lastSeen[id] = i;
      if (!input.anchorable[i]) lastUnanchorable_ = i;
    }
  }

  std::vector<Block> Plan() {
    const std::vector<Hunk>& hunks = in_.hunks;
    std::size_t h = 0;
    while (h < hunks.size()) {
      std::uint64_t j = FirstLineOf(hunks[h]);
      std::uint64_t k = hunks[h].oldEnd > hunks[h].oldStart ? hunks[h].oldEnd - 1 : j;
      std::size_t g = h;
      Absorb(g, k);
      if (!FirstAnchorHolds(j)) j = ReachFirstAnchor(j);
      if (j == None) return Failed();
      if (!CompleteBlock(j, k, g)) return blocks_;
      h = g + 1;
    }
    if (r_ < n_) KeepTail();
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
    if (hunk.oldStart == n_) return n_ - 1;
    std::uint64_t before = hunk.oldStart;
    if (!FirstAnchorHolds(before) && hunk.oldStart > r_ && FirstAnchorHolds(hunk.oldStart - 1)) {
      return hunk.oldStart - 1;
    }
    return before;
  }

  bool FirstAnchorHolds(std::uint64_t j) const {
    return in_.anchorable[j] && (previous_[j] == None || previous_[j] < r_);
  }
  bool SecondAnchorHolds(std::uint64_t j, std::uint64_t k) const {
    return in_.anchorable[k] && (previous_[k] == None || previous_[k] <= j);
  }

  // Takes into the block every later hunk that starts at or right after line k, so that the
  // line after the block is kept and copied.
  void Absorb(std::size_t& g, std::uint64_t& k) const {
    const std::vector<Hunk>& hunks = in_.hunks;
    while (g + 1 < hunks.size() && hunks[g + 1].oldStart <= k + 1) {
      g++;
      if (hunks[g].oldEnd > hunks[g].oldStart) k = std::max(k, hunks[g].oldEnd - 1);
    }
  }

  // The new line of kept old line i, after hunk g and before the next one.
  std::uint64_t NewLineOf(std::uint64_t i, std::size_t g) const {
    return i - in_.hunks[g].oldEnd + in_.hunks[g].newEnd;
  }

  // Whether old lines [i, n) can all be written again by insert lines (a line that cannot
  // stand in an anchor line cannot stand in an insert line either: it can only be copied).
  bool WritableFrom(std::uint64_t i) const {
    return lastUnanchorable_ == None || lastUnanchorable_ < i;
  }

  // Where an equal line above stands in the way of the first anchor j: either an earlier
  // first anchor whose lines down to j are written again, or blocks that hop over each line
  // in the way and write it again; the cheaper. None where neither can be had.
  std::uint64_t ReachFirstAnchor(std::uint64_t j) {
    std::uint64_t back = None;
    std::uint64_t limit = j - r_ > BackWindow ? j - BackWindow : r_;
    for (std::uint64_t i = j; i-- > limit;) {
      if (!in_.anchorable[i]) break;  // it would be written again
      if (FirstAnchorHolds(i)) {
        back = i;
        break;
      }
    }
    std::vector<std::uint64_t> inTheWay;
    if (in_.anchorable[j]) {
      for (std::uint64_t e = previous_[j]; e != None && e >= r_; e = previous_[e]) {
        inTheWay.push_back(e);
      }
    }
    std::uint64_t backCost = back == None ? None : j - back;
    std::uint64_t hopCost = in_.anchorable[j] ? 2 * inTheWay.size() : None;
    if (back == None && hopCost == None) {
      for (std::uint64_t i = j; i-- > r_;) {
        if (!in_.anchorable[i]) return None;
        if (FirstAnchorHolds(i)) return i;
      }
      return None;
    }
    if (backCost <= hopCost) return back;
    for (auto e = inTheWay.rbegin(); e != inTheWay.rend(); ++e) {
      std::uint64_t from = t_ + (*e - r_);
      blocks_.push_back({*e, *e, from, from + 1});
      t_ = from + 1;
      r_ = *e + 1;
    }
    return j;
  }

  // Ends the block [j, k] that covers the hunks up to g: as the section's last block where
  // nothing after it needs keeping, otherwise with a valid second anchor and an insert,
  // borrowing the kept lines after it where needed; false where the plan failed.
  bool CompleteBlock(std::uint64_t j, std::uint64_t k, std::size_t& g) {
    std::uint64_t from = t_ + (j - r_);
    std::uint64_t to = 0;
    while (true) {
      if (k + 1 >= n_) return EndSection(j);
      to = NewLineOf(k + 1, g);
      bool needsNext = (k > j && !SecondAnchorHolds(j, k)) || from == to;
      if (!needsNext) break;
      k++;
      Absorb(g, k);
    }
    if (g + 1 == in_.hunks.size()) {
      // The last hunk: either this block keeps the tail itself, writing it again, or a block
      // of its own keeps it.
      std::uint64_t asLast = WritableFrom(k + 1) ? 1 + (m_ - from) : None;
      std::uint64_t tail = TailCost(k + 1).cost;
      if (tail == None || asLast <= 1 + (k > j) + (to - from) + tail) return EndSection(j);
    }
    blocks_.push_back({j, k, from, to});
    r_ = k + 1;
    t_ = to;
    return true;
  }

  bool EndSection(std::uint64_t j) {
    blocks_.push_back({j, j, t_ + (j - r_), m_});
    r_ = n_;
    t_ = m_;
    return true;
  }

  struct Tail {
    std::uint64_t cost = None;
    std::uint64_t anchor = None;  // the last block's anchor
    bool hop = false;             // hop over the lines equal to the last line first
  };
  // The cheapest last block that keeps old lines [r, n) as they are.
  Tail TailCost(std::uint64_t r) const {
    Tail best;
    auto holds = [&](std::uint64_t i) {
      return in_.anchorable[i] && (previous_[i] == None || previous_[i] < r);
    };
    std::uint64_t last = n_ - 1;
    if (holds(last)) return {2, last, false};
    std::uint64_t limit = last - r > BackWindow ? last - BackWindow : r;
    for (std::uint64_t i = last; i-- > limit && WritableFrom(i);) {
      if (holds(i)) {
        best = {1 + (n_ - i), i, false};
        break;
      }
    }
    if (in_.anchorable[last]) {
      std::uint64_t inTheWay = 0;
      for (std::uint64_t e = previous_[last]; e != None && e >= r; e = previous_[e]) inTheWay++;
      if (2 * inTheWay + 2 < best.cost) best = {2 * inTheWay + 2, last, true};
    }
    return best;
  }

  void KeepTail() {
    Tail tail = TailCost(r_);
    if (tail.cost == None) {
      failed_ = true;
      return;
    }
    std::uint64_t j = tail.anchor;
    if (tail.hop) j = ReachFirstAnchor(j);
    EndSection(j);
  }

  std::vector<Block> Failed() {
    failed_ = true;
    return blocks_;
  }

  const PlanInput& in_;
  const std::uint64_t n_, m_;
  std::vector<std::uint64_t> previous_;  // the last line above with the same text, or None
  std::uint64_t lastUnanchorable_ = None;
  std::vector<Block> blocks_;
  std::uint64_t r_ = 0;  // the next old line to read
  std::uint64_t t_ = 0;  // the next new line to write
  bool failed_ = false;
};

}  // namespace

std::vector<Block> PlanBlocks(const PlanInput& input, bool& failed) {
  Planner planner(input);
  std::vector<Block> blocks = planner.Plan();
  failed = planner.failed();
  return blocks;
}
