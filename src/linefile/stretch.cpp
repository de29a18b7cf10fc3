#include "linefile/stretch.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace lines {

namespace {

constexpr std::size_t Window = 64;

// A window of 64 bytes from q0 (q0 >= 1) as bit masks, bit i for the byte at q = q0 + i:
//   lf      its LFs;
//   stop    a CR at q - 1 not followed by an LF (a lone CR), and a 26 at q: either stops the
//           line that holds byte q - 1 (a 26 after a line end stops that line too);
//   bare    the LFs without a CR before them;
//   blank   the CRs after a blank: a line whose trailing blanks end there;
//   anchor  the LFs followed, `gap` bytes on, by a CR: where a line of gap - 1 bytes starts.
// Most windows need only lf and whether any of the others has a bit: `attention`.
struct WindowBits {
  std::uint64_t lf;
  std::uint64_t attention;
};

struct WindowDetail {
  std::uint64_t lf;
  std::uint64_t stop;
  std::uint64_t bare;
  std::uint64_t blank;
  std::uint64_t anchor;
};

// Portable: eight bytes at a time in a 64-bit word, byte j of the piece in bits 8j to 8j + 7.
std::uint64_t Word(const unsigned char* at) {
  std::uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, at, sizeof word);
  } else {
    for (int j = 7; j >= 0; --j) word = word << 8 | at[j];
  }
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
    const std::uint64_t before = Word(at + j - 1);
    const std::uint64_t v = Word(at + j);
    const std::uint64_t lf = Equal(v, LF);
    const std::uint64_t crBefore = Equal(before, CR);
    d.lf |= Gather(lf) << j;
    d.stop |= Gather((crBefore & ~lf) | Equal(v, EndOfFile)) << j;
    d.bare |= Gather(lf & ~crBefore) << j;
    d.blank |= Gather(Equal(before, ' ') & Equal(v, CR)) << j;
    d.anchor |= Gather(lf & Equal(Word(at + j + gap), CR)) << j;
  }
  return d;
}

// The LFs of the 64 bytes at `at`, bit i for byte i.
std::uint64_t LfPortable(const unsigned char* at) {
  std::uint64_t lf = 0;
  for (std::size_t j = 0; j < Window; j += 8) lf |= Gather(Equal(Word(at + j), LF)) << j;
  return lf;
}

// Each scan stores the window to `to` as it classifies it, and gives its LFs and whether it
// needs attention; detail is filled in only where it does.
WindowBits ScanPortable(const unsigned char* at, std::size_t gap, unsigned char* to,
                        WindowDetail& detail) {
  std::memcpy(to, at, Window);
  detail = DetailPortable(at, gap);
  return {detail.lf, detail.stop | detail.bare | detail.blank | detail.anchor};
}

#if defined(__SSE2__)
struct Vectors16 {
  __m128i bytes, lf, crBefore, eof, blank, anchor;
};

Vectors16 Classify16(const unsigned char* at, std::size_t gap) {
  const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1));
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i far = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + gap));
  const __m128i cr = _mm_set1_epi8(static_cast<char>(CR));
  Vectors16 r;
  r.bytes = v;
  r.lf = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(LF)));
  r.crBefore = _mm_cmpeq_epi8(u, cr);
  r.eof = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(EndOfFile)));
  r.blank = _mm_and_si128(_mm_cmpeq_epi8(u, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, cr));
  r.anchor = _mm_and_si128(r.lf, _mm_cmpeq_epi8(far, cr));
  return r;
}

std::uint64_t Mask16(__m128i v, std::size_t shift) {
  return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(v))} << shift;
}

std::uint64_t LfSse2(const unsigned char* at) {
  std::uint64_t lf = 0;
  for (std::size_t j = 0; j < Window; j += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + j));
    lf |= Mask16(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(LF))), j);
  }
  return lf;
}

