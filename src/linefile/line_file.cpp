// Line files over the platform's block reads and writes.
#include "linefile/line_file.h"

#include <bit>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr unsigned char CR = 13;
constexpr unsigned char LF = 10;
constexpr unsigned char EndOfFile = 26;

std::uint32_t ioStatus = 0;
std::uint32_t newBufferSize = BufferSize;

// The platform's path for a name: it ends at the first zero byte, as a zero-terminated
// name does.
struct PlatformPath {
  char text[LineString::MaxLength + 1];
  explicit PlatformPath(const LineString& name) {
    std::memcpy(text, name.text, name.length);
    text[name.length] = '\0';
  }
};

void Name(LineFile& f, const LineString& name) {
  f.name = name;
  f.bufferSize = newBufferSize;
}

std::uint64_t Offset(const LineFile& f, std::uint64_t block) {
  return block * f.bufferSize;
}

std::uint64_t Length(const LineFile& f) {
  return Offset(f, f.lastBlock) + f.lastBlockLength;
}

// Bytes of data that the current block holds.
std::uint32_t BlockBytes(const LineFile& f) {
  return f.currentBlock < f.lastBlock ? f.bufferSize : f.lastBlockLength;
}

// Whether the current block is used up; until it is, the read position is not at the end.
bool AtBlockEnd(const LineFile& f) {
  return f.position == BlockBytes(f);
}

// The buffers of the three files that can be open at once, taken when the process starts so
// that opening a file never needs memory. More files open at once (tests, other programs
// over the line files) take theirs from the heap.
constexpr int FixedBuffers = 3;
unsigned char fixedBuffers[FixedBuffers][BufferSize];
bool fixedBufferTaken[FixedBuffers];

void TakeBuffer(LineFile& f) {
  for (int i = 0; i < FixedBuffers; ++i) {
    if (!fixedBufferTaken[i] && f.bufferSize <= BufferSize) {
      fixedBufferTaken[i] = true;
      std::memset(fixedBuffers[i], 0, f.bufferSize);
      f.buffer.reset(fixedBuffers[i]);
      return;
    }
  }
  f.buffer.reset(new unsigned char[f.bufferSize]());
}

// Reads block n into the buffer. It ends full, short or failed; a short read means that the
// file shrank since its length was taken, and fails rather than deliver stale bytes.
bool LoadBlock(LineFile& f, std::uint32_t n) {
  std::uint32_t bytes = n < f.lastBlock ? f.bufferSize : f.lastBlockLength;
  if (bytes == 0) return true;
  std::size_t count = 0;
  int code = platform::ReadAt(*f.session, f.handle, Offset(f, n), f.buffer.get(), bytes, count);
  if (code == 0 && count < bytes) code = EIO;
  ioStatus = static_cast<std::uint32_t>(code);
  return code == 0;
}

// Moves on to the next block once the current one is used up.
bool LoadNextBlock(LineFile& f) {
  if (!LoadBlock(f, f.currentBlock + 1)) return false;
  f.currentBlock++;
  f.position = 0;
  return true;
}

// The scan for line breaks works on chunks of Chunk bytes: BreakBits(at) has a bit set for
// each CR, LF or 26 among the chunk's bytes, and FirstBreak(bits) is the index of the first.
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

// Index of the first CR, LF or 26 in data[0, n), or n.
std::size_t FindLineBreak(const unsigned char* data, std::size_t n) {
  std::size_t i = 0;
  for (; i + Chunk <= n; i += Chunk) {
    if (Bits bits = BreakBits(data + i)) return i + FirstBreak(bits);
  }
  for (; i < n; ++i) {
    if (IsBreak(data[i])) return i;
  }
  return n;
}

