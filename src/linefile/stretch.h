// Stretches: runs of whole lines that a copy takes nearly as they stand, found and copied 64
// bytes at a time.
//
// A stretch is what lies between two lines that need more than a copy: each of its lines ends
// with LF or CR LF, holds at most 255 bytes of text and no 26, is not the anchor, and is
// followed by a byte of the same piece that is not a 26. Such a line reads and writes as the
// bytes it stands in, but for its trailing blanks and a missing CR: those lines are cut as
// they are met, in the same pass that copies the stretch.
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

struct Stretch {
  std::size_t length;   // input bytes: up to the first byte of the line that stops it
  std::size_t written;  // output bytes: its lines, trailing blanks removed, each with CR LF
  std::size_t lines;
};

// Copies the stretch at data[0, n), data[0] being the first byte of a line, to out, which has
// room bytes; bytes of out[0, room) after the stretch's own may be overwritten too, none after
// them. It ends before the first line equal to the anchor (trailing blanks removed). Lines in
// the last bytes of the piece (64 and the greater of 65 and the anchor's length, and a line) or
// of the room (264, and a line) are left to the caller.
Stretch CopyStretch(const unsigned char* data, std::size_t n, unsigned char* out, std::size_t room,
                    const char* anchor, std::size_t anchorLength, WideScan scan);

}  // namespace lines
