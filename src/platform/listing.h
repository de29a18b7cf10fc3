// Directory listing, until platform.h lists directories itself.
#pragma once

#include <string>
#include <vector>

namespace platform {

enum class EntryKind { File, Directory, Other };
struct Entry {
  std::string name;
  EntryKind kind;  // of the entry itself: a symbolic link is Other
};
// The entries of a directory but "." and "..", in no particular order.
int ListDirectory(const char* path, std::vector<Entry>& entries);

}  // namespace platform
