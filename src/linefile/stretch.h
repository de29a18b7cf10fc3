// Stretches: runs of whole lines that a copy takes as they stand, found 64 bytes at a time.
//
// A stretch is what lies between two lines that need more than a copy: each of its lines ends
// with CR LF, holds at most 255 bytes of text and no 26, is not the anchor, and is followed
// by a byte of the same piece that is not a 26. Such a line reads and writes as the bytes it
// stands in, but for its trailing blanks: the stretch lists those as cuts, so that it is
// copied with one memcpy for each piece between them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "linefile/line_rules.h"

namespace lines {

// The ways of classifying bytes 64 at a time; all give the same stretches.
enum class WideScan { Portable, Sse2, Avx2 };

// Whether this processor can run scan.
bool WideScanAvailable(WideScan scan);
// The best scan of this processor, chosen on first use.
WideScan BestWideScan();
// The scan that the line files use: the best one, unless a test has forced another.
WideScan ActiveWideScan();
void ForceWideScanForTesting(WideScan scan);

// The trailing blanks of one line of a stretch: data[from, to), to being its CR.
struct Cut {
  std::uint32_t from;
  std::uint32_t to;
};
inline constexpr std::size_t MaxCuts = 64;

struct Stretch {
  std::size_t length;  // bytes: up to the first byte of the line that stops it
  std::size_t lines;
  std::size_t cuts;  // in the caller's array, in order
};

// The stretch at data[0, n), data[0] being the first byte of a line: it ends at or before
// limit bytes, before the first line equal to the anchor, and after at most MaxCuts lines
// with trailing blanks, whose cuts go to cuts. Lines in the last bytes of the piece (the
// anchor's length and 65 more) are left to the caller.
Stretch FindStretch(const unsigned char* data, std::size_t n, std::size_t limit, const char* anchor,
                    std::size_t anchorLength, WideScan scan, Cut* cuts);

}  // namespace lines