WindowDetail DetailSse2(const unsigned char* at, std::size_t gap) {
  WindowDetail d{0, 0, 0, 0, 0};
  for (std::size_t j = 0; j < Window; j += 16) {
    const Vectors16 r = Classify16(at + j, gap);
    d.lf |= Mask16(r.lf, j);
    d.stop |= Mask16(_mm_or_si128(_mm_andnot_si128(r.lf, r.crBefore), r.eof), j);
    d.bare |= Mask16(_mm_andnot_si128(r.crBefore, r.lf), j);
    d.blank |= Mask16(r.blank, j);
    d.anchor |= Mask16(r.anchor, j);
  }
  return d;
}

WindowBits ScanSse2(const unsigned char* at, std::size_t gap, unsigned char* to,
                    WindowDetail& detail) {
  WindowBits bits{0, 0};
  for (std::size_t j = 0; j < Window; j += 16) {
    const Vectors16 r = Classify16(at + j, gap);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + j), r.bytes);
    const __m128i attention = _mm_or_si128(_mm_or_si128(_mm_xor_si128(r.crBefore, r.lf), r.eof),
                                           _mm_or_si128(r.blank, r.anchor));
    bits.lf |= Mask16(r.lf, j);
    bits.attention |= Mask16(attention, j);
  }
  if (bits.attention != 0) detail = DetailSse2(at, gap);
  return bits;
}

struct Vectors32 {
  __m256i bytes, lf, crBefore, eof, blank, anchor;
};

[[gnu::target("avx2")]] inline Vectors32 Classify32(const unsigned char* at, std::size_t gap) {
  const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at - 1));
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i far = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + gap));
  const __m256i cr = _mm256_set1_epi8(static_cast<char>(CR));
  Vectors32 r;
  r.bytes = v;
  r.lf = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(LF)));
  r.crBefore = _mm256_cmpeq_epi8(u, cr);
  r.eof = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(EndOfFile)));
  r.blank = _mm256_and_si256(_mm256_cmpeq_epi8(u, _mm256_set1_epi8(' ')), _mm256_cmpeq_epi8(v, cr));
  r.anchor = _mm256_and_si256(r.lf, _mm256_cmpeq_epi8(far, cr));
  return r;
}

[[gnu::target("avx2")]] inline std::uint64_t Mask32(__m256i v, std::size_t shift) {
  return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(v))} << shift;
}

// Bit i for byte i of both halves.
[[gnu::target("avx2")]] inline std::uint64_t Mask64(__m256i low, __m256i high) {
  return Mask32(low, 0) | Mask32(high, 32);
}

[[gnu::target("avx2")]] inline __m256i Attention32(const Vectors32& r) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(r.crBefore, r.lf), r.eof),
                         _mm256_or_si256(r.blank, r.anchor));
}

[[gnu::target("avx2")]] std::uint64_t LfAvx2(const unsigned char* at) {
  const __m256i lf = _mm256_set1_epi8(static_cast<char>(LF));
  return Mask64(
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), lf),
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 32)), lf));
}

// The exact masks come from the vectors that the test for attention used.
[[gnu::target("avx2")]] WindowBits ScanAvx2(const unsigned char* at, std::size_t gap,
                                            unsigned char* to, WindowDetail& detail) {
  const Vectors32 low = Classify32(at, gap);
  const Vectors32 high = Classify32(at + 32, gap);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), low.bytes);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 32), high.bytes);
  const std::uint64_t lf = Mask64(low.lf, high.lf);
  const __m256i attention = _mm256_or_si256(Attention32(low), Attention32(high));
  if (_mm256_testz_si256(attention, attention) != 0) return {lf, 0};
  const std::uint64_t crBefore = Mask64(low.crBefore, high.crBefore);
  detail.lf = lf;
  detail.stop = (crBefore & ~lf) | Mask64(low.eof, high.eof);
  detail.bare = lf & ~crBefore;
  detail.blank = Mask64(low.blank, high.blank);
  detail.anchor = Mask64(low.anchor, high.anchor);
  return {lf, 1};
}
#endif

