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
// Files from this size are read beside each other: the reading, not the opening, takes time.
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

struct OpenedFile {
  platform::Session* session = nullptr;
  platform::Handle handle = -1;
  std::uint64_t length = 0;
};

int Open(platform::Session& session, const std::string& path, OpenedFile& file) {
  file.session = &session;
  if (int code = platform::OpenExisting(session, path.c_str(), file.handle); code != 0) {
    return code;
  }
  int code = platform::Seek(session, file.handle, 0, platform::SeekFrom::End, file.length);
  if (code != 0) platform::Close(session, file.handle);
  return code;
}

int Close(OpenedFile& file) {
  return platform::Close(*file.session, file.handle);
}

// Only reads through the handle, so that it may run beside other work; opening and closing
// keep the platform's books of open files and stay on the caller's thread.
int ReadWhole(const OpenedFile& file, std::string& bytes) {
  bytes.resize(file.length);
  std::size_t count = 0;
  int code = 0;
  if (file.length > 0)
    code = platform::ReadAt(*file.session, file.handle, 0, bytes.data(), file.length, count);
  if (code == 0 && count != file.length) bytes.resize(count);
  return code;
}

int ReadAndSplit(const OpenedFile& file, LoadedFile& loaded) {
  std::string bytes;
  int code = ReadWhole(file, bytes);
  if (code == 0) loaded = SplitFile(std::move(bytes));
  return code;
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
  OpenedFile file;
  if (int code = Open(session, path, file); code != 0) return code;
  int code = ReadWhole(file, bytes);
  int closed = Close(file);
  return code != 0 ? code : closed;
}

int LoadFile(platform::Session& session, const std::string& path, LoadedFile& file) {
  std::string bytes;
  if (int code = ReadAllBytes(session, path, bytes); code != 0) return code;
  file = SplitFile(std::move(bytes));
  return 0;
}

LoadOutcome LoadPair(platform::Session& session, const std::string& oldPath,
                     const std::string& newPath, LoadedFile& oldFile, LoadedFile& newFile) {
  OpenedFile first, second;
  if (int code = Open(session, oldPath, first); code != 0) return {code, &oldPath};
  if (int code = Open(session, newPath, second); code != 0) {
    Close(first);
    return {code, &newPath};
  }
  int oldCode = 0, newCode = 0;
  if (first.length >= ThreadFrom && second.length >= ThreadFrom) {
    // A fault of either reading (memory running out) goes on from here, after the join: out
    // of a thread of its own it would end the process.
    std::exception_ptr oldFault, newFault;
    std::thread reading([&] {
      try {
        oldCode = ReadAndSplit(first, oldFile);
      } catch (...) {
        oldFault = std::current_exception();
      }
    });
    try {
      newCode = ReadAndSplit(second, newFile);
    } catch (...) {
      newFault = std::current_exception();
    }
    reading.join();
    if (oldFault || newFault) {
      (void)Close(first);
      (void)Close(second);
      std::rethrow_exception(oldFault ? oldFault : newFault);
    }
  } else {
    oldCode = ReadAndSplit(first, oldFile);
    if (oldCode == 0) newCode = ReadAndSplit(second, newFile);
  }
  int oldClosed = Close(first);
  int newClosed = Close(second);
  if (oldCode != 0 || oldClosed != 0) return {oldCode != 0 ? oldCode : oldClosed, &oldPath};
  if (newCode != 0 || newClosed != 0) return {newCode != 0 ? newCode : newClosed, &newPath};
  return {};
}