// FindLineBreak that also copies the bytes before the break to to[0, n). Bytes of to after
// the break may be overwritten too, never those at n or beyond.
[[gnu::always_inline]] inline std::size_t CopyToLineBreak(const unsigned char* data, std::size_t n,
                                                          unsigned char* to) {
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

// The length (1 or 2) of the line end LF or CR LF at `at`, when it and the byte after it lie
// before `end`; else 0. Such a line is ended by FinishLine without a block load.
std::size_t LineEndInBlock(const unsigned char* at, const unsigned char* end) {
  std::size_t bytes = *at == LF ? 1 : *at == CR && at + 1 < end && at[1] == LF ? 2 : 0;
  return at + bytes < end ? bytes : 0;
}

// text := the text of the current line, at most max bytes; the line end stays unread.
void ReadText(LineFile& f, std::uint32_t max, LineString& text) {
  text.length = 0;
  f.endMark = false;
  if (AtBlockEnd(f) && AtEnd(f)) return;
  std::uint32_t count = 0;
  while (true) {
    std::uint32_t available = BlockBytes(f) - f.position;
    if (available == 0) {
      if (AtEnd(f)) return;
      if (!LoadNextBlock(f)) {
        text.length = 0;
        return;
      }
      continue;
    }
    std::uint32_t room = max - count;
    std::uint32_t n = available < room ? available : room;
    const unsigned char* at = f.buffer.get() + f.position;
    std::size_t run = CopyToLineBreak(at, n, reinterpret_cast<unsigned char*>(text.text) + count);
    count += static_cast<std::uint32_t>(run);
    text.length = static_cast<std::uint8_t>(count);
    f.position += static_cast<std::uint32_t>(run);
    if (run < n) {
      if (at[run] == EndOfFile) {
        f.endMark = true;
        f.position++;
        if (count == 0) {
          text.text[0] = static_cast<char>(EndOfFile);
          text.length = 1;
        }
      }
      return;
    }
    if (count == max) return;
  }
}

// Moves to the first byte of the next line, skipping what ReadText left of this one.
void FinishLine(LineFile& f) {
  f.endMark = false;
  if (AtBlockEnd(f) && AtEnd(f)) return;
  bool seenCR = false;
  bool seenLF = false;
  while (true) {
    std::uint32_t available = BlockBytes(f) - f.position;
    if (available == 0) {
      if (AtEnd(f)) return;
      if (!LoadNextBlock(f)) return;
      continue;
    }
    const unsigned char* at = f.buffer.get() + f.position;
    unsigned char c = *at;
    if (c == LF) {
      if (seenLF) return;
      seenLF = true;
      f.position++;
    } else if (c == CR) {
      if (seenCR || seenLF) return;
      seenCR = true;
      f.position++;
    } else if (c == EndOfFile) {
      f.endMark = true;
      return;
    } else {
      if (seenCR || seenLF) return;
      f.position += static_cast<std::uint32_t>(FindLineBreak(at, available));
    }
  }
}

// Appends n bytes to an output file. Bytes that would fill the current block go to the disk
// at once, behind the block's stored bytes; the rest stays in the buffer.
bool Store(LineFile& f, const unsigned char* data, std::uint32_t n) {
  if (f.position + n < f.bufferSize) {
    std::memcpy(f.buffer.get() + f.position, data, n);
    f.position += n;
    f.lastBlockLength = f.position;
    f.modified = true;
    return true;
  }
  f.modified = false;
  std::uint64_t blockStart = Offset(f, f.currentBlock);
  int code = 0;
  if (f.position > 0)
    code = platform::WriteAt(*f.session, f.handle, blockStart, f.buffer.get(), f.position);
  if (code == 0) code = platform::WriteAt(*f.session, f.handle, blockStart + f.position, data, n);
  if (code != 0) {
    ioStatus = static_cast<std::uint32_t>(code);
    return false;
  }
  std::uint32_t total = f.position + n;
  std::uint32_t rest = total % f.bufferSize;
  std::memcpy(f.buffer.get(), data + n - rest, rest);
  f.currentBlock += total / f.bufferSize;
  f.lastBlock = f.currentBlock;
  f.position = f.lastBlockLength = rest;
  return true;
}

// ReadLine by the general rules: ReadText, then FinishLine.
[[gnu::noinline]] void ReadLineSlowly(LineFile& f, LineString& text) {
  ReadText(f, LineString::MaxLength, text);
  if (ioStatus == 0) FinishLine(f);
}

// memcpy for the short runs of a line: whole chunks, or pieces of fixed size, the last one
// overlapping the one before.
void CopyBytes(unsigned char* to, const unsigned char* from, std::size_t n) {
  if (n >= Chunk) {
    for (std::size_t i = 0; i + Chunk < n; i += Chunk) CopyChunk(to + i, from + i);
    CopyChunk(to + n - Chunk, from + n - Chunk);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// WriteLine once the text or its line end would fill the block.
[[gnu::noinline]] void WriteLineAtBlockEnd(LineFile& f, const LineString& text) {
  static const unsigned char lineEnd[2] = {CR, LF};
  if (text.length > 0 &&
      !Store(f, reinterpret_cast<const unsigned char*>(text.text), text.length)) {
    return;
  }
  Store(f, lineEnd, 2);
}

// A close whose outcome nobody asks for: opening a file that is still open.
void CloseQuietly(LineFile& f) {
  if (f.handle == -1) return;
  CloseLineFile(f);
  ioStatus = 0;
}

void Forget(LineFile& f) {
  f.handle = -1;
  f.openMode = 0;
  f.output = false;
  f.attributes.clear();
  f.buffer.reset();
}

bool TakeLength(LineFile& f, std::uint64_t& length) {
  std::uint64_t here = 0;
  std::uint64_t ignored = 0;
  int code = platform::Seek(*f.session, f.handle, 0, platform::SeekFrom::Current, here);
  if (code == 0) code = platform::Seek(*f.session, f.handle, 0, platform::SeekFrom::End, length);
  if (code == 0) {
    code = platform::Seek(*f.session, f.handle, static_cast<std::int64_t>(here),
                          platform::SeekFrom::Start, ignored);
  }
  ioStatus = static_cast<std::uint32_t>(code);
  return code == 0;
}

// Names f and has the platform open it, closing f first where it is still open; false, with
// the platform's code in the status, where the platform refuses.
template <typename Open>
bool OpenNamed(platform::Session& session, LineFile& f, const LineString& name, Open open) {
  ioStatus = 0;
  CloseQuietly(f);
  Name(f, name);
  f.session = &session;
  int code = open(PlatformPath(name).text, f.handle);
  if (code != 0) {
    f.handle = -1;
    ioStatus = static_cast<std::uint32_t>(code);
    return false;
  }
  f.openMode = OpenModeReadWriteDenyNone;
  f.attributes.clear();
  f.modified = false;
  f.endMark = false;
  return true;
}

}  // namespace

void ReleaseBuffer::operator()(unsigned char* buffer) const {
  for (int i = 0; i < FixedBuffers; ++i) {
    if (buffer == fixedBuffers[i]) {
      fixedBufferTaken[i] = false;
      return;
    }
  }
  delete[] buffer;
}

void OpenForInput(platform::Session& session, LineFile& f, const LineString& name) {
  auto open = [&session](const char* path, platform::Handle& handle) {
    return platform::OpenExisting(session, path, handle);
  };
  if (!OpenNamed(session, f, name, open)) return;
  platform::ReadAttributes(*f.session, f.handle, f.attributes);
  std::uint64_t length = 0;
  if (!TakeLength(f, length)) {
    platform::Close(*f.session, f.handle);
    Forget(f);
    return;
  }
  TakeBuffer(f);
  f.lastBlock = static_cast<std::uint32_t>(length / f.bufferSize);
  f.lastBlockLength = static_cast<std::uint32_t>(length % f.bufferSize);
  if (!LoadBlock(f, 0)) return;
  f.currentBlock = 0;
  f.position = 0;
}

void OpenForOutput(platform::Session& session, LineFile& f, const LineString& name,
                   std::size_t typedLength) {
  auto create = [&session, typedLength](const char* path, platform::Handle& handle) {
    return platform::CreateOutput(session, path, typedLength, handle);
  };
  if (!OpenNamed(session, f, name, create)) return;
  f.output = true;
  TakeBuffer(f);
  f.currentBlock = f.lastBlock = f.position = f.lastBlockLength = 0;
}

bool AtEnd(LineFile& f) {
  if (f.endMark) return true;
  ioStatus = 0;
  return AtBlockEnd(f) && Offset(f, f.currentBlock) + f.position == Length(f);
}

LineString ReadLine(LineFile& f) {
  ioStatus = 0;
  LineString text;
  // The usual line: its text, its CR LF or LF and the byte after them all in the current
  // block. This ends exactly as ReadText and FinishLine below would; anything else, a line
  // that crosses the block end included, is left to them.
  std::uint32_t position = f.position;
  std::uint32_t available = BlockBytes(f) - position;
  if (available > 0) {
    const unsigned char* at = f.buffer.get() + position;
    std::uint32_t n = available < LineString::MaxLength ? available : LineString::MaxLength;
    auto run = static_cast<std::uint32_t>(
        CopyToLineBreak(at, n, reinterpret_cast<unsigned char*>(text.text)));
    if (run < n) {
      if (std::size_t lineEnd = LineEndInBlock(at + run, at + available)) {
        text.length = static_cast<std::uint8_t>(run);
        f.position = position + run + static_cast<std::uint32_t>(lineEnd);
        f.endMark = at[run + lineEnd] == EndOfFile;
        return text;
      }
    }
  }
  ReadLineSlowly(f, text);
  return text;
}

void WriteLine(LineFile& f, const LineString& text) {
  ioStatus = 0;
  const std::uint32_t n = text.length;
  const std::uint32_t position = f.position;
  // Both in the buffer: one copy, exactly as the two stores would leave it.
  if (position + n + 2u < f.bufferSize) {
    unsigned char* at = f.buffer.get() + position;
    CopyBytes(at, reinterpret_cast<const unsigned char*>(text.text), n);
    at[n] = CR;
    at[n + 1] = LF;
    f.position = f.lastBlockLength = position + n + 2u;
    f.modified = true;
    return;
  }
  WriteLineAtBlockEnd(f, text);
}

std::uint32_t CopyPlainLines(LineFile& in, LineFile& out, const LineString& anchor) {
  if (in.endMark) return 0;
  const unsigned char* const begin = in.buffer.get();
  const unsigned char* const end = begin + BlockBytes(in);
  unsigned char* const outBegin = out.buffer.get();
  // A line is stored without filling the block while its last byte stays before this.
  const unsigned char* const outLimit = outBegin + out.bufferSize - 1;
  const unsigned char* p = begin + in.position;
  // Lines stored as they stand (CR LF, no trailing blank) wait in [run, p) for one copy to o.
  const unsigned char* run = p;
  unsigned char* o = outBegin + out.position;
  std::uint32_t count = 0;
  while (true) {
    const std::size_t available = static_cast<std::size_t>(end - p);
    const std::size_t n =
        available <= LineString::MaxLength ? available : LineString::MaxLength + 1;
    const std::size_t length = FindLineBreak(p, n);
    if (length == n) break;
    const unsigned char* const lineEnd = p + length;
    const std::size_t endBytes = LineEndInBlock(lineEnd, end);
    if (endBytes == 0 || lineEnd[endBytes] == EndOfFile) break;
    std::size_t kept = length;
    while (kept > 0 && p[kept - 1] == ' ') kept--;
    if (kept == anchor.length && std::memcmp(p, anchor.text, kept) == 0) break;
    unsigned char* const at = o + (p - run);
    if (at + kept + 2 > outLimit) break;
    if (kept != length || endBytes != 2) {
      std::memcpy(o, run, static_cast<std::size_t>(p - run));
      CopyBytes(at, p, kept);
      at[kept] = CR;
      at[kept + 1] = LF;
      o = at + kept + 2;
      run = lineEnd + endBytes;
    }
    p = lineEnd + endBytes;
    count++;
  }
  std::memcpy(o, run, static_cast<std::size_t>(p - run));
  o += p - run;
  in.position = static_cast<std::uint32_t>(p - begin);
  if (count > 0) {
    out.position = out.lastBlockLength = static_cast<std::uint32_t>(o - outBegin);
    out.modified = true;
  }
  return count;
}

void CloseLineFile(LineFile& f) {
  ioStatus = 0;
  if (f.handle == -1) {
    ioStatus = 6;
    return;
  }
  if (f.modified) {
    f.modified = false;
    int code = platform::WriteAt(*f.session, f.handle, Offset(f, f.currentBlock), f.buffer.get(),
                                 f.lastBlockLength);
    if (code != 0) {
      ioStatus = static_cast<std::uint32_t>(code);
      return;
    }
  }
  for (const platform::Attribute& attribute : f.attributes) {
    platform::WriteAttribute(*f.session, f.handle, attribute);
  }
  if (f.output) {
    // The new file is gone where this fails, so the file is closed either way.
    int code = platform::CommitOutput(*f.session, f.handle);
    Forget(f);
    ioStatus = static_cast<std::uint32_t>(code);
    return;
  }
  // The system lets go of the handle even where closing it fails, so f is closed either way;
  // keeping the handle would close it, or another file given the same number, again.
  int code = platform::Close(*f.session, f.handle);
  Forget(f);
  ioStatus = static_cast<std::uint32_t>(code);
}

void AbandonLineFile(LineFile& f) {
  if (f.handle == -1) return;
  if (f.output) {
    platform::DiscardOutput(*f.session, f.handle);
  } else {
    platform::Close(*f.session, f.handle);
  }
  Forget(f);
}

std::uint16_t TakeIoStatus() {
  std::uint32_t code = ioStatus;
  ioStatus = 0;
  switch (code) {
    case 19:
      return 150;
    case 21:
      return 152;
    case 23:
      return 154;
    case 25:
      return 156;
    case 26:
      return 157;
    case 27:
      return 158;
    case 32:
    case 33:
      return 5;
    case 110:
      return 2;
    default:
      return static_cast<std::uint16_t>(code);
  }
}

void SetBufferSizeForTesting(std::uint32_t size) {
  newBufferSize = size;
}
