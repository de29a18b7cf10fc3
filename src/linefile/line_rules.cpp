#include "linefile/line_rules.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lines {

namespace {

// The scan for breaks works on chunks of Chunk bytes: BreakBits(at) has a bit set for each
// CR, LF or 26 among the chunk's bytes, and FirstBreak(bits) is the index of the first.
#if defined(__SSE2__)
constexpr std::size_t Chunk = 16;
using Bits = unsigned;

Bits BreakBits(const unsigned char* at) {
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(CR)),
                              _mm_cmpeq_epi8(bytes, _mm_set1_epi8(LF)));
  hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, _mm_set1_epi8(EndOfFile)));
  return static_cast<Bits>(_mm_movemask_epi8(hits));
}

std::size_t FirstBreak(Bits bits) {
  return static_cast<std::size_t>(std::countr_zero(bits));
}

void CopyChunk(unsigned char* to, const unsigned char* from) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
}
#else
// Word at a time: the high bit of each byte of the word that equals one of the three.
constexpr std::size_t Chunk = sizeof(std::uint64_t);
using Bits = std::uint64_t;

Bits ZeroBytes(std::uint64_t v) {
  constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
  return ~(((v & low7) + low7) | v | low7);
}

Bits BreakBits(const unsigned char* at) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  std::uint64_t v;
  std::memcpy(&v, at, sizeof v);
  return ZeroBytes(v ^ (ones * CR)) | ZeroBytes(v ^ (ones * LF)) |
         ZeroBytes(v ^ (ones * EndOfFile));
}

std::size_t FirstBreak(Bits bits) {
  int bit =
      std::endian::native == std::endian::little ? std::countr_zero(bits) : std::countl_zero(bits);
  return static_cast<std::size_t>(bit) / 8;
}

void CopyChunk(unsigned char* to, const unsigned char* from) {
  std::memcpy(to, from, Chunk);
}
#endif

bool IsBreak(unsigned char c) {
  return c == CR || c == LF || c == EndOfFile;
}

// FindBreak that also copies the bytes before the break to to[0, n). Bytes of to after the
// break may be overwritten too, never those at n or beyond.
std::size_t CopyToBreak(const unsigned char* data, std::size_t n, unsigned char* to) {
  std::size_t i = 0;
  if (n >= Chunk) {
    for (const std::size_t last = n - Chunk; i <= last; i += Chunk) {
      CopyChunk(to + i, data + i);
      if (Bits bits = BreakBits(data + i)) return i + FirstBreak(bits);
    }
  }
  for (; i < n; ++i) {
    if (IsBreak(data[i])) return i;
    to[i] = data[i];
  }
  return n;
}

// What stopped a text of `length` bytes, scanned over data[0, min(n, room)).
TextScan TextEnd(const unsigned char* data, std::size_t n, std::size_t room, std::size_t length) {
  if (length < n && length < room) {
    return {length, data[length] == EndOfFile ? TextStop::Cut : TextStop::Break};
  }
  return {length, length == room ? TextStop::Full : TextStop::More};
}

// The first CR or LF in data[0, n), or n: where a raw line ends, whatever 26s it holds.
std::size_t FindRawEnd(const unsigned char* data, std::size_t n) {
  std::size_t at = 0;
  while (true) {
    at += FindBreak(data + at, n - at);
    if (at == n || data[at] != EndOfFile) return at;
    ++at;
  }
}

}  // namespace

std::size_t FindBreak(const unsigned char* data, std::size_t n) {
  std::size_t i = 0;
  for (; i + Chunk <= n; i += Chunk) {
    if (Bits bits = BreakBits(data + i)) return i + FirstBreak(bits);
  }
  for (; i < n; ++i) {
    if (IsBreak(data[i])) return i;
  }
  return n;
}

TextScan ScanText(const unsigned char* data, std::size_t n, std::size_t room) {
  const std::size_t limit = n < room ? n : room;
  return TextEnd(data, n, room, FindBreak(data, limit));
}

TextScan CopyText(const unsigned char* data, std::size_t n, std::size_t room, unsigned char* to) {
  const std::size_t limit = n < room ? n : room;
  return TextEnd(data, n, room, CopyToBreak(data, limit, to));
}

EndScan ScanLineEnd(const unsigned char* data, std::size_t n, LineEndState& state) {
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = data[i];
    if (c == EndOfFile) return {i, EndStop::EndOfData};
    const bool ended = state.seenCR || state.seenLF;
    if (c == LF) {
      if (state.seenLF) return {i, EndStop::NextLine};
      state.seenLF = true;
      ++i;
    } else if (c == CR) {
      if (ended) return {i, EndStop::NextLine};
      state.seenCR = true;
      ++i;
    } else {
      if (ended) return {i, EndStop::NextLine};
      i += FindBreak(data + i, n - i);  // the rest of a line cut short
    }
  }
  return {n, EndStop::More};
}

std::size_t KeptLength(const unsigned char* text, std::size_t n) {
  while (n > 0 && text[n - 1] == ' ') --n;
  return n;
}

SplitFile SplitText(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  SplitFile split;
  bool dataEnded = false;
  std::size_t at = 0;
  while (at < size) {
    Line line{at, 0, 0, 0, 0, false};
    line.rawLength = FindRawEnd(data + at, size - at);
    line.rawKeptLength = KeptLength(data + at, line.rawLength);
    std::size_t next = at + line.rawLength;
    if (next < size) next += data[next] == CR && next + 1 < size && data[next + 1] == LF ? 2 : 1;
    if (!dataEnded) {
      // The reader's way: the text, then the skip to the next line, which may meet a 26.
      TextScan text = ScanText(data + at, size - at, MaxText);
      std::size_t skipFrom = at + text.length;
      line.textLength = text.length;
      if (text.stop == TextStop::Cut) {
        line.cut = true;
        if (line.textLength == 0) line.textLength = 1;  // the 26 itself
        ++skipFrom;
      }
      line.keptLength = KeptLength(data + at, line.textLength);
      LineEndState state;
      EndScan end = ScanLineEnd(data + skipFrom, size - skipFrom, state);
      dataEnded = end.stop == EndStop::EndOfData;
      split.delivered++;
    }
    split.lines.push_back(line);
    at = next;
  }
  return split;
}

}  // namespace lines
