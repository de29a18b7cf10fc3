// Line files over the platform's block reads and writes.
#include "linefile/line_file.h"

#include <cerrno>
#include <cstring>

#include "linefile/line_rules.h"
#include "linefile/stretch.h"

namespace {

using lines::CR;
using lines::EndOfFile;
using lines::LF;

// A name that holds a zero byte is never handed to the platform, since the system would read
// only the part before it, another file.
bool HoldsZeroByte(const LineString& name) {
  return std::memchr(name.text, '\0', name.length) != nullptr;
}

// The platform's path for a name, zero-terminated.
struct PlatformPath {
  char text[LineString::MaxLength + 1];
  explicit PlatformPath(const LineString& name) {
    std::memcpy(text, name.text, name.length);
    text[name.length] = '\0';
  }
};

void Name(LineFile& f, const LineString& name) {
  f.name = name;
  f.bufferSize = f.context->blockSize;
}

platform::Session& Session(const LineFile& f) {
  return *f.context->session;
}

void SetStatus(LineFile& f, int code) {
  f.context->ioStatus = static_cast<std::uint32_t>(code);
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

// A free buffer of the context's store where it has one, else one from the heap (a run
// without a store, or more files open at once than the store holds).
void TakeBuffer(LineFile& f) {
  if (BlockStore* store = f.context->blocks; store != nullptr && f.bufferSize <= BufferSize) {
    for (int i = 0; i < BlockStore::Count; ++i) {
      if (!store->taken[i]) {
        store->taken[i] = true;
        std::memset(store->block[i], 0, f.bufferSize);
        f.buffer = {store->block[i], ReleaseBuffer{store}};
        return;
      }
    }
  }
  f.buffer = {new unsigned char[f.bufferSize](), ReleaseBuffer{}};
}

// Reads block n into the buffer. It ends full, short or failed; a short read means that the
// file shrank since its length was taken, and fails rather than deliver stale bytes.
bool LoadBlock(LineFile& f, std::uint32_t n) {
  std::uint32_t bytes = n < f.lastBlock ? f.bufferSize : f.lastBlockLength;
  if (bytes == 0) return true;
  std::size_t count = 0;
  int code = platform::ReadAt(Session(f), f.handle, Offset(f, n), f.buffer.get(), bytes, count);
  if (code == 0 && count < bytes) code = EIO;
  SetStatus(f, code);
  return code == 0;
}

// Moves on to the next block once the current one is used up.
bool LoadNextBlock(LineFile& f) {
  if (!LoadBlock(f, f.currentBlock + 1)) return false;
  f.currentBlock++;
  f.position = 0;
  return true;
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
    lines::TextScan scan = lines::CopyText(f.buffer.get() + f.position, available, max - count,
                                           reinterpret_cast<unsigned char*>(text.text) + count);
    count += static_cast<std::uint32_t>(scan.length);
    text.length = static_cast<std::uint8_t>(count);
    f.position += static_cast<std::uint32_t>(scan.length);
    if (scan.stop == lines::TextStop::Cut) {
      f.endMark = true;
      f.position++;
      if (count == 0) {
        text.text[0] = static_cast<char>(EndOfFile);
        text.length = 1;
      }
    }
    if (scan.stop != lines::TextStop::More) return;
  }
}

// Moves to the first byte of the next line, skipping what ReadText left of this one.
void FinishLine(LineFile& f) {
  f.endMark = false;
  if (AtBlockEnd(f) && AtEnd(f)) return;
  lines::LineEndState state;
  while (true) {
    std::uint32_t available = BlockBytes(f) - f.position;
    if (available == 0) {
      if (AtEnd(f)) return;
      if (!LoadNextBlock(f)) return;
      continue;
    }
    lines::EndScan scan = lines::ScanLineEnd(f.buffer.get() + f.position, available, state);
    f.position += static_cast<std::uint32_t>(scan.consumed);
    if (scan.stop == lines::EndStop::EndOfData) f.endMark = true;
    if (scan.stop != lines::EndStop::More) return;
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
    code = platform::WriteAt(Session(f), f.handle, blockStart, f.buffer.get(), f.position);
  if (code == 0) code = platform::WriteAt(Session(f), f.handle, blockStart + f.position, data, n);
  if (code != 0) {
    SetStatus(f, code);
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
  if (f.context->ioStatus == 0) FinishLine(f);
}

// memcpy for the short runs of a line: whole chunks, or pieces of fixed size, the last one
// overlapping the one before.
void CopyBytes(unsigned char* to, const unsigned char* from, std::size_t n) {
  constexpr std::size_t Chunk = 16;
  if (n >= Chunk) {
    for (std::size_t i = 0; i + Chunk < n; i += Chunk) std::memcpy(to + i, from + i, Chunk);
    std::memcpy(to + n - Chunk, from + n - Chunk, Chunk);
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
  SetStatus(f, 0);
}

void Forget(LineFile& f) {
  f.handle = -1;
  f.output = false;
  f.buffer.reset();
}

bool TakeLength(LineFile& f, std::uint64_t& length) {
  std::uint64_t here = 0;
  std::uint64_t ignored = 0;
  int code = platform::Seek(Session(f), f.handle, 0, platform::SeekFrom::Current, here);
  if (code == 0) code = platform::Seek(Session(f), f.handle, 0, platform::SeekFrom::End, length);
  if (code == 0) {
    code = platform::Seek(Session(f), f.handle, static_cast<std::int64_t>(here),
                          platform::SeekFrom::Start, ignored);
  }
  SetStatus(f, code);
  return code == 0;
}

// Names f and has the platform open it, closing f first where it is still open; false, with
// the platform's code in the status, where the platform refuses.
template <typename Open>
bool OpenNamed(LineFile& f, const LineString& name, Open open) {
  SetStatus(f, 0);
  CloseQuietly(f);
  Name(f, name);
  int code = HoldsZeroByte(name) ? ENOENT : open(PlatformPath(name).text, f.handle);
  if (code != 0) {
    f.handle = -1;
    SetStatus(f, code);
    return false;
  }
  f.modified = false;
  f.endMark = false;
  return true;
}

}  // namespace

void ReleaseBuffer::operator()(unsigned char* buffer) const {
  if (store == nullptr) {
    delete[] buffer;
    return;
  }
  for (int i = 0; i < BlockStore::Count; ++i) {
    if (buffer == store->block[i]) store->taken[i] = false;
  }
}

void OpenForInput(LineFile& f, const LineString& name) {
  auto open = [&f](const char* path, platform::Handle& handle) {
    return platform::OpenExisting(Session(f), path, handle);
  };
  if (!OpenNamed(f, name, open)) return;
  std::uint64_t length = 0;
  if (!TakeLength(f, length)) {
    platform::Close(Session(f), f.handle);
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

void OpenForOutput(LineFile& f, const LineString& name, std::size_t typedLength) {
  auto create = [&f, typedLength](const char* path, platform::Handle& handle) {
    return platform::CreateOutput(Session(f), path, typedLength, handle);
  };
  if (!OpenNamed(f, name, create)) return;
  f.output = true;
  TakeBuffer(f);
  f.currentBlock = f.lastBlock = f.position = f.lastBlockLength = 0;
}

bool AtEnd(LineFile& f) {
  if (f.endMark) return true;
  SetStatus(f, 0);
  return AtBlockEnd(f) && Offset(f, f.currentBlock) + f.position == Length(f);
}

LineString ReadLine(LineFile& f) {
  SetStatus(f, 0);
  LineString text;
  // The usual line: its text, its CR LF or LF and the byte after them all in the current
  // block. This ends exactly as ReadText and FinishLine below would; anything else, a line
  // that crosses the block end included, is left to them.
  std::uint32_t position = f.position;
  std::uint32_t available = BlockBytes(f) - position;
  if (available > 0) {
    const unsigned char* at = f.buffer.get() + position;
    lines::TextScan scan = lines::CopyText(at, available, LineString::MaxLength,
                                           reinterpret_cast<unsigned char*>(text.text));
    if (scan.stop == lines::TextStop::Break) {
      auto run = static_cast<std::uint32_t>(scan.length);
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
  SetStatus(f, 0);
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
  unsigned char* o = outBegin + out.position;
  const lines::WideScan scan = lines::ActiveWideScan();
  std::uint32_t count = 0;
  while (true) {
    // Lines stored as they stand but for trailing blanks and missing CRs, up to the next line
    // that needs more than a copy.
    const lines::Stretch stretch = lines::CopyStretch(p, static_cast<std::size_t>(end - p), o,
                                                      static_cast<std::size_t>(outLimit - o),
                                                      anchor.text, anchor.length, scan);
    p += stretch.length;
    o += stretch.written;
    count += static_cast<std::uint32_t>(stretch.lines);
    // The line that stopped it, where its line end or trailing blanks are all that change.
    const std::size_t available = static_cast<std::size_t>(end - p);
    const std::size_t n =
        available <= LineString::MaxLength ? available : LineString::MaxLength + 1;
    const std::size_t length = lines::FindBreak(p, n);
    if (length == n) break;
    const unsigned char* const lineEnd = p + length;
    const std::size_t endBytes = LineEndInBlock(lineEnd, end);
    if (endBytes == 0 || lineEnd[endBytes] == EndOfFile) break;
    const std::size_t kept = lines::KeptLength(p, length);
    if (kept == anchor.length && std::memcmp(p, anchor.text, kept) == 0) break;
    if (o + kept + 2 > outLimit) break;
    CopyBytes(o, p, kept);
    o[kept] = CR;
    o[kept + 1] = LF;
    o += kept + 2;
    p = lineEnd + endBytes;
    count++;
  }
  in.position = static_cast<std::uint32_t>(p - begin);
  if (count > 0) {
    out.position = out.lastBlockLength = static_cast<std::uint32_t>(o - outBegin);
    out.modified = true;
  }
  return count;
}

void CloseLineFile(LineFile& f) {
  SetStatus(f, 0);
  if (f.handle == -1) {
    SetStatus(f, 6);
    return;
  }
  if (f.modified) {
    f.modified = false;
    int code = platform::WriteAt(Session(f), f.handle, Offset(f, f.currentBlock), f.buffer.get(),
                                 f.lastBlockLength);
    if (code != 0) {
      SetStatus(f, code);
      return;
    }
  }
  if (f.output) {
    // The new file is gone where this fails, so the file is closed either way.
    int code = platform::CommitOutput(Session(f), f.handle);
    Forget(f);
    SetStatus(f, code);
    return;
  }
  // The system lets go of the handle even where closing it fails, so f is closed either way;
  // keeping the handle would close it, or another file given the same number, again.
  int code = platform::Close(Session(f), f.handle);
  Forget(f);
  SetStatus(f, code);
}

void AbandonLineFile(LineFile& f) {
  if (f.handle == -1) return;
  if (f.output) {
    platform::DiscardOutput(Session(f), f.handle);
  } else {
    platform::Close(Session(f), f.handle);
  }
  Forget(f);
}

// The system codes of the platform the patch run was first written for, renamed on the way out
// to the I/O error codes of its runtime: 19 write-protected disk (150), 21 drive not ready
// (152), 23 data error (154), 25 seek error (156), 26 unknown medium (157), 27 sector not
// found (158), 32 and 33 sharing and lock violations (5, access denied), 110 open failed
// (2, file not found). Windows still gives these numbers for the same failures. A POSIX
// errno that shares a number (21 is EISDIR there, 32 EPIPE) is renamed too, harmlessly: the
// patch run only tells 0 from non-zero, and no text shows a code.
std::uint16_t TakeIoStatus(LineContext& context) {
  std::uint32_t code = context.ioStatus;
  context.ioStatus = 0;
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

void SetBufferSizeForTesting(LineContext& context, std::uint32_t size) {
  context.blockSize = size;
}
