#include "script/tree_walk.h"

#include <algorithm>

#include "platform/platform.h"

namespace {

bool Excluded(const std::vector<std::string>& excluded, std::string_view name) {
  return std::any_of(excluded.begin(), excluded.end(),
                     [&](const std::string& pattern) { return MatchesPattern(pattern, name); });
}

// Matches one bracket expression at pattern[0] == '['; moves pattern past it. false where it
// is no complete expression (then '[' is an ordinary character).
bool MatchSet(std::string_view& pattern, char c, bool& matched) {
  std::size_t i = 1;
  bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negated) i++;
  bool found = false;
  bool first = true;
  for (; i < pattern.size() && (first || pattern[i] != ']'); ++i, first = false) {
    char low = pattern[i];
    char high = low;
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      high = pattern[i + 2];
      i += 2;
    }
    if (low <= c && c <= high) found = true;
  }
  if (i >= pattern.size()) return false;
  pattern.remove_prefix(i + 1);
  matched = found != negated;
  return true;
}

}  // namespace

bool ComponentsBefore(std::string_view a, std::string_view b) {
  auto key = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return key(x) < key(y); });
}

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    char p = pattern.front();
    if (p == '*') {
      pattern.remove_prefix(1);
      for (std::size_t skip = 0; skip <= name.size(); ++skip) {
        if (MatchesPattern(pattern, name.substr(skip))) return true;
      }
      return false;
    }
    if (name.empty()) return false;
    if (p == '?') {
      pattern.remove_prefix(1);
    } else if (p == '[') {
      bool matched = false;
      std::string_view rest = pattern;
      if (MatchSet(rest, name.front(), matched)) {
        if (!matched) return false;
        pattern = rest;
      } else {
        if (name.front() != '[') return false;
        pattern.remove_prefix(1);
      }
    } else {
      if (p == '\\' && pattern.size() > 1) {
        pattern.remove_prefix(1);
        p = pattern.front();
      }
      if (name.front() != p) return false;
      pattern.remove_prefix(1);
    }
    name.remove_prefix(1);
  }
  return name.empty();
}

int WalkTree(const std::string& root, const std::vector<std::string>& excluded,
             std::vector<TreeEntry>& entries, std::string& failedPath) {
  struct Pending {
    std::string name;  // relative; empty for the root
  };
  std::vector<Pending> stack = {{""}};
  std::vector<platform::Entry> listing;
  while (!stack.empty()) {
    std::string dir = std::move(stack.back().name);
    stack.pop_back();
    std::string path = dir.empty() ? root : root + "/" + dir;
    if (int code = platform::ListDirectory(platform::System(), path.c_str(), listing); code != 0) {
      failedPath = path;
      return code;
    }
    std::sort(listing.begin(), listing.end(),
              [](const platform::Entry& a, const platform::Entry& b) { return a.name < b.name; });
    std::vector<TreeEntry> here;
    here.reserve(listing.size());
    for (const platform::Entry& entry : listing) {
      if (Excluded(excluded, entry.name)) continue;
      std::string name = dir.empty() ? entry.name : dir + "/" + entry.name;
      bool directory = entry.kind == platform::EntryKind::Directory;
      if (entry.kind == platform::EntryKind::Other) {
        // A symbolic link is followed, as diff -r does: listing it tells a directory.
        std::vector<platform::Entry> probe;
        directory =
            platform::ListDirectory(platform::System(), (root + "/" + name).c_str(), probe) == 0;
      }
      here.push_back({name, directory});
    }
    for (const TreeEntry& entry : here) {
      if (entry.directory) stack.push_back({entry.name});
    }
    entries.insert(entries.end(), here.begin(), here.end());
  }
  // Depth first in name order, as diff -r compares: a directory's entries right after it.
  std::sort(entries.begin(), entries.end(), [](const TreeEntry& a, const TreeEntry& b) {
    return ComponentsBefore(a.name, b.name);
  });
  return 0;
}
