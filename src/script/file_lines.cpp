#include "script/file_lines.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

#include "linefile/line_rules.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t BinaryProbe = 8192;
constexpr char CR = static_cast<char>(lines::CR);
constexpr char LF = static_cast<char>(lines::LF);
constexpr char EndOfFile = static_cast<char>(lines::EndOfFile);
// Files from this size are split beside each other.
constexpr std::uint64_t ThreadFrom = 8 << 20;

bool HoldsEndOfFileByte(std::string_view text) {
  return text.find(EndOfFile) != std::string_view::npos;
}

// Whether the reader, having read up to lf (an LF) and its line, stands at the start of a
// line with nothing of the rules pending: the line holds no 26 (a 26 left in it would end the
// data) and the next byte is no 26 (which would end it too). From there on the bytes split
// as a file of their own.
bool CleanCut(std::string_view bytes, std::size_t lf) {
  if (lf + 1 < bytes.size() && bytes[lf + 1] == EndOfFile) return false;
  std::size_t end = lf > 0 && bytes[lf - 1] == CR ? lf - 1 : lf;
  const char breaks[] = {CR, LF};
  std::size_t start =
      end == 0 ? std::string_view::npos : bytes.find_last_of(std::string_view(breaks, 2), end - 1);
  start = start == std::string_view::npos ? 0 : start + 1;
  return !HoldsEndOfFileByte(bytes.substr(start, end - start));
}

// The end of the piece that starts at from: about size bytes on, at a clean cut. Pieces keep
// the split's record of each line small.
std::size_t PieceEnd(std::string_view bytes, std::size_t from, std::size_t size) {
  for (std::size_t at = from + size; at < bytes.size(); ++at) {
    at = bytes.find(LF, at);
    if (at == std::string_view::npos) break;
    if (CleanCut(bytes, at)) return at + 1;
  }
  return bytes.size();
}

// Takes the raw lines of a file, or of a part of it that splits as a file of its own, one
// piece after another, into its lines and its facts.
class Splitter {
 public:
  // The part [from, to) of the file's bytes, its first line numbered firstLine.
  Splitter(LoadedFile& file, std::size_t from, std::size_t to, std::uint64_t firstLine = 0)
      : file_(file),
        bytes_(std::string_view(file.lines.bytes).substr(from, to - from)),
        offset_(from),
        count_(firstLine) {
    // A 26 as the last byte is only the end-of-file mark: the raw text ends before it.
    rawEnd_ = bytes_.size() > 1 && bytes_.back() == EndOfFile ? bytes_.size() - 1 : bytes_.size();
  }

