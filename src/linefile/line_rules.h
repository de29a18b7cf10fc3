// The line rules: how bytes split into lines, written once and kept apart from any file.
//
// A line's text ends at CR, LF or byte 26 and holds at most 255 bytes; a 26 that ends a
// text is consumed, and a 26 where the text would be empty is the text itself. After the
// text, the rest of the line is skipped up to one line end: CR LF, a lone CR or a lone LF. A
// 26 met while skipping ends the data.
//
// Everything here is pure: it reads only its arguments. The scans work on any piece of the
// bytes, so that a reader holding one block at a time carries the little state a line end
// split by the block's end needs; SplitText applies them to a whole file in one buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace lines {

inline constexpr unsigned char CR = 13;
inline constexpr unsigned char LF = 10;
inline constexpr unsigned char EndOfFile = 26;
inline constexpr std::size_t MaxText = 255;

// How the scan of a line's text stopped.
enum class TextStop {
  Break,  // at a CR or LF, which stays unread
  Cut,    // at a 26, to be consumed; it ends the text
  Full,   // the room is used up; the rest of the line stays unread
  More,   // the bytes are used up: the text goes on in the next piece
};

struct TextScan {
  std::size_t length;  // bytes of text taken from the piece
  TextStop stop;
};

// The text of a line from data[0, n), taking at most room (> 0) bytes.
TextScan ScanText(const unsigned char* data, std::size_t n, std::size_t room);
// ScanText that also copies the text taken to `to`, which must have room bytes; bytes of `to`
// after the text may be overwritten too.
TextScan CopyText(const unsigned char* data, std::size_t n, std::size_t room, unsigned char* to);

// How far the skip to the next line has come: what a piece that ended mid line end leaves.
struct LineEndState {
  bool seenCR = false;
  bool seenLF = false;
};

enum class EndStop {
  NextLine,   // at the first byte of the next line
  EndOfData,  // at a 26, which stays unread: no further line
  More,       // the bytes are used up: the skip goes on in the next piece
};

struct EndScan {
  std::size_t consumed;
  EndStop stop;
};

// Skips what is left of a line and its line end in data[0, n).
EndScan ScanLineEnd(const unsigned char* data, std::size_t n, LineEndState& state);

// The index of the first CR, LF or 26 in data[0, n), or n.
std::size_t FindBreak(const unsigned char* data, std::size_t n);

// The length of text[0, n) without its trailing blanks (spaces; tabs stay), as lines are
// compared and copied.
std::size_t KeptLength(const unsigned char* text, std::size_t n);

// One line of a whole file: its raw bytes as they stand, and what the reader delivers of it.
struct Line {
  std::size_t start;          // offset of its first byte
  std::size_t rawLength;      // bytes before the CR or LF that ends it, 26s included
  std::size_t textLength;     // the delivered text: the first bytes of the raw text
  std::size_t keptLength;     // textLength without trailing blanks
  std::size_t rawKeptLength;  // rawLength without trailing blanks
  bool cut;                   // a 26 ended the delivered text (it is in the raw text)
};

// Every raw line of a file, split at CR LF, lone CR and lone LF; the first `delivered` are
// the lines a reader delivers, and the rest lie behind a 26 that ends the data (their text
// facts are 0).
struct SplitFile {
  std::vector<Line> lines;
  std::size_t delivered = 0;
};

SplitFile SplitText(std::string_view bytes);

}  // namespace lines
