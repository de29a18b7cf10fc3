// Stretches: runs of whole lines that a copy takes nearly as they stand, found 64 bytes at a
// time.
//
// A stretch is what lies between two lines that need more than a copy: each of its lines ends
// with LF or CR LF, holds at most 255 bytes of text and no 26, is not the anchor, and is
// followed by a byte of the same piece that is not a 26. Such a line reads and writes as the
// bytes it stands in, but for its trailing blanks and a missing CR: the stretch lists those
// lines as cuts, so that it is copied with one memcpy for each piece between them.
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

// A line of a stretch that a copy changes: its text ends at from (its trailing blanks
// dropped), CR LF is written, and the copy goes on at to, the start of the next line.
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

// The stretch at data[0, n), data[0] being the first byte of a line: its copy ends at or
// before limit bytes; it ends before the first line equal to the anchor (trailing blanks
// removed), and after at most MaxCuts changed lines, whose cuts go to cuts. Lines in the last
// bytes of the piece or of the limit (the anchor's length and 65 more, or MaxCuts) are left
// to the caller.
Stretch FindStretch(const unsigned char* data, std::size_t n, std::size_t limit, const char* anchor,
                    std::size_t anchorLength, WideScan scan, Cut* cuts);

}  // namespace lines
