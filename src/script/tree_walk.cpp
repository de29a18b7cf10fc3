#include "script/tree_walk.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <utility>

#include "platform/platform.h"
#include "script/file_lines.h"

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

// Whether c is of the character class name ("alpha", "digit", ...) in the C locale: in set to
// non-zero if so; false for a name that is no class.
bool InClass(std::string_view name, char c, int& in) {
  static const std::pair<std::string_view, int (*)(int)> classes[] = {
      {"alnum", isalnum}, {"alpha", isalpha}, {"blank", isblank}, {"cntrl", iscntrl},
      {"digit", isdigit}, {"graph", isgraph}, {"lower", islower}, {"print", isprint},
      {"punct", ispunct}, {"space", isspace}, {"upper", isupper}, {"xdigit", isxdigit}};
  const unsigned char byte = static_cast<unsigned char>(c);
  for (const auto& [className, test] : classes) {
    if (className != name) continue;
    in = byte < 0x80 ? test(byte) : 0;
    return true;
  }
  return false;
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
    if (pattern.substr(i).starts_with("[:")) {
      std::size_t end = pattern.find(":]", i + 2);
      if (end == std::string_view::npos) return false;
      int inClass = 0;
      if (!InClass(pattern.substr(i + 2, end - i - 2), c, inClass)) return false;
      if (inClass != 0) found = true;
      i = end + 1;
      continue;
    }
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
      // "**/" matches no directory at all too: a/**/b matches a/b.
      if (path && pattern.starts_with("**/") && Matches(pattern.substr(3), name, path)) return true;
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

namespace {

// The walk's state: every directory reached so far by its identity, under the name it was
// reached by first, and where the tree lies with its links resolved.
struct Walk {
  const std::string& root;
  std::string realRoot;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> reached;
  std::vector<std::string>& problems;
};

void Refuse(Walk& walk, const std::string& name, const std::string& reason) {
  walk.problems.push_back(platform::JoinRelative(walk.root, name) + ":0: " + reason);
}

bool WithinTree(const Walk& walk, const std::string& real) {
  return WithinRoot(walk.realRoot, real);
}

// Whether the directory that name leads to, of identity id, is walked under name: not where
// the walk reached it before, which a loop of links or a second link to it would repeat
// without end.
bool FirstReach(Walk& walk, const std::string& name, const platform::FileId& id) {
  auto [at, added] = walk.reached.try_emplace({id.volume, id.index}, name);
  if (added) return true;
  const std::string& first = at->second;
  const std::string firstPath =
      first.empty() ? walk.root : platform::JoinRelative(walk.root, first);
  if (first.empty() || (name.size() > first.size() && name.compare(0, first.size(), first) == 0 &&
                        name[first.size()] == '/')) {
    Refuse(walk, name, "a loop back to " + firstPath + ", which holds it");
  } else {
    Refuse(walk, name, "the same directory as " + firstPath + ", which is walked already");
  }
  return false;
}

// An entry of the listing: a symbolic link followed only within the tree and never read where
// it leads out of it; located, where given, is what a link to a directory leads to, which
// is walked only once every directory of the tree has been reached at its own place. file,
// where known, gets the identity of the file or directory that the entry is or leads to.
// false where it is refused. The listing's own identity of a directory serves the loop check,
// so that only a link, or an entry that the listing could not identify, is located; what is
// located is judged by where it lies, a directory too, since a listing of no identity may be
// one reached through a link put in the way since.
bool Admit(Walk& walk, const platform::Entry& entry, const std::string& name, bool& directory,
           std::optional<platform::Located>& linkedDirectory,
           std::optional<platform::FileId>& file) {
  directory = entry.kind == platform::EntryKind::Directory;
  if (entry.kind == platform::EntryKind::File) {
    if (entry.identified) file = entry.id;
    return true;
  }
  if (directory && entry.identified) {
    file = entry.id;
    return FirstReach(walk, name, entry.id);
  }
  platform::Located located;
  const std::string path = platform::JoinRelative(walk.root, name);
  if (int code = platform::Locate(platform::System(), path.c_str(), located); code != 0) {
    if (entry.kind == platform::EntryKind::Directory) return true;  // its listing tells why
    Refuse(walk, name, "a symbolic link that leads nowhere (" + platform::ErrorText(code) + ")");
    return false;
  }
  directory = located.directory;
  if (!WithinTree(walk, located.path)) {
    Refuse(walk, name, "a symbolic link out of the tree");
    return false;
  }
  file = platform::FileId{located.volume, located.index};
  if (!directory) return true;
  if (entry.kind == platform::EntryKind::Other) {
    linkedDirectory = std::move(located);
    return true;
  }
  return FirstReach(walk, name, {located.volume, located.index});
}

// A directory waiting to be listed, with the identity the walk admitted it by.
struct Stacked {
  std::string name;
  platform::FileId id;
};

// A link to a directory, met in the listing of a directory; it waits for every directory
// that is reached without one.
struct LinkedDirectory {
  std::string name;
  platform::Located located;
};

}  // namespace

int WalkTree(const std::string& root, const std::vector<std::string>& excluded,
             std::size_t longestName, Tree& tree, std::vector<std::string>& problems,
             std::string& failedPath, std::vector<bool>* patternsUsed) {
  if (patternsUsed != nullptr) patternsUsed->resize(excluded.size(), false);
  Walk walk{root, {}, {}, problems};
  platform::Located top;
  if (int code = platform::Locate(platform::System(), root.c_str(), top); code != 0) {
    failedPath = root;
    return code;
  }
  walk.realRoot = top.path;
  walk.reached.try_emplace({top.volume, top.index}, "");
  // Relative names, empty for the root, each with the identity it was admitted by.
  std::vector<Stacked> stack = {{"", {top.volume, top.index}}};
  std::deque<LinkedDirectory> links;
  std::vector<platform::Entry> listing;
  // Walks the directory at name where nothing reached it before; false where it is refused.
  auto enter = [&](const std::string& name, bool admitted, bool directory,
                   const std::optional<platform::FileId>& file = std::nullopt) {
    bool unwalked = directory && admitted && name.size() > longestName;
    if (directory && admitted && !unwalked)
      stack.push_back({name, file.value_or(platform::FileId{})});
    tree.Add(name, directory, !admitted, unwalked, file && !directory ? &*file : nullptr);
  };
  while (!stack.empty() || !links.empty()) {
    if (stack.empty()) {
      LinkedDirectory link = std::move(links.front());
      links.pop_front();
      const platform::FileId id{link.located.volume, link.located.index};
      enter(link.name, FirstReach(walk, link.name, id), true, id);
      continue;
    }
    auto [dir, admittedId] = std::move(stack.back());
    stack.pop_back();
    std::string path = dir.empty() ? root : platform::JoinRelative(root, dir);
    platform::FileId listed;
    if (int code = platform::ListDirectory(platform::System(), path.c_str(), listing, &listed);
        code != 0) {
      failedPath = path;
      return code;
    }
    // A path that leads elsewhere since its directory was admitted (a link put in the way)
    // lists another directory, whose identities prove nothing: its entries are judged by
    // where they lie, as entries the listing could not identify are.
    if (listed == platform::FileId{} || listed != admittedId) {
      for (platform::Entry& entry : listing) entry.identified = false;
    }
    std::sort(listing.begin(), listing.end(),
              [](const platform::Entry& a, const platform::Entry& b) { return a.name < b.name; });
    for (const platform::Entry& entry : listing) {
      std::string name = dir.empty() ? entry.name : dir + "/" + entry.name;
      // A link is judged by what it leads to only where no pattern leaves it out already,
      // so that an excluded link is never followed.
      bool directory = entry.kind == platform::EntryKind::Directory;
      if (Excluded(excluded, name, directory, patternsUsed)) continue;
      std::optional<platform::Located> linked;
      std::optional<platform::FileId> file;
      bool admitted = Admit(walk, entry, name, directory, linked, file);
      if (admitted && directory && entry.kind == platform::EntryKind::Other &&
          Excluded(excluded, name, directory, patternsUsed)) {
        continue;
      }
      if (linked) {
        links.push_back({std::move(name), std::move(*linked)});
      } else {
        enter(name, admitted, directory, file);
      }
    }
  }
  // Depth first in name order, as diff -r compares: a directory's entries right after it.
  const std::string_view names = tree.names;
  std::sort(tree.entries.begin(), tree.entries.end(), [&](const TreeEntry& a, const TreeEntry& b) {
    return ComponentsBefore(names.substr(a.start, a.length), names.substr(b.start, b.length));
  });
  return 0;
}
