// A text file as zandrel reads it, and what its raw bytes hold that this reading hides: both
// taken from one buffer that holds the whole file, read once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// The lines that zandrel's reader delivers (line ends of every kind, byte 26, the 255-byte
// cut), each with its trailing blanks removed, as the patch engine compares and copies them.
// The lines are views into bytes, which the object owns: a start and a length each.
struct FileLines {
  std::string bytes;

  std::size_t Count() const { return lengths_.size(); }
  std::string_view Line(std::size_t i) const {
    return std::string_view(bytes).substr(Start(i), lengths_[i]);
  }
  std::size_t Length(std::size_t i) const { return lengths_[i]; }
  // Lines are added in order, once bytes holds what they point into.
  void Reserve(std::size_t lines) {
    if (Narrow()) {
      narrowStarts_.reserve(lines);
    } else {
      wideStarts_.reserve(lines);
    }
    lengths_.reserve(lines);
  }
  void Add(std::uint64_t start, std::size_t length) {
    if (Narrow()) {
      narrowStarts_.push_back(static_cast<std::uint32_t>(start));
    } else {
      wideStarts_.push_back(start);
    }
    lengths_.push_back(static_cast<std::uint8_t>(length));
  }
  // Adds lines [first, last) of other, whose bytes stand shift bytes further on in bytes.
  void AddShifted(const FileLines& other, std::size_t first, std::size_t last, std::int64_t shift) {
    for (std::size_t i = first; i < last; ++i) {
      Add(static_cast<std::uint64_t>(static_cast<std::int64_t>(other.Start(i)) + shift),
          other.lengths_[i]);
    }
  }
  // Drops the lines from count on.
  void Truncate(std::size_t count) {
    if (Narrow()) {
      narrowStarts_.resize(count);
    } else {
      wideStarts_.resize(count);
    }
    lengths_.resize(count);
  }
  std::uint64_t Start(std::size_t i) const {
    return wideStarts_.empty() ? narrowStarts_[i] : wideStarts_[i];
  }
  // The first line that starts at or after offset; Count() where none does.
  std::size_t FirstLineFrom(std::uint64_t offset) const;
  // The last of lines [from, end) that reads text; NoLine where none does.
  static constexpr std::size_t NoLine = SIZE_MAX;
  std::size_t LastEqual(std::size_t from, std::size_t end, std::string_view text) const;

 private:
  // Where every offset fits in 32 bits, the starts take half the room.
  bool Narrow() const { return bytes.size() <= UINT32_MAX; }

  std::vector<std::uint32_t> narrowStarts_;
  std::vector<std::uint64_t> wideStarts_;
  std::vector<std::uint8_t> lengths_;  // a delivered line holds at most 255 bytes
};

// Lines that two files share at both ends, their bytes the same: the first `prefix` lines of
// each, and the last `suffix`.
struct CommonEnds {
  std::uint64_t prefix = 0, suffix = 0;
};

// Whether a and b hold the same lines; the common ends, where known, are not compared again.
bool SameLines(const FileLines& a, const FileLines& b, CommonEnds common = {});

// A line whose raw text, trailing blanks removed, is not what zandrel reads: longer than 255
// bytes, or cut by a byte 26.
struct RawFlaw {
  std::uint64_t line;    // from 0, the same numbering as FileLines
  std::uint64_t length;  // of the raw text
  bool endOfFileByte;    // holds a 26
  std::uint64_t hash;    // of the raw text, to tell two flawed lines apart
};

struct RawFacts {
  bool binary = false;  // a NUL byte in the first 8 KiB
  std::vector<RawFlaw> flaws;
  // A 26 at the start of a line ends the file for zandrel while raw lines follow: the first
  // line that zandrel never sees, from 0; -1 where there is none.
  std::int64_t hiddenFrom = -1;
  std::uint64_t hiddenHash = 0;
};

// A whole file: its lines (which own its bytes) and its raw facts.
struct LoadedFile {
  FileLines lines;
  RawFacts facts;
};

// Splits a file's bytes, which it takes over, pieceSize bytes or a little more at a time (a
// test makes them small to cut everywhere). A single 26 as the last byte is the usual
// end-of-file mark and hides nothing.
inline constexpr std::size_t SplitPieceSize = 1 << 13;
LoadedFile SplitFile(std::string bytes, std::size_t pieceSize = SplitPieceSize);

// Reads path whole through session and splits it; 0 or the system's error code.
int LoadFile(platform::Session& session, const std::string& path, LoadedFile& file);

// Whether real, an absolute path with no link in it, is realRoot or lies below it.
bool WithinRoot(const std::string& realRoot, const std::string& real);

// The two trees' roots with their links resolved. A link checked by the walk may be swapped
// before the file is read, so the file that was opened is checked again.
struct TreeRoots {
  std::string oldRoot, newRoot;
};

// The identities of a pair's files as the walks found them, where known: a file opened with
// its walked identity is the one walked, in its tree, and needs no check of its path.
struct WalkedIds {
  std::optional<platform::FileId> oldId, newId;
};

// Reads two files, each once and whole, and splits them (beside each other where both are
// big) unless their bytes are the same: identical files need no line work. The bytes that
// both share at their start and end are split once, in the old file, and the new file takes
// those lines and their raw facts over. Where roots are
// given, a file opened outside its tree is refused and its bytes dropped unread.
struct LoadOutcome {
  int code = 0;                       // 0, or the system's error code
  const std::string* path = nullptr;  // the file that could not be read, or lies outside
  bool identical = false;             // the same bytes: both hold them in bytes, unsplit
  bool outOfTree = false;             // path was opened outside its tree
  CommonEnds common = {};             // the lines that new took over from old unsplit
};
LoadOutcome LoadPair(platform::Session& session, const std::string& oldPath,
                     const std::string& newPath, LoadedFile& oldFile, LoadedFile& newFile,
                     const TreeRoots* roots = nullptr, const WalkedIds& walked = {});

// The whole of a file's bytes; 0 or the error code.
int ReadAllBytes(platform::Session& session, const std::string& path, std::string& bytes);

std::uint64_t HashBytes(std::string_view bytes, std::uint64_t seed = 0);
