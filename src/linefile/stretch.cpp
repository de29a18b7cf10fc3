#include "linefile/stretch.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace lines {

namespace {

constexpr std::size_t Window = 64;

// A window of 64 bytes as bit masks, bit i for byte i:
//   lf      its LFs;
//   hard    the bytes whose line cannot be part of a stretch: a CR not followed by an LF (a
//           lone CR), and a byte followed by a 26 (which stops the line that holds the 26
//           and, where the 26 starts a line, the line before it: the byte after a line end
//           must not be a 26);
//   blank   the blanks followed by a CR: a line's trailing blanks end there;
//   bare    the bytes other than CR followed by an LF: the line of that LF ends without CR;
//   anchor  the LFs followed, `gap` bytes on, by a CR: where a line of gap - 1 bytes starts.
// Most windows need only lf and whether any of the others has a bit: `attention`.
struct WindowBits {
  std::uint64_t lf;
  std::uint64_t attention;
};

struct WindowDetail {
  std::uint64_t lf;
  std::uint64_t hard;
  std::uint64_t blank;
  std::uint64_t bare;
  std::uint64_t anchor;
};

// Portable: eight bytes at a time in a 64-bit word, byte j of the piece in bits 8j to 8j + 7.
std::uint64_t Word(const unsigned char* at) {
  std::uint64_t word = 0;
  for (int j = 7; j >= 0; --j) word = word << 8 | at[j];
  return word;
}

// 0x80 in each byte of the word that equals c, 0 elsewhere.
std::uint64_t Equal(std::uint64_t word, unsigned char c) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
  const std::uint64_t v = word ^ (0x0101010101010101ull * c);
  return ~(((v & low7) + low7) | v | low7);
}

// The high bits of the eight bytes, as eight bits (byte j to bit j).
std::uint64_t Gather(std::uint64_t highs) {
  return ((highs >> 7) * 0x0102040810204080ull) >> 56;
}

WindowDetail DetailPortable(const unsigned char* at, std::size_t gap) {
  WindowDetail d{0, 0, 0, 0, 0};
  for (std::size_t j = 0; j < Window; j += 8) {
    const std::uint64_t v = Word(at + j);
    const std::uint64_t w = Word(at + j + 1);
    const std::uint64_t lf = Equal(v, LF);
    const std::uint64_t cr = Equal(v, CR);
    const std::uint64_t lfNext = Equal(w, LF);
    d.lf |= Gather(lf) << j;
    d.hard |= Gather((cr & ~lfNext) | Equal(w, EndOfFile)) << j;
    d.blank |= Gather(Equal(v, ' ') & Equal(w, CR)) << j;
    d.bare |= Gather(~cr & lfNext) << j;
    d.anchor |= Gather(lf & Equal(Word(at + j + gap), CR)) << j;
  }
  return d;
}

WindowBits FastPortable(const unsigned char* at, std::size_t gap) {
  const WindowDetail d = DetailPortable(at, gap);
  return {d.lf, d.hard | d.blank | d.bare | d.anchor};
}

#if defined(__SSE2__)
struct Vectors16 {
  __m128i lf, cr, lfNext, eofNext, blank, anchor;
};

Vectors16 Classify16(const unsigned char* at, std::size_t gap) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
  const __m128i far = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + gap));
  const __m128i cr = _mm_set1_epi8(static_cast<char>(CR));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(LF));
  Vectors16 r;
  r.lf = _mm_cmpeq_epi8(v, lf);
  r.cr = _mm_cmpeq_epi8(v, cr);
  r.lfNext = _mm_cmpeq_epi8(w, lf);
  r.eofNext = _mm_cmpeq_epi8(w, _mm_set1_epi8(static_cast<char>(EndOfFile)));
  r.blank = _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(w, cr));
  r.anchor = _mm_and_si128(r.lf, _mm_cmpeq_epi8(far, cr));
  return r;
}

std::uint64_t Mask16(__m128i v, std::size_t shift) {
  return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(v))} << shift;
}

