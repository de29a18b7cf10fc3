// Line files over the platform's block reads and writes.
#include "linefile/line_file.h"

#include <cerrno>
#include <cstring>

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

void TakeBuffer(LineFile& f) {
  f.buffer = std::make_unique<unsigned char[]>(f.bufferSize);
}

// Reads block n into the buffer. It ends full, short or failed; a short read means that the
// file shrank since its length was taken, and fails rather than deliver stale bytes.
bool LoadBlock(LineFile& f, std::uint32_t n) {
  std::uint32_t bytes = n < f.lastBlock ? f.bufferSize : f.lastBlockLength;
  if (bytes == 0) return true;
  std::size_t count = 0;
  int code = platform::ReadAt(f.handle, Offset(f, n), f.buffer.get(), bytes, count);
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

// Index of the first CR, LF or 26 in data[0, n), or n.
std::size_t FindLineBreak(const unsigned char* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = data[i];
    if (c == CR || c == LF || c == EndOfFile) return i;
  }
  return n;
}

// The text of the current line, at most max bytes; the line end stays unread.
LineString ReadText(LineFile& f, std::uint32_t max) {
  LineString text;
  f.endMark = false;
  if (AtEnd(f)) return text;
  std::uint32_t count = 0;
  while (true) {
    std::uint32_t available = BlockBytes(f) - f.position;
    if (available == 0) {
      if (AtEnd(f)) return text;
      if (!LoadNextBlock(f)) return LineString();
      continue;
    }
    std::uint32_t room = max - count;
    std::uint32_t n = available < room ? available : room;
    const unsigned char* at = f.buffer.get() + f.position;
    std::size_t run = FindLineBreak(at, n);
    std::memcpy(text.text + count, at, run);
    count += static_cast<std::uint32_t>(run);
    text.length = static_cast<std::uint8_t>(count);
    f.position += static_cast<std::uint32_t>(run);
    if (run < n) {
      if (at[run] == EndOfFile) {
        f.endMark = true;
        f.position++;
        if (count == 0) text = LineString(std::string_view("\x1A", 1));
      }
      return text;
    }
    if (count == max) return text;
  }
}

// Moves to the first byte of the next line, skipping what ReadText left of this one.
void FinishLine(LineFile& f) {
  f.endMark = false;
  if (AtEnd(f)) return;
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
  if (f.position > 0) code = platform::WriteAt(f.handle, blockStart, f.buffer.get(), f.position);
  if (code == 0) code = platform::WriteAt(f.handle, blockStart + f.position, data, n);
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

// A close whose outcome nobody asks for: opening a file that is still open.
void CloseQuietly(LineFile& f) {
  if (f.handle == -1) return;
  CloseLineFile(f);
  ioStatus = 0;
}

void Forget(LineFile& f) {
  f.handle = -1;
  f.openMode = 0;
  f.attributes.clear();
  f.buffer.reset();
}

bool TakeLength(LineFile& f, std::uint64_t& length) {
  std::uint64_t here = 0;
  std::uint64_t ignored = 0;
  int code = platform::Seek(f.handle, 0, platform::SeekFrom::Current, here);
  if (code == 0) code = platform::Seek(f.handle, 0, platform::SeekFrom::End, length);
  if (code == 0) {
    code = platform::Seek(f.handle, static_cast<std::int64_t>(here), platform::SeekFrom::Start,
                          ignored);
  }
  ioStatus = static_cast<std::uint32_t>(code);
  return code == 0;
}

// Names f and has the platform open it, closing f first where it is still open; false, with
// the platform's code in the status, where the platform refuses.
bool OpenNamed(LineFile& f, const LineString& name, int (*open)(const char*, platform::Handle&)) {
  ioStatus = 0;
  CloseQuietly(f);
  Name(f, name);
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

void OpenForInput(LineFile& f, const LineString& name) {
  if (!OpenNamed(f, name, platform::OpenExisting)) return;
  platform::ReadAttributes(f.handle, f.attributes);
  std::uint64_t length = 0;
  if (!TakeLength(f, length)) {
    platform::Close(f.handle);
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

void OpenForOutput(LineFile& f, const LineString& name) {
  if (!OpenNamed(f, name, platform::CreateOrReplace)) return;
  TakeBuffer(f);
  f.currentBlock = f.lastBlock = f.position = f.lastBlockLength = 0;
}

bool AtEnd(LineFile& f) {
  if (f.endMark) return true;
  ioStatus = 0;
  return Offset(f, f.currentBlock) + f.position == Length(f);
}

LineString ReadLine(LineFile& f) {
  LineString text = ReadText(f, LineString::MaxLength);
  if (ioStatus == 0) FinishLine(f);
  return text;
}

void WriteLine(LineFile& f, const LineString& text) {
  static const unsigned char lineEnd[2] = {CR, LF};
  ioStatus = 0;
  // Both in the buffer: one copy, exactly as the two stores would leave it.
  if (f.position + text.length + 2u < f.bufferSize) {
    unsigned char* at = f.buffer.get() + f.position;
    std::memcpy(at, text.text, text.length);
    std::memcpy(at + text.length, lineEnd, 2);
    f.position += text.length + 2u;
    f.lastBlockLength = f.position;
    f.modified = true;
    return;
  }
  if (text.length > 0 &&
      !Store(f, reinterpret_cast<const unsigned char*>(text.text), text.length)) {
    return;
  }
  Store(f, lineEnd, 2);
}

void CloseLineFile(LineFile& f) {
  ioStatus = 0;
  if (f.handle == -1) {
    ioStatus = 6;
    return;
  }
  if (f.modified) {
    f.modified = false;
    int code =
        platform::WriteAt(f.handle, Offset(f, f.currentBlock), f.buffer.get(), f.lastBlockLength);
    if (code != 0) {
      ioStatus = static_cast<std::uint32_t>(code);
      return;
    }
  }
  for (const platform::Attribute& attribute : f.attributes) {
    platform::WriteAttribute(f.handle, attribute);
  }
  int code = platform::Close(f.handle);
  if (code != 0) {
    ioStatus = static_cast<std::uint32_t>(code);
    return;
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
