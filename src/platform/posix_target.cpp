// The new file of a target on POSIX: created beside the target, given the target's
// permissions and moved over its name once complete.
//
// One target is written at a time. Its new file is in one of these states:
//
//   none      no target is written; pending.active is 0. Cleanup does nothing.
//   named     CreateOutput has chosen the target's entry and is creating the new file, with
//             every signal held; pending.active is still 0, and nothing exists to remove.
//   writing   the new file exists and is open (pending.fd); pending.active is 1. Cleanup (a
//             signal, a fault, DiscardOutput, a failed commit) unlinks pending.temporary.
//   closed    CommitOutput has closed the new file and is renaming it; still active, so a
//             signal unlinks pending.temporary: before the rename it removes the new file,
//             after it the name is gone and the unlink finds nothing.
//   committed the rename is done or the new file removed; back to none.
//
// What a signal handler needs to remove the new file waits in fixed storage.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/posix.h"

namespace platform {
namespace posix {

mode_t creationMask = 022;

namespace {

struct PendingOutput {
  volatile sig_atomic_t active = 0;
  int directory = -1;
  int fd = -1;
  char temporary[NAME_MAX + 1] = {};
  std::string target;  // the entry it replaces in directory
  mode_t mode = 0;
  bool keepOwner = false;
  bool syncFirst = false;  // it replaces a file
  uid_t owner = 0;
  gid_t group = 0;
};
PendingOutput pending;

void EndPending() {
  pending.active = 0;
  pending.fd = -1;
  pending.directory = -1;
  pending.target.clear();
}

// The directory of the last target, kept open with the path that led to it (the typed
// directory and the header name's directories, as spelled): the next target in the same
// directory needs no walk. It is the directory as it was walked, so nothing can move a link
// into its place meanwhile.
struct WalkedDirectory {
  std::string path;
  Descriptor fd;
};
WalkedDirectory walked;

// Signals that would end the process while it writes the new file wait meanwhile.
struct SignalsHeld {
  sigset_t saved;
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &saved);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
};

std::uint64_t TemporarySeed() {
  static std::uint64_t counter = 0;
  static const std::uint64_t process = static_cast<std::uint64_t>(getpid());
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint64_t>(now.tv_nsec) ^ (process << 16) ^ (++counter * 2654435761u);
}

// The entry of dir that the target name stands for: as spelled, or else the single entry
// that equals it ignoring case, or else (a new target) as spelled. Gives 0 or the code of a
// failed look; exists and info tell what stands there now.
int FindTarget(int dir, const struct stat& directory, std::string& name, bool& exists,
               struct stat& info) {
  exists = os.fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists) return 0;
  if (errno != ENOENT) return errno;
  std::string found;
  Lookup lookup = FindIgnoringCase(dir, directory, name, found);
  if (lookup == Lookup::Failed) return errno;
  if (lookup != Lookup::Found) return 0;
  exists = os.fstatat(dir, found.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists) return errno == ENOENT ? 0 : errno;
  name = found;
  return 0;
}

// The permissions and owner that the new file is to get from what it replaces.
void TakeOverPermissions(int dir, const std::string& name, bool exists, const struct stat& entry) {
  pending.mode = 0666 & ~creationMask;
  pending.keepOwner = false;
  if (!exists) return;
  struct stat followed;
  if (S_ISREG(entry.st_mode)) {
    pending.mode = entry.st_mode & 07777;
    pending.keepOwner = geteuid() == 0;
    pending.owner = entry.st_uid;
    pending.group = entry.st_gid;
  } else if (os.fstatat(dir, name.c_str(), &followed, 0) == 0 && S_ISREG(followed.st_mode)) {
    pending.mode = followed.st_mode & 07777;  // a link to a file: that file's permissions
  }
}

// Opens the directory the user typed (with the separator after it): as spelled, or found
// ignoring case, following links.
int OpenTypedDirectory(std::string_view typed, Descriptor& dir) {
  std::string path(typed);
  std::string resolved;
  dir.Reset(OpenResolved(path.c_str(), WalkFlags, resolved));
  return dir.Get() < 0 ? errno : 0;
}

// Opens the directory that the target path ends in: the typed directory as typed, then the
// header name's directories without following links. name gets the last component, info
// the directory's status.
int OpenTargetDirectory(std::string_view path, std::size_t typedLength, std::string& name, int& dir,
                        struct stat& info) {
  std::size_t last = path.rfind('/');  // at typedLength or after it
  std::string_view prefix = path.substr(0, last + 1);
  name = path.substr(last + 1);
  if (walked.fd.Get() >= 0 && walked.path == prefix && os.fstat(walked.fd.Get(), &info) == 0 &&
      info.st_nlink > 0) {
    dir = walked.fd.Get();
    return 0;
  }
  walked.fd.Reset(-1);
  walked.path.clear();
  Descriptor fd;
  int code = OpenTypedDirectory(path.substr(0, typedLength + 1), fd);
  std::string rest;
  if (code == 0) code = WalkToParent(fd, path.substr(typedLength + 1, last - typedLength), rest);
  if (code != 0) return code;
  if (os.fstat(fd.Get(), &info) != 0) return errno;
  walked.path = prefix;
  walked.fd.Reset(fd.Release());
  dir = walked.fd.Get();
  return 0;
}

// The entry that an input opened through path leads to, every link on the way resolved.
bool RealEntry(Handle, const std::string& openedPath, EntryId& entry) {
  char real[PATH_MAX];
  return os.realpath(openedPath.c_str(), real) != nullptr && EntryOfPath(real, entry);
}

// Every check of a creation: gives the directory open as dir, the target's entry as name and
// what stands there now.
int CheckTarget(std::string_view whole, std::size_t typedLength, int& dir, std::string& name,
                bool& exists, struct stat& entry) {
  if (typedLength >= whole.size()) return EISDIR;
  struct stat directory;
  int code = OpenTargetDirectory(whole, typedLength, name, dir, directory);
  if (code != 0) return code;
  if (name.empty() || name == "." || name == "..") return EISDIR;
  exists = false;
  code = FindTarget(dir, directory, name, exists, entry);
  if (code != 0) return code;
  if (exists && !S_ISREG(entry.st_mode) && !S_ISLNK(entry.st_mode)) {
    return S_ISDIR(entry.st_mode) ? EISDIR : EINVAL;
  }
  if (ReplacesOpenInput({IdOf(directory), name}, exists, IdOf(entry), RealEntry)) return EBUSY;
  return 0;
}

}  // namespace

