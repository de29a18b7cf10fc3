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
#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/acl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/posix.h"

namespace platform {
namespace posix {

namespace {

struct PendingOutput {
  volatile sig_atomic_t active = 0;
  int directory = -1;
  int fd = -1;
  char temporary[NAME_MAX + 1] = {};
  std::string target;         // the entry it replaces in directory
  bool setMode = false;       // false: the new file keeps the mode it was created with
  mode_t mode = 0;            // what it gets at its commit, less 06000 where the owner changed
  bool replacesFile = false;  // owner, ACL and attributes come from the file it replaces,
  uid_t owner = 0;            // and its bytes reach the disk before that file is given up
  gid_t group = 0;            // the group that mode's group bits were given to
  dev_t replacedDevice = 0;
  ino_t replacedInode = 0;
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
// into its place meanwhile; and it serves only while the path still names it, so that a
// directory moved away does not take the next target with it.
struct WalkedDirectory {
  std::string path;
  std::size_t typedLength = 0;
  Descriptor fd;
  bool amongOriginals = false;  // it lies in the source directory, where no target may go
};
WalkedDirectory walked;

// The source directory of the run, whose files no target may replace.
struct Originals {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
};
Originals originals;

bool IsOriginals(const struct stat& info) {
  return originals.known && info.st_dev == originals.device && info.st_ino == originals.inode;
}

bool SameDirectory(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the directory open as dir is the source directory or lies below it: its parents
// are followed up to the root, or up to stop where that is given. One that cannot be
// followed counts as lying below it.
bool AmongOriginals(int dir, const struct stat* stop) {
  if (!originals.known) return false;
  Descriptor current(OpenAtRetrying(dir, ".", WalkFlags));
  for (int depth = 0; depth < 4096 && current.Get() >= 0; ++depth) {
    struct stat info;
    if (os.fstat(current.Get(), &info) != 0) return true;
    if (IsOriginals(info)) return true;
    if (stop != nullptr && SameDirectory(info, *stop)) return false;
    Descriptor parent(OpenAtRetrying(current.Get(), "..", WalkFlags));
    struct stat above;
    if (parent.Get() < 0 || os.fstat(parent.Get(), &above) != 0) return true;
    if (SameDirectory(above, info)) return false;  // the root
    current.Reset(parent.Release());
  }
  return true;
}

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

// What the new file is to take over from what it replaces. A replaced file hands on all of
// its mode, its owner and group where they can be kept, its ACL and attributes; a link to a
// file only that file's permission bits, since the file may be anyone's. A new target (or a
// dangling link) is created as any new file there is: mode 0666 less the umask, or the
// directory's default ACL.
void TakeOverPermissions(int dir, const std::string& name, bool exists, const struct stat& entry) {
  pending.setMode = false;
  pending.replacesFile = false;
  if (!exists) return;
  struct stat followed;
  if (S_ISREG(entry.st_mode)) {
    pending.setMode = true;
    pending.mode = entry.st_mode & 07777;
    pending.replacesFile = true;
    pending.owner = entry.st_uid;
    pending.group = entry.st_gid;
    pending.replacedDevice = entry.st_dev;
    pending.replacedInode = entry.st_ino;
  } else if (os.fstatat(dir, name.c_str(), &followed, 0) == 0 && S_ISREG(followed.st_mode)) {
    pending.setMode = true;
    pending.mode = followed.st_mode & 0777;
    pending.group = followed.st_gid;
  }
}

// Whether the new file belongs to the group that the mode's group bits were given to.
bool GroupKept(int fd) {
  struct stat now;
  return os.fstat(fd, &now) == 0 && now.st_gid == pending.group;
}

// The group class (the group bits, or an ACL's mask) given to another group than the one
// it was meant for: that group gets no more than anyone else had.
mode_t GroupClassAsOther(mode_t mode) {
  const mode_t other = mode & S_IRWXO;
  return (mode & ~static_cast<mode_t>(S_IRWXG)) | (mode & S_IRWXG & (other << 3));
}

// Gives the new file the owner and group of the file it replaces, as far as the system lets
// it: root may set both (unless it is root only in a user namespace, or squashed on NFS),
// anyone the group of a group they are in. Tells whether both are kept.
bool KeepOwner(int fd) {
  bool root = geteuid() == 0;
  struct stat now;
  if (os.fstat(fd, &now) != 0) return false;
  if (now.st_uid == pending.owner && now.st_gid == pending.group) return true;
  if (!root && now.st_uid != pending.owner) return false;
  if (os.fchown(fd, root ? pending.owner : static_cast<uid_t>(-1), pending.group) != 0) {
    return false;
  }
  return os.fstat(fd, &now) == 0 && now.st_uid == pending.owner && now.st_gid == pending.group;
}

// File capabilities give privileges to the bytes they were set on; the system drops them on
// any write, so they never pass to new bytes. The rest is copied as the library's rules say
// (ACLs are copied on their own).
int CopiedAttribute(const char* name, struct error_context* context) {
  return std::strcmp(name, "security.capability") != 0 &&
         attr_copy_check_permissions(name, context);
}

// The access ACL and the extended attributes of the replaced file, as an in-place rewrite
// keeps them. What cannot be read or set is left out, as failing attributes are everywhere.
void CopyAccessControl(int dir, const std::string& name, int to) {
  Descriptor from(OpenAtRetrying(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  struct stat info;
  acl_t acl = nullptr;
  if (from.Get() >= 0) {
    if (os.fstat(from.Get(), &info) != 0 || info.st_dev != pending.replacedDevice ||
        info.st_ino != pending.replacedInode) {
      return;  // no longer the file that was replaced
    }
    acl = os.acl_get_fd(from.Get());
  } else {
    // A file the runner may not read has an ACL all the same, read by its name.
    Descriptor entry(OpenAtRetrying(dir, name.c_str(), O_PATH | O_NOFOLLOW));
    if (entry.Get() < 0 || os.fstat(entry.Get(), &info) != 0 ||
        info.st_dev != pending.replacedDevice || info.st_ino != pending.replacedInode) {
      return;
    }
    std::string path = "/proc/self/fd/" + std::to_string(entry.Get());
    acl = os.acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  }
  if (acl != nullptr) {
    (void)os.acl_set_fd(to, acl);
    acl_free(acl);
  }
  if (from.Get() >= 0) (void)os.attr_copy_fd("", from.Get(), "", to, CopiedAttribute, nullptr);
}

// Opens the directory the user typed (with the separator after it): as spelled, or found
// ignoring case, following links.
int OpenTypedDirectory(std::string_view typed, Descriptor& dir) {
  std::string path(typed);
  std::string resolved;
  dir.Reset(OpenResolved(path.c_str(), WalkFlags, resolved));
  return dir.Get() < 0 ? errno : 0;
}

// Whether prefix (the typed directory, then the header name's directories, each with its
// separator) still names the directory described by kept: one status a component, the typed
// part followed through links, the rest not. A directory moved away and another made in its
// place would otherwise take the next target outside the destination.
bool PathStillNames(std::string_view prefix, std::size_t typedLength, const struct stat& kept) {
  std::string path(prefix.substr(0, typedLength + 1));
  struct stat info;
  if (os.stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  for (std::size_t start = typedLength + 1; start < prefix.size();) {
    std::size_t end = prefix.find('/', start);
    std::string_view part(prefix.data() + start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") {
      path.append(part).push_back('/');
      continue;
    }
    path.append(part);
    bool directory = os.lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    path.push_back('/');
    if (!directory) return false;
  }
  return SameDirectory(info, kept);
}

// Opens the directory that the target path ends in: the typed directory as typed, then the
// header name's directories without following links. name gets the last component, info
// the directory's status, amongOriginals whether it lies where no target may go.
int OpenTargetDirectory(std::string_view path, std::size_t typedLength, std::string& name, int& dir,
                        struct stat& info, bool& amongOriginals) {
  std::size_t last = path.rfind('/');  // at typedLength or after it
  std::string_view prefix = path.substr(0, last + 1);
  name = path.substr(last + 1);
  if (walked.fd.Get() >= 0 && walked.path == prefix && walked.typedLength == typedLength &&
      os.fstat(walked.fd.Get(), &info) == 0 && info.st_nlink > 0 &&
      PathStillNames(prefix, typedLength, info)) {
    dir = walked.fd.Get();
    amongOriginals = walked.amongOriginals;
    return 0;
  }
  walked.fd.Reset(-1);
  walked.path.clear();
  Descriptor fd;
  int code = OpenTypedDirectory(path.substr(0, typedLength + 1), fd);
  struct stat typed;
  if (code == 0 && os.fstat(fd.Get(), &typed) != 0) code = errno;
  if (code != 0) return code;
  // A destination in the source directory (sources in ".", targets in "out") may take every
  // target; otherwise no target may go into the source directory by a header's directories.
  const bool typedAmongOriginals = AmongOriginals(fd.Get(), nullptr);
  std::string rest;
  code = WalkToParent(fd, path.substr(typedLength + 1, last - typedLength), rest);
  if (code != 0) return code;
  if (os.fstat(fd.Get(), &info) != 0) return errno;
  walked.path = prefix;
  walked.typedLength = typedLength;
  walked.amongOriginals = !typedAmongOriginals && AmongOriginals(fd.Get(), &typed);
  walked.fd.Reset(fd.Release());
  dir = walked.fd.Get();
  amongOriginals = walked.amongOriginals;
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
                bool& exists, struct stat& entry, struct stat& directory) {
  if (typedLength >= whole.size()) return EISDIR;
  bool amongOriginals = false;
  int code = OpenTargetDirectory(whole, typedLength, name, dir, directory, amongOriginals);
  if (code != 0) return code;
  // It would replace an original; the source directory itself may also be reached below the
  // destination (a bind mount), where the walk up from it never meets the source directory.
  if (amongOriginals || IsOriginals(directory)) return EPERM;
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

void native::ProtectSourceDirectory(const char* directory) {
  originals.known = false;
  walked.fd.Reset(-1);
  walked.path.clear();
  Descriptor fd;
  struct stat info;
  if (OpenTypedDirectory(std::string(directory) + "/", fd) != 0 || os.fstat(fd.Get(), &info) != 0) {
    return;  // no source can be opened there either
  }
  originals = {true, info.st_dev, info.st_ino};
}

// The new file needs write and search permission on its directory for the effective user
// (which also fails on a read-only mount or an immutable directory), a writable file system,
// and a file left there. The rename over an existing target in a sticky directory needs the
// target's or the directory's owner, or root.
int native::CheckOutput(const char* path, std::size_t typedLength, OutputRoom& room) {
  room = {};
  int dir = -1;
  std::string name;
  bool exists = false;
  struct stat entry {};
  struct stat directory {};
  int code = CheckTarget(path, typedLength, dir, name, exists, entry, directory);
  if (code != 0) return code;
  if (os.faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0) return errno;
  struct statvfs volume;
  if (os.fstatvfs(dir, &volume) != 0) return errno;
  if (volume.f_flag & ST_RDONLY) return EROFS;
  const uid_t user = geteuid();
  const bool root = user == 0;  // root may use the blocks and files kept back for it
  room.volume = static_cast<std::uint64_t>(directory.st_dev);
  room.unit = volume.f_frsize != 0 ? volume.f_frsize : volume.f_bsize;
  room.freeUnits = root ? volume.f_bfree : volume.f_bavail;
  room.filesCounted = volume.f_files != 0;
  room.freeFiles = root ? volume.f_ffree : volume.f_favail;
  if (!exists) return 0;
  if ((directory.st_mode & S_ISVTX) && !root && entry.st_uid != user && directory.st_uid != user) {
    room.commitCode = EPERM;
  }
  if (S_ISREG(entry.st_mode) && entry.st_nlink == 1) {
    room.freesFile = true;
    if (room.unit != 0) {
      room.freedUnits = static_cast<std::uint64_t>(entry.st_blocks) * 512 / room.unit;
    }
  }
  return 0;
}

int native::CreateOutput(const char* path, std::size_t typedLength, Handle& handle) {
  handle = -1;
  if (pending.active) return EBUSY;  // one target at a time
  int dir = -1;
  std::string name;
  bool exists = false;
  struct stat entry {};
  struct stat directory {};
  int code = CheckTarget(path, typedLength, dir, name, exists, entry, directory);
  if (code != 0) return code;
  pending.target = name;  // before the file exists: nothing may fail between the two
  TakeOverPermissions(dir, name, exists, entry);
  // The new file of a replaced target is its owner's alone until its commit; a new target is
  // made as any new file there, so that the umask or a default ACL apply.
  const mode_t creation = pending.setMode ? 0600 : 0666;
  SignalsHeld held;
  const bool listingCurrent = ListingIsCurrent(dir);
  int fd = -1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporary = TemporaryName(name, NAME_MAX, TemporarySeed());
    std::memcpy(pending.temporary, temporary.c_str(), temporary.size() + 1);
    fd = OpenAtRetrying(dir, pending.temporary, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, creation);
    if (fd >= 0 || errno != EEXIST) break;
  }
  if (fd < 0) return errno;
  NoteOwnChange(dir, listingCurrent, nullptr);
  pending.fd = fd;
  pending.directory = dir;
  pending.active = 1;
  handle = fd;
  return 0;
}

// The owner is set first, since a change of owner clears the set-user-ID and set-group-ID
// bits, and the mode last, since it sets the ACL's mask from the group's bits. Those two bits
// stay only with the owner and group they were given by: kept owner and group, or none. A
// group that is not the one the group bits were given to gets no more than others had.
int native::CommitOutput(Handle handle) {
  if (!pending.active || pending.fd != handle) return EBADF;
  int code = 0;
  mode_t mode = pending.mode;
  if (pending.replacesFile) {
    if (!KeepOwner(pending.fd)) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    CopyAccessControl(pending.directory, pending.target, pending.fd);
  }
  if (pending.setMode && !GroupKept(pending.fd)) mode = GroupClassAsOther(mode);
  if (pending.setMode && os.fchmod(pending.fd, mode) != 0) code = errno;
  // The old target's bytes are not given up before the new ones are on disk.
  if (code == 0 && pending.replacesFile && os.fdatasync(pending.fd) != 0) code = errno;
  if (os.close(pending.fd) != 0 && code == 0) code = errno;
  pending.fd = -1;
  const bool listingCurrent = code == 0 && ListingIsCurrent(pending.directory);
  if (code == 0 && os.renameat(pending.directory, pending.temporary, pending.directory,
                               pending.target.c_str()) != 0) {
    code = errno;
  }
  if (code != 0) RemovePendingFile();
  std::string target = std::move(pending.target);
  int directory = pending.directory;
  EndPending();
  if (code == 0) NoteOwnChange(directory, listingCurrent, &target);
  return code;
}

void native::DiscardOutput(Handle handle) {
  if (!pending.active || pending.fd != handle) return;
  os.close(pending.fd);
  RemovePendingFile();
  EndPending();
}

}  // namespace platform
