// Names of two trees that zandrel cannot tell apart: it finds a name ignoring ASCII case, so
// of two targets whose names differ only in case, the second section replaces the first one's.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

// Byte order of the names with ASCII letters taken as small: 0 where zandrel takes them for
// the same name.
int CompareIgnoringAsciiCase(std::string_view a, std::string_view b);

// Whether a and b are the same name to zandrel: equal ignoring ASCII case.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

class CaseCollisions {
 public:
  // A file's or directory's relative name ('/' between components), found under root; the
  // name that OtherPath shows for it is root's, the root it was added with first.
  void Add(const std::string& name, const std::string& root);

  // Whether any name was added.
  bool Any() const { return !byLowerName_.empty(); }

  // The shortest leading part of name (name itself at most) that equals another name added
  // ignoring case; empty where none does.
  std::string CollidingPart(const std::string& name) const;

  // Another added name that equals name ignoring case, joined to its root.
  std::string OtherPath(const std::string& name) const;

 private:
  struct Named {
    std::string name;
    std::string root;
  };
  const Named* Other(const std::string& name) const;
  std::map<std::string, std::vector<Named>> byLowerName_;
};