  // The CRs and LFs in the part, at least its line ends, for the room that its lines take.
  // Counted in 16 bits a stretch at a time, which the compiler makes wide.
  std::size_t Breaks() const {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes_.data());
    std::size_t total = 0;
    for (std::size_t at = 0; at < bytes_.size();) {
      const std::size_t n = std::min<std::size_t>(bytes_.size() - at, UINT16_MAX);
      std::uint16_t count = 0;
      for (std::size_t i = 0; i < n; ++i) {
        count = static_cast<std::uint16_t>(
            count + ((data[at + i] == lines::LF) | (data[at + i] == lines::CR)));
      }
      total += count;
      at += n;
    }
    return total;
  }

  void Run(std::size_t pieceSize) {
    for (std::size_t from = 0; from < bytes_.size();) {
      std::size_t end = PieceEnd(bytes_, from, pieceSize);
      if (!ended_ && TakePlain(from, end)) {
        from = end;
        continue;
      }
      lines::SplitFile split = lines::SplitText(bytes_.substr(from, end - from));
      for (std::size_t i = 0; i < split.lines.size(); ++i) {
        Take(split.lines[i], from, !ended_ && i < split.delivered);
      }
      ended_ = ended_ || split.delivered < split.lines.size();
      from = end;
    }
  }

 private:
  // The lines of the piece [from, end) where all are plain: each ends with LF or CR LF, or
  // with the bytes, and holds fewer than 255 bytes and no 26, so that it is delivered as its
  // raw text, trailing blanks removed, and has no raw fact. False, with nothing added, at the
  // first line that is not plain.
  bool TakePlain(std::size_t from, std::size_t end) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes_.data());
    const std::size_t before = file_.lines.Count();
    std::uint64_t taken = 0;
    for (std::size_t at = from; at < end; ++taken) {
      std::size_t length = lines::FindBreak(data + at, std::min(end - at, lines::MaxText));
      std::size_t next = at + length;
      bool plain = length < lines::MaxText;
      if (plain && next < end) {
        if (data[next] == LF) {
          next += 1;
        } else if (data[next] == CR && next + 1 < end && data[next + 1] == LF) {
          next += 2;
        } else {
          plain = false;  // a lone CR or a 26
        }
      }
      if (!plain) {
        file_.lines.Truncate(before);
        return false;
      }
      file_.lines.Add(offset_ + at, lines::KeptLength(data + at, length));
      at = next;
    }
    count_ += taken;
    return true;
  }

  void Take(const lines::Line& line, std::size_t offset, bool delivered) {
    std::uint64_t start = offset + line.start;
    std::uint64_t number = count_++;
    if (delivered) file_.lines.Add(offset_ + start, line.keptLength);
    if (start >= rawEnd_) return;  // only the end-of-file mark
    std::string_view raw = bytes_.substr(start, line.rawKeptLength);
    if (start + line.rawLength > rawEnd_) {
      raw = bytes_.substr(start, rawEnd_ - start);
      raw = raw.substr(
          0, lines::KeptLength(reinterpret_cast<const unsigned char*>(raw.data()), raw.size()));
    }
    RawFacts& facts = file_.facts;
    if (!delivered) {
      if (facts.hiddenFrom < 0) facts.hiddenFrom = static_cast<std::int64_t>(number);
      facts.hiddenHash = HashBytes(raw, facts.hiddenHash + 1);
    } else if (raw.size() != line.keptLength) {
      // The delivered text is the raw text's first bytes: they differ only in length.
      facts.flaws.push_back({number, raw.size(), HoldsEndOfFileByte(raw), HashBytes(raw)});
    }
  }

  LoadedFile& file_;
  std::string_view bytes_;
  std::size_t offset_;  // of the part in the file
  std::size_t rawEnd_;
  std::uint64_t count_;
  bool ended_ = false;  // a 26 has ended the data: every later line is hidden
};

// Clears file of everything but its bytes, about to be split again, and notes whether they
// are binary; gives the bytes.
const std::string& StartSplit(LoadedFile& file) {
  LoadedFile fresh;
  fresh.lines.bytes = std::move(file.lines.bytes);
  file = std::move(fresh);
  const std::string& held = file.lines.bytes;
  file.facts.binary = std::memchr(held.data(), 0, std::min(held.size(), BinaryProbe)) != nullptr;
  return held;
}

void SplitWhole(LoadedFile& file, std::size_t pieceSize) {
  const std::string& held = StartSplit(file);
  Splitter splitter(file, 0, held.size());
  // Room for every line at once: growing by steps would touch twice the memory.
  file.lines.Reserve(splitter.Breaks() + 1);
  splitter.Run(pieceSize);
}

void SplitInPlace(LoadedFile& file) {
  file = SplitFile(std::move(file.lines.bytes));
}

// The bytes that two files share at their start and at their end, each part made of whole
// lines that split alike in both: the start ends after an LF, the end starts after one, and
// neither file holds a 26 (whose line may end the data for everything after it). The two
// parts never overlap in either file.
struct SharedBytes {
  std::size_t start = 0, end = 0;
};

// Compared a stretch at a time with memcmp, which compares wide, then byte by byte in the
// stretch that differs.
constexpr std::size_t CompareStretch = 256;

// How many bytes a and b have the same from their start, at most n.
std::size_t SameFromStart(const char* a, const char* b, std::size_t n) {
  std::size_t at = 0;
  while (at + CompareStretch <= n && std::memcmp(a + at, b + at, CompareStretch) == 0)
    at += CompareStretch;
  while (at < n && a[at] == b[at]) ++at;
  return at;
}

// How many bytes a and b have the same back from their ends (a + n, b + n), at most n.
std::size_t SameBackFromEnd(const char* aEnd, const char* bEnd, std::size_t n) {
  std::size_t back = 0;
  while (back + CompareStretch <= n &&
         std::memcmp(aEnd - back - CompareStretch, bEnd - back - CompareStretch, CompareStretch) ==
             0)
    back += CompareStretch;
  while (back < n && aEnd[-1 - static_cast<std::ptrdiff_t>(back)] ==
                         bEnd[-1 - static_cast<std::ptrdiff_t>(back)])
    ++back;
  return back;
}

