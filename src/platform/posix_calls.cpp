// The system's own POSIX calls, as the table starts out.
#include "platform/posix_calls.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

// Entries are matched to the members of PosixCalls by position alone. Neighbours such as lstat and
// stat have the same type, so two swapped lambdas would still compile and call the wrong function;
// a new call goes at the same place in both lists. Lambdas without captures convert to plain
// function pointers, and each makes its one call and leaves errno as that call set it.
PosixCalls os = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int dir, const char* name, int flags, mode_t mode) {
      // The system's openat is variadic, so the lambda gives it a fixed signature; mode counts
      // only when flags ask for a file to be created.
      return ::openat(dir, name, flags, mode);
    },
    [](int fd) { return ::close(fd); },
    [](int fd, void* data, size_t n) { return ::read(fd, data, n); },
    [](int fd, const void* data, size_t n) { return ::write(fd, data, n); },
    [](int fd, void* data, size_t n, off_t offset) { return ::pread(fd, data, n, offset); },
    [](int fd, const void* data, size_t n, off_t offset) { return ::pwrite(fd, data, n, offset); },
    [](int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); },
    [](int fd, struct stat* info) { return ::fstat(fd, info); },
    [](int dir, const char* name, struct stat* info, int flags) {
      return ::fstatat(dir, name, info, flags);
    },
    [](const char* path, struct stat* info) { return ::lstat(path, info); },
    [](const char* path, struct stat* info) { return ::stat(path, info); },
    [](int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); },
    [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
    [](int fd) { return ::fdatasync(fd); },
    [](int fromDir, const char* from, int toDir, const char* to) {
      // Each name is relative to its own directory; an existing file at the new name is replaced
      // in one step.
      return ::renameat(fromDir, from, toDir, to);
    },
    [](int dir, const char* name, int flags) { return ::unlinkat(dir, name, flags); },
    [](int dir, const char* name, mode_t mode) { return ::mkdirat(dir, name, mode); },
    [](int fd) { return ::fdopendir(fd); },
    [](DIR* stream) { return ::readdir(stream); },
    [](DIR* stream) { return ::closedir(stream); },
    [](char* buffer, size_t size) { return ::getcwd(buffer, size); },
    [](const char* path) { return ::chdir(path); },
    [](const char* path, char* resolved) { return ::realpath(path, resolved); },
    [](const char* path, char* buffer, size_t size) { return ::readlink(path, buffer, size); },
    [](int fd) { return ::acl_get_fd(fd); },
    [](const char* path, acl_type_t type) { return ::acl_get_file(path, type); },
    [](int fd, acl_t acl) { return ::acl_set_fd(fd, acl); },
    [](const char* fromPath, int from, const char* toPath, int to,
       int (*check)(const char*, struct error_context*), struct error_context* context) {
      // libattr asks check about each attribute name and copies those for which it returns
      // nonzero.
      return ::attr_copy_fd(fromPath, from, toPath, to, check, context);
    },
    [](int dir, const char* name, int mode, int flags) {
      // Here mode holds access checks such as W_OK, not the permission bits that mkdirat takes.
      return ::faccessat(dir, name, mode, flags);
    },
    [](int fd, struct statvfs* info) { return ::fstatvfs(fd, info); },
    [](int dir, const char* name, int flags, unsigned int mask, struct statx* info) {
      // flags comes before mask; both are integers, so exchanging them would still compile.
      return ::statx(dir, name, flags, mask, info);
    },
    [](int fd, int* flags) { return ::ioctl(fd, FS_IOC_GETFLAGS, flags); },
    [](int resource, struct rlimit* limit) {
      // The table takes a plain int; the cast gives it whatever type the C library declares for
      // this parameter.
      return ::getrlimit(static_cast<__rlimit_resource_t>(resource), limit);
    },
};

}  // namespace platform
