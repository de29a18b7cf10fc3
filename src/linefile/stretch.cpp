#include "linefile/stretch.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace lines {

namespace {

constexpr std::size_t Window = 64;

// A window of 64 bytes as bit masks, bit i for byte i:
//   lf      its LFs;
//   stop    the bytes whose line cannot be part of a stretch: a CR not followed by an LF or
//           a byte not CR followed by an LF (a lone CR, a lone LF), a blank followed by a CR
//           (a trailing blank), a 26, or a byte followed by a 26 (the byte after a line end
//           must not be a 26);
//   anchor  the LFs followed, `gap` bytes on, by a CR: where a line of gap - 1 bytes starts.
struct WindowBits {
  std::uint64_t lf;
  std::uint64_t stop;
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

WindowBits ClassifyPortable(const unsigned char* at, std::size_t gap) {
  WindowBits bits{0, 0, 0};
  for (std::size_t j = 0; j < Window; j += 8) {
    const std::uint64_t v = Word(at + j);
    const std::uint64_t w = Word(at + j + 1);
    const std::uint64_t stop = (Equal(v, CR) ^ Equal(w, LF)) | (Equal(v, ' ') & Equal(w, CR)) |
                               Equal(v, EndOfFile) | Equal(w, EndOfFile);
    bits.lf |= Gather(Equal(v, LF)) << j;
    bits.stop |= Gather(stop) << j;
    bits.anchor |= Gather(Equal(v, LF) & Equal(Word(at + j + gap), CR)) << j;
  }
  return bits;
}

#if defined(__SSE2__)
void Classify16(const unsigned char* at, std::size_t gap, WindowBits& bits, int shift) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
  const __m128i far = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + gap));
  const __m128i cr = _mm_set1_epi8(static_cast<char>(CR));
  const __m128i eof = _mm_set1_epi8(static_cast<char>(EndOfFile));
  const __m128i lf = _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(LF)));
  __m128i stop =
      _mm_xor_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(w, _mm_set1_epi8(static_cast<char>(LF))));
  stop = _mm_or_si128(stop,
                      _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(w, cr)));
  stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(v, eof), _mm_cmpeq_epi8(w, eof)));
  const __m128i anchor = _mm_and_si128(lf, _mm_cmpeq_epi8(far, cr));
  bits.lf |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(lf))} << shift;
  bits.stop |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(stop))} << shift;
  bits.anchor |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(anchor))} << shift;
}

WindowBits ClassifySse2(const unsigned char* at, std::size_t gap) {
  WindowBits bits{0, 0, 0};
  for (int j = 0; j < static_cast<int>(Window); j += 16) Classify16(at + j, gap, bits, j);
  return bits;
}

[[gnu::target("avx2")]] void Classify32(const unsigned char* at, std::size_t gap, WindowBits& bits,
                                        int shift) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
  const __m256i far = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + gap));
  const __m256i cr = _mm256_set1_epi8(static_cast<char>(CR));
  const __m256i eof = _mm256_set1_epi8(static_cast<char>(EndOfFile));
  const __m256i lf = _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(LF)));
  __m256i stop = _mm256_xor_si256(_mm256_cmpeq_epi8(v, cr),
                                  _mm256_cmpeq_epi8(w, _mm256_set1_epi8(static_cast<char>(LF))));
  stop = _mm256_or_si256(stop, _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')),
                                                _mm256_cmpeq_epi8(w, cr)));
  stop =
      _mm256_or_si256(stop, _mm256_or_si256(_mm256_cmpeq_epi8(v, eof), _mm256_cmpeq_epi8(w, eof)));
  const __m256i anchor = _mm256_and_si256(lf, _mm256_cmpeq_epi8(far, cr));
  bits.lf |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(lf))} << shift;
  bits.stop |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(stop))} << shift;
  bits.anchor |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(anchor))} << shift;
}

[[gnu::target("avx2")]] WindowBits ClassifyAvx2(const unsigned char* at, std::size_t gap) {
  WindowBits bits{0, 0, 0};
  Classify32(at, gap, bits, 0);
  Classify32(at + 32, gap, bits, 32);
  return bits;
}
#endif

