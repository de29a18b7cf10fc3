// Stretches: runs of whole lines that a copy takes byte for byte, found many bytes at a time.
//
// A stretch is what lies between two lines that need anything but copying: each of its lines
// ends with CR LF, holds at most 255 bytes of text, no 26 and no trailing blank, and is
// followed by a byte of the same piece that is not a 26. Such a line reads and writes as the
// very bytes it stands in, so a whole stretch is copied with one memcpy.
#pragma once

#include <cstddef>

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

struct Stretch {
  std::size_t length;  // bytes: up to the first byte of the line that stops it
  std::size_t lines;
};

// The stretch at data[0, n), data[0] being the first byte of a line: it ends at or before
// limit bytes and before the first line equal to the anchor. Lines in the last bytes of the
// piece (about the anchor's length and 64 more) are left to the caller.
Stretch FindStretch(const unsigned char* data, std::size_t n, std::size_t limit, const char* anchor,
                    std::size_t anchorLength, WideScan scan);

}  // namespace lines