WindowBits FastSse2(const unsigned char* at, std::size_t gap) {
  WindowBits bits{0, 0};
  for (std::size_t j = 0; j < Window; j += 16) {
    const Vectors16 r = Classify16(at + j, gap);
    const __m128i attention = _mm_or_si128(_mm_or_si128(_mm_xor_si128(r.cr, r.lfNext), r.eofNext),
                                           _mm_or_si128(r.blank, r.anchor));
    bits.lf |= Mask16(r.lf, j);
    bits.attention |= Mask16(attention, j);
  }
  return bits;
}

WindowDetail DetailSse2(const unsigned char* at, std::size_t gap) {
  WindowDetail d{0, 0, 0, 0, 0};
  for (std::size_t j = 0; j < Window; j += 16) {
    const Vectors16 r = Classify16(at + j, gap);
    d.lf |= Mask16(r.lf, j);
    d.hard |= Mask16(_mm_or_si128(_mm_andnot_si128(r.lfNext, r.cr), r.eofNext), j);
    d.blank |= Mask16(r.blank, j);
    d.bare |= Mask16(_mm_andnot_si128(r.cr, r.lfNext), j);
    d.anchor |= Mask16(r.anchor, j);
  }
  return d;
}

struct Vectors32 {
  __m256i lf, cr, lfNext, eofNext, blank, anchor;
};

[[gnu::target("avx2")]] inline Vectors32 Classify32(const unsigned char* at, std::size_t gap) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
  const __m256i far = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + gap));
  const __m256i cr = _mm256_set1_epi8(static_cast<char>(CR));
  const __m256i lf = _mm256_set1_epi8(static_cast<char>(LF));
  Vectors32 r;
  r.lf = _mm256_cmpeq_epi8(v, lf);
  r.cr = _mm256_cmpeq_epi8(v, cr);
  r.lfNext = _mm256_cmpeq_epi8(w, lf);
  r.eofNext = _mm256_cmpeq_epi8(w, _mm256_set1_epi8(static_cast<char>(EndOfFile)));
  r.blank = _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')), _mm256_cmpeq_epi8(w, cr));
  r.anchor = _mm256_and_si256(r.lf, _mm256_cmpeq_epi8(far, cr));
  return r;
}

[[gnu::target("avx2")]] inline std::uint64_t Mask32(__m256i v, std::size_t shift) {
  return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(v))} << shift;
}

[[gnu::target("avx2")]] inline __m256i Attention32(const Vectors32& r) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(r.cr, r.lfNext), r.eofNext),
                         _mm256_or_si256(r.blank, r.anchor));
}

[[gnu::target("avx2")]] WindowBits FastAvx2(const unsigned char* at, std::size_t gap) {
  const Vectors32 low = Classify32(at, gap);
  const Vectors32 high = Classify32(at + 32, gap);
  return {Mask32(low.lf, 0) | Mask32(high.lf, 32),
          Mask32(Attention32(low), 0) | Mask32(Attention32(high), 32)};
}

[[gnu::target("avx2")]] WindowDetail DetailAvx2(const unsigned char* at, std::size_t gap) {
  WindowDetail d{0, 0, 0, 0, 0};
  for (std::size_t j = 0; j < Window; j += 32) {
    const Vectors32 r = Classify32(at + j, gap);
    d.lf |= Mask32(r.lf, j);
    d.hard |= Mask32(_mm256_or_si256(_mm256_andnot_si256(r.lfNext, r.cr), r.eofNext), j);
    d.blank |= Mask32(r.blank, j);
    d.bare |= Mask32(_mm256_andnot_si256(r.cr, r.lfNext), j);
    d.anchor |= Mask32(r.anchor, j);
  }
  return d;
}
#endif

