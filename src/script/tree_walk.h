// The files of a tree, by relative name, in a stable order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// An entry of a walked tree; its name lies in the tree's arena of names.
struct TreeEntry {
  std::size_t start = 0;  // of the name in Tree::names
  std::uint32_t length = 0;
  bool directory = false;
  bool refused = false;   // left out with a problem of its own: nothing of it or below it pairs
  bool unwalked = false;  // a directory whose name is too long for anything below it
  // The identity of the file as the walk found it, where known: a file opened with it later
  // is the one walked, wherever the path to it leads by then.
  bool identified = false;
  platform::FileId id = {};
};

// The entries of a tree with every name in one string, so that an entry costs a few bytes
// besides its name and no allocation of its own.
struct Tree {
  std::string names;
  std::vector<TreeEntry> entries;

  std::size_t Count() const { return entries.size(); }
  // Relative, '/' between components.
  std::string_view Name(std::size_t i) const {
    return std::string_view(names).substr(entries[i].start, entries[i].length);
  }
  const TreeEntry& operator[](std::size_t i) const { return entries[i]; }
  void Add(std::string_view name, bool directory = false, bool refused = false,
           bool unwalked = false, const platform::FileId* id = nullptr) {
    entries.push_back({names.size(), static_cast<std::uint32_t>(name.size()), directory, refused,
                       unwalked, id != nullptr, id != nullptr ? *id : platform::FileId{}});
    names += name;
  }
};

// Every file and directory below root, depth first, each directory's entries in byte order
// of their names; entries that one of excluded matches are left out with all they hold. A
// pattern without '/' matches the base name (a shell pattern, as diff -x takes it); one with
// a '/' matches the relative path, anchored at the top by a leading '/' and otherwise from
// the top or after any '/' (as rsync and .gitignore take it); a trailing '/' matches
// directories only. Symbolic links are followed as diff -r follows them, but only within
// the tree; each directory is walked once. Left out, each with a "path:0: reason" line in
// problems and as a refused entry: a link that leads out of the tree (never read) or to
// nothing, a directory that the walk reached before (a loop, or a second way to it). Of two
// ways to a directory, the one through a link is refused, never the directory's own place.
// A directory whose name is longer than longestName is listed as unwalked, and nothing below
// it is: every name there would be longer still. patternsUsed, where given, gets true for each
// pattern that left something out, and keeps the trues it held. 0 or the error code of the
// first listing that failed, whose path is in failedPath.
int WalkTree(const std::string& root, const std::vector<std::string>& excluded,
             std::size_t longestName, Tree& tree, std::vector<std::string>& problems,
             std::string& failedPath, std::vector<bool>* patternsUsed = nullptr);

// Name order component by component, as the walk gives it: '/' sorts before every other byte.
bool ComponentsBefore(std::string_view a, std::string_view b);

// Whether name matches the shell pattern: *, ?, [set], [!set], and \ quoting.
bool MatchesPattern(std::string_view pattern, std::string_view name);
// The same for a relative path: *, ? and a set stay within one component; ** crosses them.
bool MatchesPath(std::string_view pattern, std::string_view path);