SharedBytes FindSharedBytes(std::string_view a, std::string_view b) {
  if (a.find(EndOfFile) != std::string_view::npos || b.find(EndOfFile) != std::string_view::npos)
    return {};
  std::size_t shortest = std::min(a.size(), b.size());
  std::size_t start = SameFromStart(a.data(), b.data(), shortest);
  std::size_t end = SameBackFromEnd(a.data() + a.size(), b.data() + b.size(), shortest - start);
  std::size_t lastLF = start == 0 ? std::string_view::npos : a.rfind(LF, start - 1);
  start = lastLF == std::string_view::npos ? 0 : lastLF + 1;
  // The LF that starts the shared end stays with the lines before it.
  std::size_t firstLF = end == 0 ? std::string_view::npos : a.find(LF, a.size() - end);
  end = firstLF == std::string_view::npos ? 0 : a.size() - firstLF - 1;
  return {start, end};
}

// Splits new's bytes between the shared parts, and takes the shared lines and their raw facts
// over from old, which is split whole.
CommonEnds SplitSharing(LoadedFile& oldFile, LoadedFile& newFile, SharedBytes shared,
                        std::size_t pieceSize) {
  SplitWhole(oldFile, pieceSize);
  const std::string& held = StartSplit(newFile);
  const FileLines& oldLines = oldFile.lines;
  FileLines& newLines = newFile.lines;
  const std::size_t oldCount = oldLines.Count();
  CommonEnds common;
  common.prefix = oldLines.FirstLineFrom(shared.start);
  common.suffix = oldCount - oldLines.FirstLineFrom(oldLines.bytes.size() - shared.end);

  Splitter middle(newFile, shared.start, held.size() - shared.end, common.prefix);
  newLines.Reserve(common.prefix + middle.Breaks() + common.suffix + 1);
  newLines.AddShifted(oldLines, 0, common.prefix, 0);
  const std::vector<RawFlaw>& oldFlaws = oldFile.facts.flaws;
  std::vector<RawFlaw>& newFlaws = newFile.facts.flaws;
  auto flaw = oldFlaws.begin();
  for (; flaw != oldFlaws.end() && flaw->line < common.prefix; ++flaw) newFlaws.push_back(*flaw);
  middle.Run(pieceSize);

  const std::size_t suffixFrom = oldCount - common.suffix;
  const std::int64_t byteShift =
      static_cast<std::int64_t>(held.size()) - static_cast<std::int64_t>(oldLines.bytes.size());
  const std::int64_t lineShift =
      static_cast<std::int64_t>(newLines.Count()) - static_cast<std::int64_t>(suffixFrom);
  newLines.AddShifted(oldLines, suffixFrom, oldCount, byteShift);
  for (; flaw != oldFlaws.end(); ++flaw) {
    if (flaw->line < suffixFrom) continue;
    RawFlaw shifted = *flaw;
    shifted.line = static_cast<std::uint64_t>(static_cast<std::int64_t>(flaw->line) + lineShift);
    newFlaws.push_back(shifted);
  }
  return common;
}

}  // namespace

std::size_t FileLines::FirstLineFrom(std::uint64_t offset) const {
  std::size_t low = 0, high = Count();
  while (low < high) {
    std::size_t mid = low + (high - low) / 2;
    if (Start(mid) < offset) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

std::size_t FileLines::LastEqual(std::size_t from, std::size_t end, std::string_view text) const {
  // The lengths, a byte each, rule out almost every line before any text is compared.
  const std::uint8_t length = static_cast<std::uint8_t>(text.size());
  if (text.size() != length) return NoLine;
  for (std::size_t i = end; i-- > from;) {
    if (lengths_[i] == length && Line(i) == text) return i;
  }
  return NoLine;
}

bool SameLines(const FileLines& a, const FileLines& b, CommonEnds common) {
  if (a.Count() != b.Count()) return false;
  for (std::size_t i = common.prefix; i + common.suffix < a.Count(); ++i) {
    if (a.Line(i) != b.Line(i)) return false;
  }
  return true;
}

std::uint64_t HashBytes(std::string_view bytes, std::uint64_t seed) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (seed * 0xff51afd7ed558ccdull) ^ bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    h = (h ^ word) * 0xbf58476d1ce4e5b9ull;
    h ^= h >> 31;
  }
  std::uint64_t word = 0;
  std::memcpy(&word, bytes.data() + i, bytes.size() - i);
  h = (h ^ word) * 0x94d049bb133111ebull;
  return h ^ (h >> 29);
}