// Bits 0 to n - 1.
std::uint64_t LowBits(std::size_t n) {
  return n >= Window ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// One past the last LF below bit `bit` of the window at base, or lineStart where there is
// none: the start of the line that holds byte base + bit.
std::size_t StartOfLine(std::uint64_t lf, std::size_t base, std::size_t bit,
                        std::size_t lineStart) {
  const std::uint64_t below = lf & LowBits(bit);
  return below == 0 ? lineStart : base + Window - static_cast<std::size_t>(std::countl_zero(below));
}

// What the search of one stretch has found so far.
struct Search {
  const unsigned char* data;
  const unsigned char* anchor;
  std::size_t anchorLength;
  Cut* cuts;
  std::size_t cutCount = 0;
  std::size_t lineStart = 0;  // of the line that the windows before the one settled leave open
};

constexpr std::size_t NoStop = ~std::size_t{0};

// Settles a window that needs attention: each line before the first one that stops the
// stretch and whose line end or trailing blanks change gets its cut. The start of that line
// (which may be the first line of the next window, found by the LF that ends this one), or
// NoStop.
[[gnu::always_inline]] inline std::size_t Settle(Search& s, std::size_t base,
                                                 const WindowDetail& d) {
  std::size_t stop = NoStop;
  if (d.hard != 0) {
    stop = StartOfLine(d.lf, base, static_cast<std::size_t>(std::countr_zero(d.hard)), s.lineStart);
  }
  const std::uint64_t before = stop == NoStop ? ~std::uint64_t{0}
                               : stop > base  ? LowBits(stop - base)
                                              : 0;
  for (std::uint64_t events = (d.blank | d.bare | d.anchor) & before; events != 0;
       events &= events - 1) {
    const std::size_t bit = static_cast<std::size_t>(std::countr_zero(events));
    if ((d.anchor >> bit & 1) != 0) {
      // An LF, and a CR the anchor's length after the line it ends.
      const std::size_t start = base + bit + 1;
      if (start >= stop) break;
      if (std::memcmp(s.data + start, s.anchor, s.anchorLength) == 0) return start;
      // An LF followed by a bare LF: the empty line between is changed too.
      if (((d.blank | d.bare) >> bit & 1) == 0) continue;
    }
    // Trailing blanks before a CR, or the byte before an LF that has no CR: the line's text
    // ends at its last byte that is not a blank, and CR LF follows.
    const bool bare = (d.bare >> bit & 1) != 0;
    const std::size_t lineEnd = base + bit + 1;  // of its text: the CR or the bare LF
    const std::size_t start = StartOfLine(d.lf, base, bit + 1, s.lineStart);
    if (lineEnd - start > MaxText) return start;  // a bare LF after 256 bytes of text
    std::size_t kept = lineEnd;
    while (kept > start && s.data[kept - 1] == ' ') kept--;
    const bool isAnchor =
        kept - start == s.anchorLength && std::memcmp(s.data + start, s.anchor, kept - start) == 0;
    if (isAnchor || s.cutCount == MaxCuts) return start;
    s.cuts[s.cutCount++] = {static_cast<std::uint32_t>(kept),
                            static_cast<std::uint32_t>(lineEnd + (bare ? 1 : 2))};
  }
  return stop;
}

// The stretch that ends at length: the cuts of lines from there on are not part of it.
Stretch Ending(Search& s, std::size_t length, std::size_t lines) {
  while (s.cutCount > 0 && s.cuts[s.cutCount - 1].to > length) s.cutCount--;
  return {length, lines, s.cutCount};
}

// The stretch over the windows that classification can read: every window whose bytes and
// the anchor's gap past it lie before n.
template <WindowBits (*Fast)(const unsigned char*, std::size_t),
          WindowDetail (*Detail)(const unsigned char*, std::size_t)>
[[gnu::always_inline]] inline Stretch FindWith(Search& s, std::size_t n) {
  const std::size_t gap = s.anchorLength + 1;
  if (n < Window + gap) return {0, 0, 0};
  const std::size_t lastBase = n - Window - gap;
  std::size_t lines = 0;
  std::size_t lineStart = 0;  // of the line that the windows so far leave open
  bool noLF = false;          // a window without an LF has been met since the last LF
  for (std::size_t base = 0; base <= lastBase; base += Window) {
    const WindowBits bits = Fast(s.data + base, gap);
    // A line of more than 255 bytes of text: its LF lies over 256 bytes from its start, so
    // that a whole window between holds no LF.
    if (bits.lf == 0 || noLF) {
      const std::size_t firstLF =
          bits.lf != 0 ? base + static_cast<std::size_t>(std::countr_zero(bits.lf)) : base + Window;
      if (firstLF - lineStart > 256) return Ending(s, lineStart, lines);
      noLF = bits.lf == 0;
    }
    if (bits.attention != 0) {
      s.lineStart = lineStart;
      const std::size_t stop = Settle(s, base, Detail(s.data + base, gap));
      if (stop != NoStop) {
        const std::size_t counted = stop > base ? stop - base : 0;
        return Ending(s, stop,
                      lines + static_cast<std::size_t>(std::popcount(bits.lf & LowBits(counted))));
      }
    }
    if (bits.lf != 0) {
      lines += static_cast<std::size_t>(std::popcount(bits.lf));
      lineStart = base + Window - static_cast<std::size_t>(std::countl_zero(bits.lf));
    }
  }
  return Ending(s, lineStart, lines);
}

Stretch FindPortable(Search& s, std::size_t n) {
  return FindWith<FastPortable, DetailPortable>(s, n);
}

#if defined(__SSE2__)
Stretch FindSse2(Search& s, std::size_t n) {
  return FindWith<FastSse2, DetailSse2>(s, n);
}

[[gnu::target("avx2,popcnt,lzcnt,bmi")]] Stretch FindAvx2(Search& s, std::size_t n) {
  return FindWith<FastAvx2, DetailAvx2>(s, n);
}
#endif

WideScan ProcessorWideScan() {
#if defined(__SSE2__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? WideScan::Avx2 : WideScan::Sse2;
#else
  return WideScan::Portable;
#endif
}

WideScan forcedScan = WideScan::Portable;
bool scanForced = false;

}  // namespace

