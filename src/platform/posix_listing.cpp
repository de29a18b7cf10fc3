/*
 * Lists a directory's entries except . and .., taking each kind from readdir and asking fstatat
 * only where the type is unknown; the result is 0 or an errno value.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/listing.h"

namespace platform {

int ListDirectory(const char* path, std::vector<Entry>& entries) {
  entries.clear();
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) {
    int code = errno;
    close(fd);
    return code;
  }
  // readdir returns null both at the end and on failure; only errno tells them apart.
  errno = 0;
  while (const dirent* entry = readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat info;
      if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        // DT_LNK stands for whatever is neither, such as a fifo, and becomes Other.
        type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_LNK;
      }
    }
    entries.push_back({std::string(name), type == DT_REG   ? EntryKind::File
                                          : type == DT_DIR ? EntryKind::Directory
                                                           : EntryKind::Other});
    // Otherwise a failed fstatat could pass for a failed readdir.
    errno = 0;
  }
  int code = errno;
  closedir(stream);
  return code;
}

}  // namespace platform
