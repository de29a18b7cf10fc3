// The files of a tree, by relative name, in a stable order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct TreeEntry {
  std::string name;  // relative, '/' between components
  bool directory = false;
};

// Every file and directory below root, depth first, each directory's entries in byte order
// of their names; entries whose name matches one of excluded (shell patterns, as diff -x
// takes them) are left out with all they hold. 0 or the error code of the first listing
// that failed, whose path is in failedPath.
int WalkTree(const std::string& root, const std::vector<std::string>& excluded,
             std::vector<TreeEntry>& entries, std::string& failedPath);

// Name order component by component, as the walk gives it: '/' sorts before every other byte.
bool ComponentsBefore(std::string_view a, std::string_view b);

// Whether name matches the shell pattern: *, ?, [set], [!set], and \ quoting.
bool MatchesPattern(std::string_view pattern, std::string_view name);