LoadedFile SplitFile(std::string bytes, std::size_t pieceSize) {
  LoadedFile file;
  file.lines.bytes = std::move(bytes);
  SplitWhole(file, pieceSize);
  return file;
}

int ReadAllBytes(platform::Session& session, const std::string& path, std::string& bytes) {
  platform::Handle handle = -1;
  if (int code = platform::OpenExisting(session, path.c_str(), handle); code != 0) return code;
  std::uint64_t length = 0;
  int code = platform::Seek(session, handle, 0, platform::SeekFrom::End, length);
  std::size_t count = 0;
  if (code == 0) bytes.resize(length);
  if (code == 0 && length > 0)
    code = platform::ReadAt(session, handle, 0, bytes.data(), length, count);
  if (code == 0) bytes.resize(count);
  int closed = platform::Close(session, handle);
  return code != 0 ? code : closed;
}

int LoadFile(platform::Session& session, const std::string& path, LoadedFile& file) {
  std::string bytes;
  if (int code = ReadAllBytes(session, path, bytes); code != 0) return code;
  file = SplitFile(std::move(bytes));
  return 0;
}

bool WithinRoot(const std::string& root, const std::string& real) {
  if (real.size() == root.size()) return real == root;
  return real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
         (platform::IsSeparator(root.back()) || platform::IsSeparator(real[root.size()]));
}

LoadOutcome LoadPair(platform::Session& session, const std::string& oldPath,
                     const std::string& newPath, LoadedFile& oldFile, LoadedFile& newFile,
                     const TreeRoots* roots, const WalkedIds& walked) {
  std::string& oldBytes = oldFile.lines.bytes;
  std::string& newBytes = newFile.lines.bytes;
  std::string oldReal, newReal;
  std::string* oldOpened = roots != nullptr ? &oldReal : nullptr;
  std::string* newOpened = roots != nullptr ? &newReal : nullptr;
  auto id = [](const std::optional<platform::FileId>& known) { return known ? &*known : nullptr; };
  if (int code =
          platform::ReadWholeFile(session, oldPath.c_str(), oldBytes, oldOpened, id(walked.oldId));
      code != 0) {
    return {code, &oldPath};
  }
  if (int code =
          platform::ReadWholeFile(session, newPath.c_str(), newBytes, newOpened, id(walked.newId));
      code != 0) {
    return {code, &newPath};
  }
  if (roots != nullptr) {
    // An empty real path: the file opened is the one walked.
    bool oldOut = !oldReal.empty() && !WithinRoot(roots->oldRoot, oldReal);
    if (oldOut || (!newReal.empty() && !WithinRoot(roots->newRoot, newReal))) {
      std::string().swap(oldBytes);
      std::string().swap(newBytes);
      return {.path = oldOut ? &oldPath : &newPath, .outOfTree = true};
    }
  }
  if (oldBytes == newBytes) return {.identical = true};
  if (oldBytes.size() >= ThreadFrom && newBytes.size() >= ThreadFrom) {
    // A fault of either splitting (memory running out) goes on from here, after the join: out
    // of a thread of its own it would end the process.
    std::exception_ptr oldFault, newFault;
    auto splitOld = [&] {
      try {
        SplitInPlace(oldFile);
      } catch (...) {
        oldFault = std::current_exception();
      }
    };
    std::thread splitting;
    try {
      splitting = std::thread(splitOld);
    } catch (const std::system_error&) {
      splitOld();  // no room for the thread's stack: one after the other
    }
    try {
      SplitInPlace(newFile);
    } catch (...) {
      newFault = std::current_exception();
    }
    if (splitting.joinable()) splitting.join();
    if (oldFault || newFault) std::rethrow_exception(oldFault ? oldFault : newFault);
  } else if (SharedBytes shared = FindSharedBytes(oldBytes, newBytes);
             shared.start > 0 || shared.end > 0) {
    return {.common = SplitSharing(oldFile, newFile, shared, SplitPieceSize)};
  } else {
    SplitInPlace(oldFile);
    SplitInPlace(newFile);
  }
  return {};
}
