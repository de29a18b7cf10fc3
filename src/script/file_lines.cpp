#include "script/file_lines.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "linefile/line_file.h"
#include "platform/platform.h"

namespace {

constexpr char EndOfFileByte = 26;
constexpr std::size_t ChunkSize = 1 << 16;
constexpr std::size_t BinaryProbe = 8192;

// The first CR or LF in data[0, n), or n: eight bytes at a time.
std::size_t NextBreak(const char* data, std::size_t n) {
  constexpr std::uint64_t Ones = 0x0101010101010101ull;
  constexpr std::uint64_t Highs = 0x8080808080808080ull;
  std::size_t at = 0;
  for (; at + 8 <= n; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + at, 8);
    std::uint64_t lf = word ^ (Ones * '\n');
    std::uint64_t cr = word ^ (Ones * '\r');
    // A byte that is zero in lf or cr sets its high bit here; the lowest one set is exact.
    std::uint64_t hits = (((lf - Ones) & ~lf) | ((cr - Ones) & ~cr)) & Highs;
    if (hits != 0) return at + static_cast<std::size_t>(std::countr_zero(hits)) / 8;
  }
  for (; at < n; ++at) {
    if (data[at] == '\r' || data[at] == '\n') return at;
  }
  return n;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Splits raw bytes into lines at CR LF, a lone CR or a lone LF, as zandrel's reader does, and
// compares each with the line that zandrel reads there.
class RawLineComparer {
 public:
  RawLineComparer(const FileLines& lines, RawFacts& facts) : lines_(lines), facts_(facts) {}

  void Feed(const char* data, std::size_t n) {
    std::size_t at = 0;
    while (at < n) {
      if (afterCR_) {
        afterCR_ = false;
        if (data[at] == '\n') {
          at++;
          continue;
        }
      }
      std::size_t end = at + NextBreak(data + at, n - at);
      if (end == n) {
        current_.append(data + at, n - at);  // the line goes on in the next chunk
        return;
      }
      if (current_.empty()) {
        EndLine(std::string_view(data + at, end - at));
      } else {
        current_.append(data + at, end - at);
        EndLine(current_);
        current_.clear();
      }
      afterCR_ = data[end] == '\r';
      at = end + 1;
    }
  }
  void Finish() {
    if (!current_.empty()) EndLine(current_);
  }

 private:
  void EndLine(std::string_view line) {
    std::string_view raw = Trimmed(line);
    if (line_ >= lines_.Count()) {
      if (facts_.hiddenFrom < 0) facts_.hiddenFrom = static_cast<std::int64_t>(line_);
      facts_.hiddenHash = HashBytes(raw, facts_.hiddenHash + 1);
    } else if (raw != lines_.Line(line_)) {
      facts_.flaws.push_back(
          {line_, raw.size(), raw.find(EndOfFileByte) != raw.npos, HashBytes(raw)});
    }
    line_++;
  }

  const FileLines& lines_;
  RawFacts& facts_;
  std::string current_;  // a line that a chunk's end cut, so far
  std::uint64_t line_ = 0;
  bool afterCR_ = false;
};

}  // namespace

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

// The length of the file, to take room for its lines at once; 0 where it cannot be had.
std::uint64_t LengthOf(platform::Session& session, const std::string& path) {
  platform::Handle handle;
  if (platform::OpenExisting(session, path.c_str(), handle) != 0) return 0;
  std::uint64_t length = 0;
  if (platform::Seek(session, handle, 0, platform::SeekFrom::End, length) != 0) length = 0;
  platform::Close(session, handle);
  return length;
}

int ReadFileLines(platform::Session& session, const std::string& path, FileLines& lines) {
  lines = FileLines{};
  lines.text.reserve(LengthOf(session, path));
  LineFile file;
  OpenForInput(session, file, LineString(path));
  if (int status = TakeIoStatus(); status != 0) return status;
  while (!AtEnd(file)) {
    LineString line = ReadLine(file);
    if (int status = TakeIoStatus(); status != 0) {
      CloseLineFile(file);
      TakeIoStatus();
      return status;
    }
    RemoveTrailingBlanks(line);
    lines.text.append(line.text, line.length);
    lines.starts.push_back(lines.text.size());
  }
  CloseLineFile(file);
  return TakeIoStatus();
}

int SameBytes(platform::Session& session, const std::string& a, const std::string& b, bool& same) {
  same = false;
  platform::Handle first, second;
  if (int code = platform::OpenExisting(session, a.c_str(), first); code != 0) return code;
  if (int code = platform::OpenExisting(session, b.c_str(), second); code != 0) {
    platform::Close(session, first);
    return code;
  }
  std::uint64_t lengthA = 0, lengthB = 0;
  int code = platform::Seek(session, first, 0, platform::SeekFrom::End, lengthA);
  if (code == 0) code = platform::Seek(session, second, 0, platform::SeekFrom::End, lengthB);
  if (code == 0 && lengthA == lengthB) {
    std::unique_ptr<char[]> chunkA(new char[ChunkSize]), chunkB(new char[ChunkSize]);
    same = true;
    for (std::uint64_t offset = 0; same && code == 0 && offset < lengthA;) {
      std::size_t countA = 0, countB = 0;
      code = platform::ReadAt(session, first, offset, chunkA.get(), ChunkSize, countA);
      if (code == 0)
        code = platform::ReadAt(session, second, offset, chunkB.get(), ChunkSize, countB);
      if (code != 0 || countA == 0) break;
      same = countA == countB && std::memcmp(chunkA.get(), chunkB.get(), countA) == 0;
      offset += countA;
    }
  }
  platform::Close(session, first);
  platform::Close(session, second);
  return code;
}

int OpenRawFile(platform::Session& session, const std::string& path, RawFile& file) {
  file.session = &session;
  if (int code = platform::OpenExisting(session, path.c_str(), file.handle); code != 0) return code;
  int code = platform::Seek(*file.session, file.handle, 0, platform::SeekFrom::End, file.length);
  if (code != 0) CloseRawFile(file);
  return code;
}

int CloseRawFile(RawFile& file) {
  int code = platform::Close(*file.session, file.handle);
  file.handle = -1;
  return code;
}

int ScanRawFile(const RawFile& file, const FileLines& lines, RawFacts& facts) {
  facts = RawFacts{};
  std::unique_ptr<char[]> chunk(new char[ChunkSize]);
  RawLineComparer comparer(lines, facts);
  std::uint64_t offset = 0;
  int code = 0;
  while (offset < file.length) {
    std::size_t count = 0;
    code = platform::ReadAt(*file.session, file.handle, offset, chunk.get(), ChunkSize, count);
    if (code != 0 || count == 0) break;
    if (offset < BinaryProbe &&
        std::memchr(chunk.get(), 0, std::min<std::uint64_t>(count, BinaryProbe - offset))) {
      facts.binary = true;
    }
    offset += count;
    std::size_t feed = count;
    if (offset == file.length && chunk[count - 1] == EndOfFileByte && file.length > 1) feed--;
    comparer.Feed(chunk.get(), feed);
  }
  comparer.Finish();
  facts.length = offset;
  return code;
}

int ScanRawBytes(platform::Session& session, const std::string& path, const FileLines& lines,
                 RawFacts& facts) {
  RawFile file;
  if (int code = OpenRawFile(session, path, file); code != 0) return code;
  int code = ScanRawFile(file, lines, facts);
  int closed = CloseRawFile(file);
  return code != 0 ? code : closed;
}
