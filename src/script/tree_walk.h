// The files of a tree, by relative name, in a stable order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct TreeEntry {
  std::string name;  // relative, '/' between components
  bool directory = false;
  bool refused = false;   // left out with a problem of its own: nothing of it or below it pairs
  bool unwalked = false;  // a directory whose name is too long for anything below it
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
             std::size_t longestName, std::vector<TreeEntry>& entries,
             std::vector<std::string>& problems, std::string& failedPath,
             std::vector<bool>* patternsUsed = nullptr);

// Name order component by component, as the walk gives it: '/' sorts before every other byte.
bool ComponentsBefore(std::string_view a, std::string_view b);

// Whether name matches the shell pattern: *, ?, [set], [!set], and \ quoting.
bool MatchesPattern(std::string_view pattern, std::string_view name);
// The same for a relative path: *, ? and a set stay within one component; ** crosses them.
bool MatchesPath(std::string_view pattern, std::string_view path);
