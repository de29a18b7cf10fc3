/*
 * Compares names ignoring ASCII case and finds added names that differ from a given one in case
 * alone. Add groups the spellings under their lowered form, and CollidingPart and OtherPath both
 * search those groups through Other. Add does not split a path, so a directory collides only if it
 * was added itself.
 */
#include "script/case_names.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace {

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerAscii(std::string name) {
  for (char& c : name) c = LowerAscii(c);
  return name;
}

}  // namespace

int CompareIgnoringAsciiCase(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t k = 0;
  // Names sorted side by side share long leading parts, and bytes that are equal are equal
  // ignoring case too: those are passed a word at a time.
  while (k + 8 <= n && std::memcmp(a.data() + k, b.data() + k, 8) == 0) k += 8;
  for (; k < n; ++k) {
    if (a[k] == b[k]) continue;
    // Unsigned, so bytes from 0x80 up sort after ASCII even where char is signed; '_' (0x5F) sorts
    // before 'A', taken as 'a' (0x61).
    const unsigned char x = LowerAscii(a[k]), y = LowerAscii(b[k]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareIgnoringAsciiCase(a, b) == 0;
}

void CaseCollisions::Add(const std::string& name, const std::string& root) {
  std::vector<Named>& group = byLowerName_[LowerAscii(name)];
  bool known =
      std::any_of(group.begin(), group.end(), [&](const Named& n) { return n.name == name; });
  if (!known) group.push_back({name, root});
}

std::string CaseCollisions::CollidingPart(const std::string& name) const {
  for (std::size_t end = name.find('/');; end = name.find('/', end + 1)) {
    std::string part = name.substr(0, end);
    if (Other(part) != nullptr) return part;
    // Must come before the loop's step: npos + 1 wraps to 0 and would restart the search.
    if (end == std::string::npos) return "";
  }
}

std::string CaseCollisions::OtherPath(const std::string& name) const {
  const Named* other = Other(name);
  return other == nullptr ? "" : platform::JoinRelative(other->root, other->name);
}

const CaseCollisions::Named* CaseCollisions::Other(const std::string& name) const {
  auto group = byLowerName_.find(LowerAscii(name));
  if (group == byLowerName_.end()) return nullptr;
  for (const Named& named : group->second) {
    // The same spelling is no collision; of several others, the first added wins.
    if (named.name != name) return &named;
  }
  return nullptr;
}
