// A text file as zandrel reads it, and what its raw bytes hold that this reading hides.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// The lines that zandrel's reader delivers (line ends of every kind, byte 26, the 255-byte
// cut), each with its trailing blanks removed, as the patch engine compares and copies them.
struct FileLines {
  std::string text;                         // every line's bytes, one after another
  std::vector<std::uint64_t> starts = {0};  // line i is text[starts[i], starts[i + 1])

  std::size_t Count() const { return starts.size() - 1; }
  std::string_view Line(std::size_t i) const {
    return std::string_view(text).substr(starts[i], starts[i + 1] - starts[i]);
  }
};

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
  std::uint64_t length = 0;
};

// Reads path through zandrel's line files; 0 or the I/O status of the failure.
int ReadFileLines(platform::Session& session, const std::string& path, FileLines& lines);

// Reads the raw bytes of path and compares them with lines, which is what zandrel reads of
// it; 0 or the system's error code. A single 26 as the last byte is the usual end-of-file
// mark and hides nothing.
int ScanRawBytes(platform::Session& session, const std::string& path, const FileLines& lines,
                 RawFacts& facts);

// The same in three steps, so that the scan can run beside other work: the scan only reads
// through the handle, while opening and closing keep the platform's books of open files.
struct RawFile {
  platform::Session* session = nullptr;
  platform::Handle handle = -1;
  std::uint64_t length = 0;
};
int OpenRawFile(platform::Session& session, const std::string& path, RawFile& file);
int ScanRawFile(const RawFile& file, const FileLines& lines, RawFacts& facts);
int CloseRawFile(RawFile& file);

// Whether files a and b hold the same bytes; 0 or the error code.
int SameBytes(platform::Session& session, const std::string& a, const std::string& b, bool& same);

std::uint64_t HashBytes(std::string_view bytes, std::uint64_t seed = 0);