WideScan BestWideScan() {
  static const WideScan best = ProcessorWideScan();
  return best;
}

bool WideScanAvailable(WideScan scan) {
  return scan == WideScan::Portable || scan == BestWideScan() ||
         (scan == WideScan::Sse2 && BestWideScan() == WideScan::Avx2);
}

WideScan ActiveWideScan() {
  return scanForced ? forcedScan : BestWideScan();
}

void ForceWideScanForTesting(WideScan scan) {
  forcedScan = scan;
  scanForced = true;
}

Stretch FindStretch(const unsigned char* data, std::size_t n, std::size_t limit, const char* anchor,
                    std::size_t anchorLength, WideScan scan, Cut* cuts) {
  // Nothing at limit or beyond may be stored. Each cut adds at most one byte (the CR of a bare
  // LF), so input up to limit - MaxCuts always fits.
  if (limit < MaxCuts) return {0, 0, 0};
  if (limit - MaxCuts < n) n = limit - MaxCuts + 1;
  Search s{data, reinterpret_cast<const unsigned char*>(anchor), anchorLength, cuts};
  // The first line, which no byte before it marks: a 26, the anchor, or an empty line ended
  // by a bare LF.
  if (n == 0 || data[0] == EndOfFile) return {0, 0, 0};
  if (anchorLength < n && std::memcmp(data, s.anchor, anchorLength) == 0 &&
      (data[anchorLength] == CR || data[anchorLength] == LF)) {
    return {0, 0, 0};
  }
  if (data[0] == LF) cuts[s.cutCount++] = {0, 1};
#if defined(__SSE2__)
  if (scan == WideScan::Avx2) return FindAvx2(s, n);
  if (scan == WideScan::Sse2) return FindSse2(s, n);
#endif
  return FindPortable(s, n);
}

}  // namespace lines