void RemovePendingFile() {
  if (pending.active) os.unlinkat(pending.directory, pending.temporary, 0);
}

}  // namespace posix

using namespace posix;

int native::CheckOutput(const char* path, std::size_t typedLength) {
  int dir = -1;
  std::string name;
  bool exists = false;
  struct stat entry {};
  return CheckTarget(path, typedLength, dir, name, exists, entry);
}

int native::CreateOutput(const char* path, std::size_t typedLength, Handle& handle) {
  handle = -1;
  if (pending.active) return EBUSY;  // one target at a time
  int dir = -1;
  std::string name;
  bool exists = false;
  struct stat entry {};
  int code = CheckTarget(path, typedLength, dir, name, exists, entry);
  if (code != 0) return code;
  pending.target = name;  // before the file exists: nothing may fail between the two
  SignalsHeld held;
  int fd = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporary = TemporaryName(name, NAME_MAX, TemporarySeed());
    std::memcpy(pending.temporary, temporary.c_str(), temporary.size() + 1);
    fd = OpenAtRetrying(dir, pending.temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return errno;
  pending.fd = fd;
  pending.syncFirst = exists && S_ISREG(entry.st_mode);
  TakeOverPermissions(dir, name, exists, entry);
  pending.directory = dir;
  pending.active = 1;
  handle = fd;
  return 0;
}

// The owner is set before the permissions, since a change of owner clears the set-user-ID
// and set-group-ID bits.
int native::CommitOutput(Handle handle) {
  if (!pending.active || pending.fd != handle) return EBADF;
  int code = 0;
  if (pending.keepOwner && os.fchown(pending.fd, pending.owner, pending.group) != 0) code = errno;
  if (code == 0 && os.fchmod(pending.fd, pending.mode) != 0) code = errno;
  // The old target's bytes are not given up before the new ones are on disk.
  if (code == 0 && pending.syncFirst && os.fdatasync(pending.fd) != 0) code = errno;
  if (os.close(pending.fd) != 0 && code == 0) code = errno;
  pending.fd = -1;
  if (code == 0 && os.renameat(pending.directory, pending.temporary, pending.directory,
                               pending.target.c_str()) != 0) {
    code = errno;
  }
  if (code != 0) RemovePendingFile();
  std::string target = std::move(pending.target);
  int directory = pending.directory;
  EndPending();
  if (code == 0) NoteCreated(directory, target);
  return code;
}

void native::DiscardOutput(Handle handle) {
  if (!pending.active || pending.fd != handle) return;
  os.close(pending.fd);
  RemovePendingFile();
  EndPending();
}

}  // namespace platform