// Bits 0 to n - 1.
std::uint64_t LowBits(std::size_t n) {
  return n >= Window ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// The line of data[base, base + 64) that `bits` shows stops the stretch, or base + 64.
// lineStart is the start of the line that the windows before left open.
std::size_t StopIn(const unsigned char* data, std::size_t base, const WindowBits& bits,
                   std::size_t lineStart, const unsigned char* anchor, std::size_t anchorLength) {
  std::size_t stop = base + Window;
  if (bits.stop != 0) {
    const std::uint64_t below =
        bits.lf & LowBits(static_cast<std::size_t>(std::countr_zero(bits.stop)));
    stop =
        below == 0 ? lineStart : base + Window - static_cast<std::size_t>(std::countl_zero(below));
  }
  for (std::uint64_t candidates = bits.anchor; candidates != 0; candidates &= candidates - 1) {
    const std::size_t start = base + static_cast<std::size_t>(std::countr_zero(candidates)) + 1;
    if (start >= stop) break;
    if (std::memcmp(data + start, anchor, anchorLength) == 0) return start;
  }
  return stop;
}

// The stretch over windows that Classify reads: every window wholly before n, with the bytes
// that its classification looks at past it.
template <WindowBits (*Classify)(const unsigned char*, std::size_t)>
[[gnu::always_inline]] inline Stretch FindWith(const unsigned char* data, std::size_t n,
                                               const unsigned char* anchor,
                                               std::size_t anchorLength) {
  const std::size_t gap = anchorLength + 1;
  std::size_t lines = 0;
  std::size_t lineStart = 0;  // of the line that the windows so far leave open
  for (std::size_t base = 0; base + Window + gap <= n; base += Window) {
    WindowBits bits = Classify(data + base, gap);
    if (base == 0) bits.stop |= bits.lf & 1;  // an LF first ends a line of its own
    // A line of more than 255 bytes of text: its LF lies over 256 bytes from its start.
    const std::size_t firstLF =
        bits.lf != 0 ? base + static_cast<std::size_t>(std::countr_zero(bits.lf)) : base + Window;
    if (firstLF - lineStart > 256) return {lineStart, lines};
    if ((bits.stop | bits.anchor) != 0) {
      const std::size_t stop = StopIn(data, base, bits, lineStart, anchor, anchorLength);
      if (stop < base + Window) {
        const std::size_t counted = stop > base ? stop - base : 0;
        return {stop, lines + static_cast<std::size_t>(std::popcount(bits.lf & LowBits(counted)))};
      }
    }
    if (bits.lf != 0) {
      lines += static_cast<std::size_t>(std::popcount(bits.lf));
      lineStart = base + Window - static_cast<std::size_t>(std::countl_zero(bits.lf));
    }
  }
  return {lineStart, lines};
}

Stretch FindPortable(const unsigned char* data, std::size_t n, const unsigned char* anchor,
                     std::size_t anchorLength) {
  return FindWith<ClassifyPortable>(data, n, anchor, anchorLength);
}

#if defined(__SSE2__)
Stretch FindSse2(const unsigned char* data, std::size_t n, const unsigned char* anchor,
                 std::size_t anchorLength) {
  return FindWith<ClassifySse2>(data, n, anchor, anchorLength);
}

[[gnu::target("avx2,popcnt,lzcnt,bmi")]] Stretch FindAvx2(const unsigned char* data, std::size_t n,
                                                          const unsigned char* anchor,
                                                          std::size_t anchorLength) {
  return FindWith<ClassifyAvx2>(data, n, anchor, anchorLength);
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
                    std::size_t anchorLength, WideScan scan) {
  // A byte at limit or beyond must not be stored: the line ending at limit is the last.
  if (limit < n) n = limit + 1;
  const auto* text = reinterpret_cast<const unsigned char*>(anchor);
  // The first line, which no LF before it marks.
  if (anchorLength < n && std::memcmp(data, text, anchorLength) == 0 && data[anchorLength] == CR) {
    return {0, 0};
  }
#if defined(__SSE2__)
  if (scan == WideScan::Avx2) return FindAvx2(data, n, text, anchorLength);
  if (scan == WideScan::Sse2) return FindSse2(data, n, text, anchorLength);
#endif
  return FindPortable(data, n, text, anchorLength);
}

}  // namespace lines
