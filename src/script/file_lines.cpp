#include "script/file_lines.h"

#include <algorithm>
#include <cstring>
#include <exception>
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

// Takes the raw lines of a file, one piece after another, into its lines and its facts.
class Splitter {
 public:
  explicit Splitter(LoadedFile& file) : file_(file), bytes_(file.lines.bytes) {
    // A 26 as the last byte is only the end-of-file mark: the raw text ends before it.
    rawEnd_ = bytes_.size() > 1 && bytes_.back() == EndOfFile ? bytes_.size() - 1 : bytes_.size();
  }

  void Run(std::size_t pieceSize) {
    // Room for every line at once: growing by steps would touch twice the memory.
    std::size_t breaks = static_cast<std::size_t>(std::count(bytes_.begin(), bytes_.end(), LF)) +
                         static_cast<std::size_t>(std::count(bytes_.begin(), bytes_.end(), CR));
    file_.lines.Reserve(breaks + 1);
    for (std::size_t from = 0; from < bytes_.size();) {
      std::size_t end = PieceEnd(bytes_, from, pieceSize);
      lines::SplitFile split = lines::SplitText(bytes_.substr(from, end - from));
      for (std::size_t i = 0; i < split.lines.size(); ++i) {
        Take(split.lines[i], from, !ended_ && i < split.delivered);
      }
      ended_ = ended_ || split.delivered < split.lines.size();
      from = end;
    }
  }

 private:
  void Take(const lines::Line& line, std::size_t offset, bool delivered) {
    std::uint64_t start = offset + line.start;
    std::uint64_t number = count_++;
    if (delivered) file_.lines.Add(start, line.keptLength);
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
  std::size_t rawEnd_;
  std::uint64_t count_ = 0;
  bool ended_ = false;  // a 26 has ended the data: every later line is hidden
};

void SplitInPlace(LoadedFile& file) {
  file = SplitFile(std::move(file.lines.bytes));
}

}  // namespace

bool SameLines(const FileLines& a, const FileLines& b) {
  if (a.Count() != b.Count()) return false;
  for (std::size_t i = 0; i < a.Count(); ++i) {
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
  const std::string& held = file.lines.bytes;
  file.facts.binary = std::memchr(held.data(), 0, std::min(held.size(), BinaryProbe)) != nullptr;
  Splitter(file).Run(pieceSize);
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
                     const TreeRoots* roots) {
  std::string& oldBytes = oldFile.lines.bytes;
  std::string& newBytes = newFile.lines.bytes;
  std::string oldReal, newReal;
  std::string* oldOpened = roots != nullptr ? &oldReal : nullptr;
  std::string* newOpened = roots != nullptr ? &newReal : nullptr;
  if (int code = platform::ReadWholeFile(session, oldPath.c_str(), oldBytes, oldOpened);
      code != 0) {
    return {code, &oldPath};
  }
  if (int code = platform::ReadWholeFile(session, newPath.c_str(), newBytes, newOpened);
      code != 0) {
    return {code, &newPath};
  }
  if (roots != nullptr) {
    bool oldOut = !WithinRoot(roots->oldRoot, oldReal);
    if (oldOut || !WithinRoot(roots->newRoot, newReal)) {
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
    std::thread splitting([&] {
      try {
        SplitInPlace(oldFile);
      } catch (...) {
        oldFault = std::current_exception();
      }
    });
    try {
      SplitInPlace(newFile);
    } catch (...) {
      newFault = std::current_exception();
    }
    splitting.join();
    if (oldFault || newFault) std::rethrow_exception(oldFault ? oldFault : newFault);
  } else {
    SplitInPlace(oldFile);
    SplitInPlace(newFile);
  }
  return {};
}
