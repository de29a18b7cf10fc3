// The files of a tree, by relative name, in a stable order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

// An entry of a walked tree, in 16 bytes; its name lies in the tree's arena of names, and
// its device, where the walk found its identity, in the tree's list of devices.
struct TreeEntry {
  std::uint64_t inode = 0;
  std::uint32_t start = 0;  // of the name in Tree::names
  std::uint16_t length = 0;
  std::uint8_t device = 0;  // 1 + its place in Tree::devices; 0 where its identity is not known
  bool directory : 1 = false;
  bool refused : 1 = false;   // left out with a problem of its own: nothing of it or below it pairs
  bool unwalked : 1 = false;  // a directory whose name is too long for anything below it
};

// The entries of a tree with every name in one string, so that an entry costs a few bytes
// besides its name and no allocation of its own.
struct Tree {
  std::string names;
  std::vector<TreeEntry> entries;
  std::vector<std::uint64_t> devices;  // a tree spans one or a few

  std::size_t Count() const { return entries.size(); }
  // Relative, '/' between components.
  std::string_view Name(std::size_t i) const {
    return std::string_view(names).substr(entries[i].start, entries[i].length);
  }
  const TreeEntry& operator[](std::size_t i) const { return entries[i]; }
  // The identity of the file as the walk found it, where known: a file opened with it later
  // is the one walked, wherever the path to it leads by then.
  std::optional<platform::FileId> Identity(std::size_t i) const {
    const TreeEntry& entry = entries[i];
    if (entry.device == 0) return std::nullopt;
    return platform::FileId{devices[entry.device - 1u], entry.inode};
  }
  // A name is at most a directory's name of 254 bytes and one component below it; names of
  // 4 GiB in all leave no memory for the rest of the work.
  void Add(std::string_view name, bool directory = false, bool refused = false,
           bool unwalked = false, const platform::FileId* id = nullptr) {
    if (names.size() + name.size() > UINT32_MAX || name.size() > UINT16_MAX) {
      throw std::bad_alloc();
    }
    TreeEntry entry;
    entry.start = static_cast<std::uint32_t>(names.size());
    entry.length = static_cast<std::uint16_t>(name.size());
    entry.directory = directory;
    entry.refused = refused;
    entry.unwalked = unwalked;
    if (id != nullptr) Identify(entry, *id);
    entries.push_back(entry);
    names += name;
  }

 private:
  // A device past the 255th of a tree is not kept: its files are then checked by their path.
  void Identify(TreeEntry& entry, const platform::FileId& id) {
    auto at = std::find(devices.begin(), devices.end(), id.volume);
    if (at == devices.end()) {
      if (devices.size() == UINT8_MAX) return;
      at = devices.insert(at, id.volume);
    }
    entry.device = static_cast<std::uint8_t>(at - devices.begin() + 1);
    entry.inode = id.index;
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
