#include "script/case_names.h"

#include <algorithm>

#include "platform/platform.h"

namespace {

std::string LowerAscii(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

}  // namespace

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && LowerAscii(std::string(a)) == LowerAscii(std::string(b));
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
    if (named.name != name) return &named;
  }
  return nullptr;
}
