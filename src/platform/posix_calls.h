// The POSIX calls of a target's commit, through a table of function pointers: a test can
// replace any of them, to fail each in turn. Nothing but the POSIX platform and such tests
// uses the table.
#pragma once

#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/types.h>

struct error_context;

namespace platform {

struct PosixCalls {
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  int (*fdatasync)(int fd);
  int (*renameat)(int fromDir, const char* from, int toDir, const char* to);
  acl_t (*acl_get_fd)(int fd);
  acl_t (*acl_get_file)(const char* path, acl_type_t type);
  int (*acl_set_fd)(int fd, acl_t acl);
  int (*attr_copy_fd)(const char* fromPath, int from, const char* toPath, int to,
                      int (*check)(const char* name, struct error_context* context),
                      struct error_context* context);
};

// The table in use; it starts out as the system's own calls.
extern PosixCalls os;

}  // namespace platform
