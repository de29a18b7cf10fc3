// The POSIX calls that the platform makes, through a table of function pointers: a test can
// replace any of them, to fail the 1st, 2nd, ... Nth call in turn. Nothing but the POSIX
// platform files and such tests uses the table.
#pragma once

#include <dirent.h>
#include <sys/acl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

struct error_context;

namespace platform {

struct PosixCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*openat)(int dir, const char* name, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* data, size_t n);
  ssize_t (*write)(int fd, const void* data, size_t n);
  ssize_t (*pread)(int fd, void* data, size_t n, off_t offset);
  ssize_t (*pwrite)(int fd, const void* data, size_t n, off_t offset);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fstat)(int fd, struct stat* info);
  int (*fstatat)(int dir, const char* name, struct stat* info, int flags);
  int (*lstat)(const char* path, struct stat* info);
  int (*stat)(const char* path, struct stat* info);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  int (*fdatasync)(int fd);
  int (*renameat)(int fromDir, const char* from, int toDir, const char* to);
  int (*unlinkat)(int dir, const char* name, int flags);
  int (*mkdirat)(int dir, const char* name, mode_t mode);
  DIR* (*fdopendir)(int fd);
  struct dirent* (*readdir)(DIR* stream);
  int (*closedir)(DIR* stream);
  char* (*getcwd)(char* buffer, size_t size);
  int (*chdir)(const char* path);
  char* (*realpath)(const char* path, char* resolved);
  ssize_t (*readlink)(const char* path, char* buffer, size_t size);
  // Copying a replaced target's access ACL and extended attributes onto its new file.
  acl_t (*acl_get_fd)(int fd);
  acl_t (*acl_get_file)(const char* path, acl_type_t type);
  int (*acl_set_fd)(int fd, acl_t acl);
  int (*attr_copy_fd)(const char* fromPath, int from, const char* toPath, int to,
                      int (*check)(const char* name, struct error_context* context),
                      struct error_context* context);
  // Whether a target could be created and replaced, looked at without creating anything.
  int (*faccessat)(int dir, const char* name, int mode, int flags);
  int (*fstatvfs)(int fd, struct statvfs* info);
  // The inode flags (immutable, append-only) of an entry, and the file-size limit.
  int (*statx)(int dir, const char* name, int flags, unsigned int mask, struct statx* info);
  int (*getInodeFlags)(int fd, int* flags);  // FS_IOC_GETFLAGS
  int (*getrlimit)(int resource, struct rlimit* limit);
};

// The table in use; it starts out as the system's own calls.
extern PosixCalls os;

}  // namespace platform
