// The platform on POSIX (Linux): files, read and written at offsets, with the inputs kept
// where a target must not replace them. Names and listings, the new file of a target and the
// process have files of their own (posix_names.cpp, posix_target.cpp, posix_process.cpp).
#include "platform/posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace platform {
namespace posix {

#if defined(O_PATH)
const int WalkFlags = O_PATH | O_DIRECTORY;
#else
const int WalkFlags = O_RDONLY | O_DIRECTORY;
#endif

int OpenRetrying(const char* path, int flags) {
  int fd;
  do {
    fd = os.open(path, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenAtRetrying(int dir, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = os.openat(dir, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

FileId IdOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

namespace {

// An input that cannot be remembered is not opened, since nothing would then keep a target
// from replacing it.
int RememberInput(int fd, const std::string& resolved) {
  EntryId entry;
  struct stat file;
  if (!EntryOfPath(resolved, entry) || os.fstat(fd, &file) != 0) return errno;
  platform::RememberInput(fd, IdOf(file), std::move(entry), resolved);
  return 0;
}

}  // namespace
}  // namespace posix

using namespace posix;

int native::OpenExisting(const char* path, Handle& handle) {
  handle = -1;
  std::string resolved;
  // Opening a FIFO for reading alone would wait for a writer: without waiting it opens at
  // once, and then has no length, so it is refused as any file without one.
  int fd = OpenResolved(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, resolved);
  if (fd < 0) return errno;
  Descriptor file(fd);
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
  int code = posix::RememberInput(fd, resolved);
  if (code != 0) return code;
  handle = file.Release();
  return 0;
}

int native::ReadAt(Handle handle, std::uint64_t offset, void* data, std::size_t n,
                   std::size_t& count) {
  int fd = static_cast<int>(handle);
  auto step = [fd, offset](std::size_t done, char* at, std::size_t left, std::size_t& moved) {
    ssize_t read;
    do {
      read = os.pread(fd, at, left, static_cast<off_t>(offset + done));
    } while (read < 0 && errno == EINTR);
    if (read < 0) return errno;
    moved = static_cast<std::size_t>(read);
    return 0;
  };
  return ReadFully(step, static_cast<char*>(data), n, count);
}

namespace {

// The real path of the file open at fd, which was opened by path. The kernel names it under
// /proc; where /proc is not there, path is resolved again and taken only where it still
// leads to the file that is open (EAGAIN where it no longer does). A file unlinked since has
// no name of its own and is judged by the second way too.
int RealPathOfOpen(int fd, const char* path, const struct stat& opened, std::string& real) {
  if (opened.st_nlink > 0) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    char named[PATH_MAX];
    ssize_t length = os.readlink(link.c_str(), named, sizeof named);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof named && named[0] == '/') {
      real.assign(named, static_cast<std::size_t>(length));
      return 0;
    }
  }
  char resolved[PATH_MAX];
  struct stat now;
  if (os.realpath(path, resolved) == nullptr || os.stat(resolved, &now) != 0) return errno;
  if (IdOf(now) != IdOf(opened)) return EAGAIN;
  real = resolved;
  return 0;
}

}  // namespace

int native::ReadWholeFile(const char* path, std::string& bytes, std::string* realPath,
                          const FileId* walked) {
  bytes.clear();
  int fd = OpenRetrying(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno;
  Descriptor file(fd);
  struct stat info;
  if (os.fstat(fd, &info) != 0) return errno;
  if (realPath != nullptr) realPath->clear();
  if (realPath != nullptr && (walked == nullptr || IdOf(info) != *walked)) {
    if (int code = RealPathOfOpen(fd, path, info, *realPath); code != 0) return code;
  }
  std::uint64_t length = static_cast<std::uint64_t>(info.st_size);
  if (S_ISDIR(info.st_mode)) return EISDIR;  // its offsets are no length
  if (!S_ISREG(info.st_mode)) {
    // What Seek gives such a file: a FIFO has no length, a device may have one.
    off_t end = os.lseek(fd, 0, SEEK_END);
    if (end < 0) return errno;
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
    length = static_cast<std::uint64_t>(end);
  }
  bytes.resize(length);
  std::size_t count = 0;
  int code = length == 0 ? 0 : native::ReadAt(fd, 0, bytes.data(), length, count);
  bytes.resize(code == 0 ? count : 0);
  return code;
}

int native::WriteAt(Handle handle, std::uint64_t offset, const void* data, std::size_t n) {
  int fd = static_cast<int>(handle);
  auto step = [fd, offset](std::size_t done, const char* at, std::size_t left, std::size_t& moved) {
    ssize_t written;
    do {
      written = os.pwrite(fd, at, left, static_cast<off_t>(offset + done));
    } while (written < 0 && errno == EINTR);
    if (written < 0) return errno;
    moved = static_cast<std::size_t>(written);
    return 0;
  };
  return WriteFully(step, static_cast<const char*>(data), n, ENOSPC);
}

int native::Seek(Handle handle, std::int64_t offset, SeekFrom from, std::uint64_t& position) {
  int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  off_t result = os.lseek(static_cast<int>(handle), static_cast<off_t>(offset), whence);
  if (result < 0) return errno;
  position = static_cast<std::uint64_t>(result);
  return 0;
}

int native::Close(Handle handle) {
  ForgetInput(handle);
  // Not repeated on EINTR: on Linux the descriptor is gone whatever close returns.
  return os.close(static_cast<int>(handle)) == 0 ? 0 : errno;
}

bool native::CurrentDirectory(char* buffer, std::size_t size) {
  return os.getcwd(buffer, size) != nullptr;
}

int native::ChangeDirectory(const char* path) {
  return os.chdir(path) == 0 ? 0 : errno;
}

std::string native::ErrorText(int code) {
  return std::strerror(code);
}

}  // namespace platform
