// The system's own POSIX calls, as the table starts out.
#include "platform/posix_calls.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <stdio.h>
#include <unistd.h>

namespace platform {

PosixCalls os = {
    [](int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); },
    [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
    [](int fd) { return ::fdatasync(fd); },
    [](int fromDir, const char* from, int toDir, const char* to) {
      return ::renameat(fromDir, from, toDir, to);
    },
    [](int fd) { return ::acl_get_fd(fd); },
    [](const char* path, acl_type_t type) { return ::acl_get_file(path, type); },
    [](int fd, acl_t acl) { return ::acl_set_fd(fd, acl); },
    [](const char* fromPath, int from, const char* toPath, int to,
       int (*check)(const char*, struct error_context*), struct error_context* context) {
      return ::attr_copy_fd(fromPath, from, toPath, to, check, context);
    },
};

}  // namespace platform
