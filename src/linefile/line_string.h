// LineString: a length-counted text of at most 255 bytes, the one string type of zandrel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "linefile/line_rules.h"

struct LineString {
  static constexpr std::size_t MaxLength = lines::MaxText;

  std::uint8_t length = 0;
  char text[MaxLength];

  LineString() = default;
  // Keeps the first 255 bytes of a longer value.
  LineString(std::string_view value) { Assign(value.data(), value.size()); }
  LineString(const char* value) : LineString(std::string_view(value)) {}

  void Assign(const char* data, std::size_t n) {
    length = static_cast<std::uint8_t>(n < MaxLength ? n : MaxLength);
    std::memcpy(text, data, length);
  }
  std::string_view View() const { return {text, length}; }
  bool Empty() const { return length == 0; }
  char First() const { return text[0]; }
  char Last() const { return text[length - 1]; }

  friend bool operator==(const LineString& a, const LineString& b) {
    return a.length == b.length && std::memcmp(a.text, b.text, a.length) == 0;
  }
};

// The join of two texts, cut at 255 bytes.
inline LineString operator+(const LineString& a, std::string_view b) {
  LineString joined = a;
  std::size_t room = LineString::MaxLength - a.length;
  std::size_t n = b.size() < room ? b.size() : room;
  std::memcpy(joined.text + a.length, b.data(), n);
  joined.length = static_cast<std::uint8_t>(a.length + n);
  return joined;
}
inline LineString operator+(const LineString& a, const LineString& b) {
  return a + b.View();
}
inline LineString operator+(const LineString& a, const char* b) {
  return a + std::string_view(b);
}
inline LineString operator+(const char* a, const LineString& b) {
  return LineString(a) + b;
}

// Removes the first character; nothing happens to an empty text.
inline void RemoveTag(LineString& line) {
  if (line.Empty()) return;
  line.length--;
  std::memmove(line.text, line.text + 1, line.length);
}

// Removes trailing blanks (byte 32 only; tabs stay).
inline void RemoveTrailingBlanks(LineString& line) {
  while (line.length > 0 && line.text[line.length - 1] == ' ') line.length--;
}
