#include "script/tree_walk.h"

#include <algorithm>

#include "platform/platform.h"

namespace {

// Whether pattern leaves out the entry of relative path name. A pattern without a '/' is
// matched against the base name; with one, against the path: from the top where it starts
// with '/', otherwise from the top or after any '/'. A trailing '/' takes directories only.
bool Excludes(std::string_view pattern, std::string_view name, bool directory) {
  if (pattern.size() > 1 && pattern.back() == '/') {
    if (!directory) return false;
    pattern.remove_suffix(1);
  }
  if (pattern.find('/') == std::string_view::npos) {
    std::size_t slash = name.rfind('/');
    return MatchesPattern(pattern, slash == std::string_view::npos ? name : name.substr(slash + 1));
  }
  if (pattern.front() == '/') return MatchesPath(pattern.substr(1), name);
  for (std::size_t from = 0;; from = name.find('/', from) + 1) {
    if (MatchesPath(pattern, name.substr(from))) return true;
    if (name.find('/', from) == std::string_view::npos) return false;
  }
}

bool Excluded(const std::vector<std::string>& excluded, std::string_view name, bool directory,
              std::vector<bool>* used) {
  bool any = false;
  for (std::size_t k = 0; k < excluded.size(); ++k) {
    if (!Excludes(excluded[k], name, directory)) continue;
    any = true;
    if (used == nullptr) break;
    (*used)[k] = true;
  }
  return any;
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

namespace {

// path: '*', '?' and a set never match a '/', and "**" matches across them.
bool Matches(std::string_view pattern, std::string_view name, bool path) {
  while (!pattern.empty()) {
    char p = pattern.front();
    if (p == '*') {
      pattern.remove_prefix(1);
      bool anyDepth = !path || pattern.starts_with('*');
      while (pattern.starts_with('*')) pattern.remove_prefix(1);
      for (std::size_t skip = 0; skip <= name.size(); ++skip) {
        if (Matches(pattern, name.substr(skip), path)) return true;
        if (!anyDepth && skip < name.size() && name[skip] == '/') break;
      }
      return false;
    }
    if (name.empty()) return false;
    if (path && name.front() == '/' && p != '/') return false;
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

}  // namespace

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  return Matches(pattern, name, false);
}

bool MatchesPath(std::string_view pattern, std::string_view path) {
  return Matches(pattern, path, true);
}

int WalkTree(const std::string& root, const std::vector<std::string>& excluded,
             std::vector<TreeEntry>& entries, std::string& failedPath,
             std::vector<bool>* patternsUsed) {
  if (patternsUsed != nullptr) patternsUsed->resize(excluded.size(), false);
  struct Pending {
    std::string name;  // relative; empty for the root
  };
  std::vector<Pending> stack = {{""}};
  std::vector<platform::Entry> listing;
  while (!stack.empty()) {
    std::string dir = std::move(stack.back().name);
    stack.pop_back();
    std::string path = dir.empty() ? root : platform::JoinPath(root, dir);
    if (int code = platform::ListDirectory(platform::System(), path.c_str(), listing); code != 0) {
      failedPath = path;
      return code;
    }
    std::sort(listing.begin(), listing.end(),
              [](const platform::Entry& a, const platform::Entry& b) { return a.name < b.name; });
    std::vector<TreeEntry> here;
    here.reserve(listing.size());
    for (const platform::Entry& entry : listing) {
      std::string name = dir.empty() ? entry.name : dir + "/" + entry.name;
      bool directory = entry.kind == platform::EntryKind::Directory;
      if (entry.kind == platform::EntryKind::Other) {
        // A symbolic link is followed, as diff -r does: listing it tells a directory.
        std::vector<platform::Entry> probe;
        directory = platform::ListDirectory(platform::System(),
                                            platform::JoinPath(root, name).c_str(), probe) == 0;
      }
      if (Excluded(excluded, name, directory, patternsUsed)) continue;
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