// Bits 0 to n - 1.
std::uint64_t LowBits(std::size_t n) {
  return n >= Window ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// Input that a window from q0 may read beyond its own bytes: the anchor's gap, and a cut's
// copy of the window's rest from the next line on. Output that it may write beyond its own:
// that copy, after as many missing CRs as a window can hold; and a window more, since the
// missing CRs of the window before can push the last window up to 64 bytes past the bound that
// held when that one began.
constexpr std::size_t CutReach = 65;
constexpr std::size_t OutputReach = 264;

// The copy of one stretch so far. Input byte p goes to out[p + shift].
struct Copy {
  const unsigned char* data;
  std::size_t n;
  unsigned char* out;
  std::size_t room;
  const unsigned char* anchor;
  std::size_t anchorLength;
  std::size_t gap;           // anchorLength + 1
  std::ptrdiff_t shift = 0;  // what the cuts so far have added to the output, or taken away
  std::ptrdiff_t last = 0;   // the last window start whose reads and writes stay in bounds
  std::size_t lines = 0;     // LFs before the current window
  std::size_t empty = 0;     // windows without an LF right before the current one
};

// The last window start that the input and the output room allow, given the shift so far.
[[gnu::always_inline]] inline std::ptrdiff_t LastWindow(const Copy& c) {
  const auto reach = static_cast<std::ptrdiff_t>(Window + std::max(c.gap, CutReach));
  const std::ptrdiff_t byInput = static_cast<std::ptrdiff_t>(c.n) - reach;
  const std::ptrdiff_t byOutput =
      static_cast<std::ptrdiff_t>(c.room) - static_cast<std::ptrdiff_t>(OutputReach) - c.shift;
  return std::min(byInput, byOutput);
}

constexpr std::size_t NoStop = ~std::size_t{0};

// One past the last LF before x, or 0: looked up backwards only when a line's start is
// wanted, which is seldom.
template <std::uint64_t (*LfAt)(const unsigned char*)>
[[gnu::always_inline]] inline std::size_t LineStart(const Copy& c, std::size_t x) {
  for (; x >= Window; x -= Window) {
    const std::uint64_t lf = LfAt(c.data + x - Window);
    if (lf != 0) return x - static_cast<std::size_t>(std::countl_zero(lf));
  }
  while (x > 0 && c.data[x - 1] != LF) x--;
  return x;
}

// The start of the line that holds byte x (x >= q0 - 1) of the window from q0.
template <std::uint64_t (*LfAt)(const unsigned char*)>
[[gnu::always_inline]] inline std::size_t LineHolding(const Copy& c, std::uint64_t lf,
                                                      std::size_t q0, std::size_t x) {
  const std::uint64_t below = x > q0 ? lf & LowBits(x - q0) : 0;
  if (below != 0) return q0 + Window - static_cast<std::size_t>(std::countl_zero(below));
  return LineStart<LfAt>(c, std::min(x, q0));
}

// Whether the line whose text ends at kept, trailing blanks removed, is the anchor: the
// anchor holds no line end, so an equal text before kept is the whole line where an LF or
// the stretch's start precedes it.
[[gnu::always_inline]] inline bool EndsAnchor(const Copy& c, std::size_t kept) {
  const std::size_t length = c.anchorLength;
  return kept >= length && (kept == length || c.data[kept - length - 1] == LF) &&
         std::memcmp(c.data + kept - length, c.anchor, length) == 0;
}

// The end of the text of the line ended at q, its trailing blanks removed: an LF ends the
// blanks of every line, so eight of them are looked at in one word.
[[gnu::always_inline]] inline std::size_t KeptEnd(const unsigned char* data, std::size_t q) {
  constexpr std::uint64_t blanks = 0x2020202020202020ull;
  std::size_t kept = q;
  for (; kept >= 8; kept -= 8) {
    const std::uint64_t other = Word(data + kept - 8) ^ blanks;
    if (other != 0) return kept - static_cast<std::size_t>(std::countl_zero(other)) / 8;
  }
  while (kept > 0 && data[kept - 1] == ' ') kept--;
  return kept;
}

// Whether the line ended at q (its CR, or a bare LF), whose text without trailing blanks ends
// at kept, may be cut where it stands: no lone CR or 26 that the next window would find follows
// its line end, and it is not the anchor.
[[gnu::always_inline]] inline bool CutsPlainly(const Copy& c, std::size_t q, bool bare,
                                               std::size_t kept) {
  const std::size_t next = q + (bare ? 1 : 2);
  return (bare || c.data[q + 1] == LF) && c.data[next] != EndOfFile && !EndsAnchor(c, kept);
}

// Writes CR LF after the kept text of the line whose next line starts at next, and the window's
// rest after it again; gives the shift after the cut.
[[gnu::always_inline]] inline std::ptrdiff_t Cut(const Copy& c, std::ptrdiff_t shift,
                                                 std::size_t kept, std::size_t next) {
  unsigned char* const at = c.out + (static_cast<std::ptrdiff_t>(kept) + shift);
  at[0] = CR;
  at[1] = LF;
  shift += static_cast<std::ptrdiff_t>(kept + 2) - static_cast<std::ptrdiff_t>(next);
  std::memcpy(c.out + (static_cast<std::ptrdiff_t>(next) + shift), c.data + next, Window);
  return shift;
}

// Ends the line at q (its CR, or a bare LF) with CR LF in place of its trailing blanks, and
// copies the window's rest after it again. Where that line cannot be part of the stretch after
// all, changes nothing and gives its start, else NoStop.
template <std::uint64_t (*LfAt)(const unsigned char*)>
[[gnu::always_inline]] inline std::size_t CutLine(Copy& c, std::uint64_t lf, std::size_t q0,
                                                  std::size_t q, bool bare) {
  const std::size_t kept = KeptEnd(c.data, q);
  // A line of more than 255 bytes fills the windows before this one (see CopyWith).
  const bool longLine =
      c.empty >= 3 && (lf & LowBits(q - q0)) == 0 && q - LineStart<LfAt>(c, q) > MaxText;
  if (longLine || !CutsPlainly(c, q, bare, kept)) return LineHolding<LfAt>(c, lf, q0, q);
  c.shift = Cut(c, c.shift, kept, q + (bare ? 1 : 2));
  c.last = LastWindow(c);
  return NoStop;
}

// Cuts every line of a window whose only events are trailing blanks before a CR and bare LFs,
// where no line can be long (an LF in the three windows before). Stops at the first line that
// cannot be cut, leaving it and the events after it in d for Settle, and says whether it got
// through.
[[gnu::always_inline]] inline bool CutWindow(const Copy& c, std::size_t q0, WindowDetail& d,
                                             std::ptrdiff_t& shift) {
  for (std::uint64_t events = d.blank | d.bare; events != 0; events &= events - 1) {
    const std::size_t bit = static_cast<std::size_t>(std::countr_zero(events));
    const std::size_t q = q0 + bit;
    const bool bare = (d.bare >> bit & 1) != 0;
    const std::size_t kept = KeptEnd(c.data, q);
    if (!CutsPlainly(c, q, bare, kept)) {
      d.blank &= ~LowBits(bit);
      d.bare &= ~LowBits(bit);
      return false;
    }
    shift = Cut(c, shift, kept, q + (bare ? 1 : 2));
  }
  return true;
}

// Settles a window that needs attention, or the last one: each line before the first one that
// stops the stretch and whose line end or trailing blanks change is cut. The start of that
// line (which may be the first line of the next window, found by the LF that ends this one),
// or NoStop.
template <std::uint64_t (*LfAt)(const unsigned char*)>
[[gnu::always_inline]] inline std::size_t Settle(Copy& c, std::size_t q0, const WindowDetail& d,
                                                 bool lastWindow) {
  std::size_t stop = NoStop;
  if (d.stop != 0) {
    const std::size_t bit = static_cast<std::size_t>(std::countr_zero(d.stop));
    stop = LineHolding<LfAt>(c, d.lf, q0, q0 + bit - 1);
  }
  // The last window leaves its last line to the caller: the byte after it lies beyond.
  if (lastWindow) stop = std::min(stop, LineHolding<LfAt>(c, d.lf, q0, q0 + Window - 1));
  const std::uint64_t before = stop == NoStop ? ~std::uint64_t{0}
                               : stop > q0    ? LowBits(stop - q0)
                                              : 0;
  for (std::uint64_t events = (d.blank | d.bare | d.anchor) & before; events != 0;
       events &= events - 1) {
    const std::size_t bit = static_cast<std::size_t>(std::countr_zero(events));
    const std::size_t q = q0 + bit;
    // Trailing blanks before a CR, or an LF without a CR: the line ends at its last byte that
    // is not a blank, and CR LF follows.
    if (((d.blank | d.bare) >> bit & 1) != 0) {
      const std::size_t cut = CutLine<LfAt>(c, d.lf, q0, q, (d.bare >> bit & 1) != 0);
      if (cut != NoStop) return cut;
    }
    // An LF, and a CR the anchor's length after the line it ends.
    if ((d.anchor >> bit & 1) != 0 && q + 1 < stop &&
        std::memcmp(c.data + q + 1, c.anchor, c.anchorLength) == 0) {
      return q + 1;
    }
  }
  return stop;
}

// Whether the line at data[at], where no window sees the LF before it, is the anchor as it
// stands (one with trailing blanks is found where it is cut).
bool IsAnchorLine(const Copy& c, std::size_t at) {
  const unsigned char after = c.data[at + c.anchorLength];
  return std::memcmp(c.data + at, c.anchor, c.anchorLength) == 0 && (after == CR || after == LF);
}

// The stretch that ends at length, found in the window from q0. A stretch that ends before
// q0 ends at the start of the line that holds byte q0 - 1, whose LF, if that byte is one, the
// windows before have counted.
[[gnu::always_inline]] inline Stretch Ending(const Copy& c, std::size_t length, std::size_t q0,
                                             std::uint64_t lf) {
  std::size_t lines = c.lines;
  if (length >= q0) {
    lines += static_cast<std::size_t>(std::popcount(lf & LowBits(length - q0)));
  } else if (c.data[q0 - 1] == LF) {
    lines--;
  }
  return {length, static_cast<std::size_t>(static_cast<std::ptrdiff_t>(length) + c.shift), lines};
}

// The windows that hold only lines copied as they stand, run through by a loop of their own
// so that its few values stay in registers: from window q0 on to the first one that needs
// more, whose bits and detail it leaves here.
struct Glide {
  std::size_t q0;
  std::size_t lines;  // LFs before q0
  std::size_t empty;  // windows without an LF right before q0
  std::ptrdiff_t shift;
  WindowBits bits;
  WindowDetail detail;
};

template <WindowBits (*Scan)(const unsigned char*, std::size_t, unsigned char*, WindowDetail&)>
[[gnu::always_inline]] inline void GlideWith(const Copy& c, Glide& g) {
  std::size_t q0 = g.q0;
  std::size_t lines = g.lines;
  std::size_t empty = g.empty;
  std::ptrdiff_t shift = g.shift;
  const unsigned char* in = c.data + q0;
  unsigned char* to = c.out + (static_cast<std::ptrdiff_t>(q0) + shift);
  const std::size_t gap = c.gap;
  const std::ptrdiff_t last = c.last - static_cast<std::ptrdiff_t>(Window);
  std::ptrdiff_t lastCut = last;  // the bound with the shift of the cuts made here
  while (true) {
    WindowBits bits;
    for (;; q0 += Window, in += Window, to += Window) {
      bits = Scan(in, gap, to, g.detail);
      if (bits.attention != 0 || static_cast<std::ptrdiff_t>(q0) > lastCut ||
          (bits.lf != 0 && empty >= 3)) {
        break;
      }
      lines += static_cast<std::size_t>(std::popcount(bits.lf));
      empty = bits.lf != 0 ? 0 : empty + 1;
    }
    // Trailing blanks and bare LFs alone are cut here; all else goes back to the caller.
    if (bits.attention == 0 || static_cast<std::ptrdiff_t>(q0) > lastCut || empty >= 3 ||
        (g.detail.stop | g.detail.anchor) != 0 || !CutWindow(c, q0, g.detail, shift)) {
      g = {q0, lines, empty, shift, bits, g.detail};
      return;
    }
    lastCut = std::min(last, last + g.shift - shift);
    lines += static_cast<std::size_t>(std::popcount(bits.lf));
    empty = bits.lf != 0 ? 0 : empty + 1;
    q0 += Window;
    in += Window;
    to = c.out + (static_cast<std::ptrdiff_t>(q0) + shift);
  }
}

void GlidePortable(const Copy& c, Glide& g) {
  GlideWith<ScanPortable>(c, g);
}

#if defined(__SSE2__)
void GlideSse2(const Copy& c, Glide& g) {
  GlideWith<ScanSse2>(c, g);
}

[[gnu::target("avx2,popcnt,lzcnt,bmi")]] void GlideAvx2(const Copy& c, Glide& g) {
  GlideWith<ScanAvx2>(c, g);
}
#endif

// The stretch over the windows that the input and the output room allow.
template <void (*GlideOn)(const Copy&, Glide&), std::uint64_t (*LfAt)(const unsigned char*)>
[[gnu::always_inline]] inline Stretch CopyWith(const Copy& start) {
  Copy c = start;
  Glide g{1, c.lines, 0, c.shift, {0, 0}, {0, 0, 0, 0, 0}};
  while (true) {
    g.shift = c.shift;
    GlideOn(c, g);
    const std::size_t q0 = g.q0;
    const WindowBits bits = g.bits;
    c.lines = g.lines;
    c.empty = g.empty;
    if (g.shift != c.shift) {
      c.shift = g.shift;
      c.last = LastWindow(c);
    }
    // A line of more than 255 bytes of text: its text fills at least three whole windows,
    // which hold no LF, so only the first LF after such windows can end one.
    if (bits.lf != 0 && c.empty >= 3) {
      const std::size_t firstLF = q0 + static_cast<std::size_t>(std::countr_zero(bits.lf));
      const std::size_t lineStart = LineStart<LfAt>(c, firstLF);
      if (firstLF - lineStart > 256) return Ending(c, lineStart, q0, bits.lf);
    }
    const bool lastWindow = static_cast<std::ptrdiff_t>(q0 + Window) > c.last;
    if (bits.attention != 0 || lastWindow) {
      if (bits.attention == 0) g.detail = {bits.lf, 0, 0, 0, 0};
      const std::size_t stop = Settle<LfAt>(c, q0, g.detail, lastWindow);
      if (stop != NoStop) return Ending(c, stop, q0, bits.lf);
    }
    g.lines = c.lines + static_cast<std::size_t>(std::popcount(bits.lf));
    g.empty = bits.lf != 0 ? 0 : c.empty + 1;
    g.q0 = q0 + Window;
  }
}

Stretch CopyPortable(const Copy& c) {
  return CopyWith<GlidePortable, LfPortable>(c);
}

#if defined(__SSE2__)
Stretch CopySse2(const Copy& c) {
  return CopyWith<GlideSse2, LfSse2>(c);
}

[[gnu::target("avx2,popcnt,lzcnt,bmi")]] Stretch CopyAvx2(const Copy& c) {
  return CopyWith<GlideAvx2, LfAvx2>(c);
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

Stretch CopyStretch(const unsigned char* data, std::size_t n, unsigned char* out, std::size_t room,
                    const char* anchor, std::size_t anchorLength, [[maybe_unused]] WideScan scan) {
  Copy c{data,
         n,
         out,
         room,
         reinterpret_cast<const unsigned char*>(anchor),
         anchorLength,
         anchorLength + 1};
  c.last = LastWindow(c);
  if (c.last < 1) return {0, 0, 0};
  // The first line, which no byte before it marks: a 26, the anchor, or an empty line ended
  // by a bare LF, which a 26 after it stops as it stops any line.
  if (data[0] == EndOfFile) return {0, 0, 0};
  if (IsAnchorLine(c, 0)) return {0, 0, 0};
  if (data[0] == LF) {
    if (data[1] == EndOfFile) return {0, 0, 0};
    out[0] = CR;
    out[1] = LF;
    if (IsAnchorLine(c, 1)) return {1, 2, 1};
    c.shift = 1;
    c.lines = 1;
    c.last = LastWindow(c);
    if (c.last < 1) return {0, 0, 0};
  } else {
    out[0] = data[0];
  }
#if defined(__SSE2__)
  if (scan == WideScan::Avx2) return CopyAvx2(c);
  if (scan == WideScan::Sse2) return CopySse2(c);
#endif
  return CopyPortable(c);
}

}  // namespace lines
