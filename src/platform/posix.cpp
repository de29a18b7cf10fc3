// The platform on POSIX (Linux): files, names looked up ignoring case, targets replaced whole,
// console, process.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/native.h"
#include "platform/platform.h"

#if defined(__linux__)
#include <sys/xattr.h>
#endif

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace platform {

const char Separator = '/';

void UseNativeSeparators(char* name, std::size_t n) {
  std::replace(name, name + n, '\\', '/');
}

bool IsSeparator(char c) {
  return c == '/';
}

bool IsAbsolutePath(std::string_view path) {
  return !path.empty() && path[0] == '/';
}

bool IsReservedName(std::string_view) {
  return false;
}

namespace {

// --- Names ---------------------------------------------------------------------------------

std::string Lowered(std::string_view name) {
  std::string lowered(name);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

enum class Lookup { Found, Missing, Ambiguous, Failed };

// A descriptor closed when it goes out of scope, unless it is handed on: an exception (out of
// memory) on the way leaks none.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Reset(-1); }
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Directories that are only walked, not read, need no read permission.
#if defined(O_PATH)
constexpr int WalkFlags = O_PATH | O_DIRECTORY;
#else
constexpr int WalkFlags = O_RDONLY | O_DIRECTORY;
#endif

int OpenRetrying(const char* path, int flags) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int OpenAtRetrying(int dir, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = openat(dir, name, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// --- Listings of directories, kept while they are seen unchanged ---------------------------------
//
// A name that does not exist as spelled is looked for ignoring case, which reads its whole
// directory. A tree of new targets would read each directory once per file; instead the names
// of a directory are kept, indexed by their lower-case form, and used again while the
// directory has the same identity and the same modification and change times as when they
// were read. The names that zandrel itself creates are added, and the times taken again, at
// once.

struct Listing {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
  std::unordered_set<std::string> names;
  std::unordered_map<std::string, std::string> byLowered;  // "" where several names match
};

constexpr std::size_t MaxListings = 256;
std::vector<Listing> listings;  // the most recently used last

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool Matches(const Listing& listing, const struct stat& info) {
  return listing.device == info.st_dev && listing.inode == info.st_ino &&
         SameTime(listing.modified, info.st_mtim) && SameTime(listing.changed, info.st_ctim);
}

void Stamp(Listing& listing, const struct stat& info) {
  listing.device = info.st_dev;
  listing.inode = info.st_ino;
  listing.modified = info.st_mtim;
  listing.changed = info.st_ctim;
}

void AddName(Listing& listing, std::string name) {
  auto [at, added] = listing.byLowered.try_emplace(Lowered(name), name);
  if (!added && at->second != name) at->second.clear();
  listing.names.insert(std::move(name));
}

struct CloseStream {
  void operator()(DIR* stream) const { closedir(stream); }
};

// The kept listing of the directory open as dir (which stays open), or a new one; null, with
// errno set, where it cannot be read whole.
Listing* ListingOf(int dir, const struct stat& info) {
  for (std::size_t i = 0; i < listings.size(); ++i) {
    if (Matches(listings[i], info)) {
      std::rotate(listings.begin() + static_cast<std::ptrdiff_t>(i),
                  listings.begin() + static_cast<std::ptrdiff_t>(i) + 1, listings.end());
      return &listings.back();
    }
  }
  Descriptor copy(OpenAtRetrying(dir, ".", O_RDONLY | O_DIRECTORY));
  if (copy.Get() < 0) return nullptr;
  std::unique_ptr<DIR, CloseStream> stream(fdopendir(copy.Get()));
  if (!stream) {
    if (errno == ENOMEM) throw std::bad_alloc();
    return nullptr;
  }
  copy.Release();
  Listing listing;
  Stamp(listing, info);
  errno = 0;
  while (const dirent* entry = readdir(stream.get())) AddName(listing, entry->d_name);
  if (errno != 0) return nullptr;  // a listing that ended early would miss names
  std::erase_if(listings, [&](const Listing& kept) {
    return kept.device == info.st_dev && kept.inode == info.st_ino;  // outdated
  });
  if (listings.size() == MaxListings) listings.erase(listings.begin());
  listings.push_back(std::move(listing));
  return &listings.back();
}

// The one entry of the directory open as dir, which info describes, whose name equals name
// ignoring ASCII case. Failed leaves the reason in errno.
Lookup FindIgnoringCase(int dir, const struct stat& info, std::string_view name,
                        std::string& found) {
  Listing* listing = ListingOf(dir, info);
  // A directory that may be searched but not read has only the names as spelled.
  if (listing == nullptr) return errno == EACCES ? Lookup::Missing : Lookup::Failed;
  auto match = listing->byLowered.find(Lowered(name));
  if (match == listing->byLowered.end()) return Lookup::Missing;
  if (match->second.empty()) return Lookup::Ambiguous;
  found = match->second;
  return Lookup::Found;
}

Lookup FindIgnoringCase(int dir, std::string_view name, std::string& found) {
  struct stat info;
  if (fstat(dir, &info) != 0) return Lookup::Failed;
  return FindIgnoringCase(dir, info, name, found);
}

// After zandrel changed the directory open as dir by adding (or replacing) name: its kept
// listing, if any, stands for the directory as it is now.
void NoteCreated(int dir, const std::string& name) {
  Listing* kept = nullptr;
  struct stat info;
  for (Listing& listing : listings) {
    if (kept == nullptr && fstat(dir, &info) != 0) return;
    if (listing.device == info.st_dev && listing.inode == info.st_ino) kept = &listing;
  }
  if (kept == nullptr) return;
  AddName(*kept, name);
  Stamp(*kept, info);
}

// Opens path with flags, every component that does not exist as spelled replaced by the
// single entry of its directory that equals it ignoring case. resolved gets the path opened.
int OpenResolved(const char* path, int flags, std::string& resolved) {
  resolved = path;
  int fd = OpenRetrying(path, flags);
  if (fd >= 0 || errno != ENOENT) return fd;
  std::string_view whole(path);
  resolved.clear();
  std::size_t start = 0;
  if (!whole.empty() && whole[0] == '/') {
    resolved = "/";
    start = 1;
  }
  while (true) {
    std::size_t end = whole.find('/', start);
    bool last = end == std::string_view::npos;
    std::string_view part = whole.substr(start, (last ? whole.size() : end) - start);
    std::string spelled = resolved + std::string(part);
    struct stat info;
    if (!part.empty() && part != "." && part != ".." && lstat(spelled.c_str(), &info) != 0) {
      if (errno != ENOENT) return -1;
      Descriptor dir(OpenRetrying(resolved.empty() ? "." : resolved.c_str(), WalkFlags));
      if (dir.Get() < 0) return -1;
      std::string found;
      Lookup lookup = FindIgnoringCase(dir.Get(), part, found);
      if (lookup == Lookup::Failed) return -1;
      if (lookup != Lookup::Found) {
        errno = ENOENT;
        return -1;
      }
      spelled = resolved + found;
    }
    resolved = std::move(spelled);
    if (last) break;
    resolved += '/';
    start = end + 1;
  }
  return OpenRetrying(resolved.c_str(), flags);
}

// --- Inputs whose directory entries a target must never replace --------------------------------

struct OpenInput {
  Handle handle = -1;
  dev_t directoryDevice = 0;  // the directory entry that was opened
  ino_t directoryInode = 0;
  std::string name;
  dev_t fileDevice = 0;  // the file itself
  ino_t fileInode = 0;
  std::string path;  // as opened, to find the entry a link leads to
};
std::vector<OpenInput> openInputs;

std::string_view LastComponent(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The identity of the directory that holds the last component of path, which need not exist.
// name is a part of path.
bool ParentOf(std::string_view path, struct stat& directory, std::string_view& name) {
  name = LastComponent(path);
  std::string parent(path.substr(0, path.size() - name.size()));
  return stat(parent.empty() ? "." : parent.c_str(), &directory) == 0;
}

// An input that cannot be remembered is not opened, since nothing would then keep a target
// from replacing it.
int RememberInput(int fd, const std::string& resolved) {
  struct stat directory;
  struct stat file;
  std::string_view name;
  if (!ParentOf(resolved, directory, name) || fstat(fd, &file) != 0) return errno;
  openInputs.push_back({fd, directory.st_dev, directory.st_ino, std::string(name), file.st_dev,
                        file.st_ino, resolved});
  return 0;
}

void ForgetInput(Handle handle) {
  std::erase_if(openInputs, [&](const OpenInput& input) { return input.handle == handle; });
}

// Whether replacing name in directory (what stands there described by entry, where it
// exists) would replace an open input: its own directory entry, or, where the input was
// opened through a symbolic link, the entry the link leads to. Another name of the same file
// (a hard link) is safe to replace.
bool ReplacesOpenInput(const struct stat& directory, std::string_view name, bool exists,
                       const struct stat& entry) {
  for (const OpenInput& input : openInputs) {
    if (input.directoryDevice == directory.st_dev && input.directoryInode == directory.st_ino &&
        input.name == name) {
      return true;
    }
    if (!exists || entry.st_dev != input.fileDevice || entry.st_ino != input.fileInode) continue;
    char real[PATH_MAX];
    struct stat realDirectory;
    std::string_view realName;
    if (realpath(input.path.c_str(), real) == nullptr || !ParentOf(real, realDirectory, realName)) {
      return true;  // cannot tell: refused
    }
    if (realDirectory.st_dev == directory.st_dev && realDirectory.st_ino == directory.st_ino &&
        realName == name) {
      return true;
    }
  }
  return false;
}

// --- The new file of a target ---------------------------------------------------------------
//
// One target is written at a time, into a new file beside it. What a signal handler needs to
// remove it waits in fixed storage.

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
mode_t creationMask = 022;

void RemovePendingFile() {
  if (pending.active) unlinkat(pending.directory, pending.temporary, 0);
}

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

// ".NAME.zandrel-XXXXXX", NAME cut so that the whole fits a file name.
void MakeTemporaryName(std::string_view target, char (&name)[NAME_MAX + 1]) {
  static unsigned long counter = 0;
  static const unsigned long process = static_cast<unsigned long>(getpid());
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long seed =
      static_cast<unsigned long>(now.tv_nsec) ^ (process << 16) ^ (++counter * 2654435761u);
  static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  char suffix[7];
  for (int i = 0; i < 6; ++i) {
    suffix[i] = digits[seed % 36];
    seed /= 36;
  }
  suffix[6] = '\0';
  std::size_t keep = std::min<std::size_t>(target.size(), NAME_MAX - 16);
  std::string text = "." + std::string(target.substr(0, keep)) + ".zandrel-" + suffix;
  std::memcpy(name, text.c_str(), text.size() + 1);
}

// Opens, below dir, every directory of the relative path but its last component, without
// following symbolic links and finding names ignoring case; dir is replaced by the last
// directory opened. name gets the last component.
int WalkToParent(Descriptor& dir, std::string_view path, std::string& name) {
  while (true) {
    std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) {
      name = path;
      return 0;
    }
    std::string part(path.substr(0, slash));
    path.remove_prefix(slash + 1);
    if (part.empty() || part == ".") continue;
    int next = OpenAtRetrying(dir.Get(), part.c_str(), WalkFlags | O_NOFOLLOW);
    if (next < 0 && errno == ENOENT) {
      std::string found;
      Lookup lookup = FindIgnoringCase(dir.Get(), part, found);
      if (lookup == Lookup::Failed) return errno;
      if (lookup != Lookup::Found) return ENOENT;
      next = OpenAtRetrying(dir.Get(), found.c_str(), WalkFlags | O_NOFOLLOW);
    }
    if (next < 0) return errno == ENOTDIR ? ELOOP : errno;
    dir.Reset(next);
  }
}

// The entry of dir that the target name stands for: as spelled, or else the single entry
// that equals it ignoring case, or else (a new target) as spelled. Gives 0 or the code of a
// failed look; exists and info tell what stands there now.
int FindTarget(int dir, const struct stat& directory, std::string& name, bool& exists,
               struct stat& info) {
  exists = fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists) return 0;
  if (errno != ENOENT) return errno;
  std::string found;
  Lookup lookup = FindIgnoringCase(dir, directory, name, found);
  if (lookup == Lookup::Failed) return errno;
  if (lookup != Lookup::Found) return 0;
  exists = fstatat(dir, found.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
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
  } else if (fstatat(dir, name.c_str(), &followed, 0) == 0 && S_ISREG(followed.st_mode)) {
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

// --- Processor faults and signals ---------------------------------------------------------------

void WriteAll(int fd, const char* text, std::size_t n) {
  while (n > 0) {
    ssize_t done = write(fd, text, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return;
    text += done;
    n -= static_cast<std::size_t>(done);
  }
}

void ReportFault(int signal) {
  RemovePendingFile();
  const char* name = signal == SIGSEGV  ? "invalid memory access"
                     : signal == SIGBUS ? "bus error"
                     : signal == SIGFPE ? "arithmetic fault"
                                        : "illegal instruction";
  static const char head[] = "Exception occured: ";
  static const char tail[] = "\r\nProgram is terminated.\r\n";
  WriteAll(1, head, sizeof head - 1);
  WriteAll(1, name, std::strlen(name));
  WriteAll(1, tail, sizeof tail - 1);
  _exit(2);
}

// An interrupt or termination: the new file goes, then the signal ends the process as usual.
void EndBySignal(int signal) {
  RemovePendingFile();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

// Descriptors 0, 1 and 2 that are not open would be taken by the first files opened, and the
// console would then read or write them.
void OpenMissingStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null < 0) _exit(2);  // a file of the run would take the stream's place
    if (null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

alignas(16) char faultStack[64 * 1024];

}  // namespace

namespace native {

// --- Files ------------------------------------------------------------------------------------

int OpenExisting(const char* path, Handle& handle) {
  handle = -1;
  std::string resolved;
  int fd = OpenResolved(path, O_RDWR, resolved);
  // zandrel never writes an input: one it may only read is read.
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    fd = OpenResolved(path, O_RDONLY, resolved);
  }
  if (fd < 0) return errno;
  Descriptor file(fd);
  int code = RememberInput(fd, resolved);
  if (code != 0) return code;
  handle = file.Release();
  return 0;
}

namespace {

// Opens the directory that the target path ends in: the typed directory as typed, then the
// header name's directories without following links. name gets the last component, info
// the directory's status.
int OpenTargetDirectory(std::string_view path, std::size_t typedLength, std::string& name, int& dir,
                        struct stat& info) {
  std::size_t last = path.rfind('/');  // at typedLength or after it
  std::string_view prefix = path.substr(0, last + 1);
  name = path.substr(last + 1);
  if (walked.fd.Get() >= 0 && walked.path == prefix && fstat(walked.fd.Get(), &info) == 0 &&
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
  if (fstat(fd.Get(), &info) != 0) return errno;
  walked.path = prefix;
  walked.fd.Reset(fd.Release());
  dir = walked.fd.Get();
  return 0;
}

}  // namespace

namespace {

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
  if (ReplacesOpenInput(directory, name, exists, entry)) return EBUSY;
  return 0;
}

}  // namespace

int CheckOutput(const char* path, std::size_t typedLength) {
  int dir = -1;
  std::string name;
  bool exists = false;
  struct stat entry {};
  return CheckTarget(path, typedLength, dir, name, exists, entry);
}

int CreateOutput(const char* path, std::size_t typedLength, Handle& handle) {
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
    MakeTemporaryName(name, pending.temporary);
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

namespace {

// Opens the directory part below dir in dir's place, creating it where no entry has its name,
// even ignoring case.
int EnterOrMake(Descriptor& dir, const std::string& part, bool followLinks) {
  const int flags = WalkFlags | (followLinks ? 0 : O_NOFOLLOW);
  int next = OpenAtRetrying(dir.Get(), part.c_str(), flags);
  if (next < 0 && errno == ENOENT) {
    std::string name = part;
    std::string found;
    Lookup lookup = FindIgnoringCase(dir.Get(), part, found);
    if (lookup == Lookup::Failed) return errno;
    if (lookup == Lookup::Found) {
      name = found;
    } else if (mkdirat(dir.Get(), part.c_str(), 0777) == 0) {
      NoteCreated(dir.Get(), part);
    } else if (errno != EEXIST) {
      return errno;
    }
    next = OpenAtRetrying(dir.Get(), name.c_str(), flags);
  }
  // Without following, a symbolic link is not a directory.
  if (next < 0) return errno == ENOTDIR && !followLinks ? ELOOP : errno;
  dir.Reset(next);
  return 0;
}

}  // namespace

int MakeDirectory(const char* path, std::size_t typedLength) {
  std::string_view whole(path);
  Descriptor dir(OpenRetrying(!whole.empty() && whole[0] == '/' ? "/" : ".", WalkFlags));
  if (dir.Get() < 0) return errno;
  std::size_t start = 0;
  while (start < whole.size()) {
    std::size_t end = std::min(whole.find('/', start), whole.size());
    std::string part(whole.substr(start, end - start));
    if (!part.empty() && part != ".") {
      if (int code = EnterOrMake(dir, part, end <= typedLength); code != 0) return code;
    }
    start = end + 1;
  }
  return 0;
}

// A signal may come at any point: until the new file is renamed or removed, the handler
// removes it; after that, removing its name finds nothing. The owner is set before the
// permissions, since a change of owner clears the set-user-ID and set-group-ID bits.
int CommitOutput(Handle handle) {
  if (!pending.active || pending.fd != handle) return EBADF;
  int code = 0;
  if (pending.keepOwner && fchown(pending.fd, pending.owner, pending.group) != 0) code = errno;
  if (code == 0 && fchmod(pending.fd, pending.mode) != 0) code = errno;
  // The old target's bytes are not given up before the new ones are on disk.
  if (code == 0 && pending.syncFirst && fdatasync(pending.fd) != 0) code = errno;
  if (close(pending.fd) != 0 && code == 0) code = errno;
  pending.fd = -1;
  if (code == 0 && renameat(pending.directory, pending.temporary, pending.directory,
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

void DiscardOutput(Handle handle) {
  if (!pending.active || pending.fd != handle) return;
  close(pending.fd);
  RemovePendingFile();
  EndPending();
}

int ReadAt(Handle handle, std::uint64_t offset, void* data, std::size_t n, std::size_t& count) {
  count = 0;
  while (count < n) {
    ssize_t done = pread(static_cast<int>(handle), static_cast<char*>(data) + count, n - count,
                         static_cast<off_t>(offset + count));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return errno;
    if (done == 0) break;
    count += static_cast<std::size_t>(done);
  }
  return 0;
}

int WriteAt(Handle handle, std::uint64_t offset, const void* data, std::size_t n) {
  std::size_t written = 0;
  while (written < n) {
    ssize_t done = pwrite(static_cast<int>(handle), static_cast<const char*>(data) + written,
                          n - written, static_cast<off_t>(offset + written));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return errno;
    if (done == 0) return ENOSPC;
    written += static_cast<std::size_t>(done);
  }
  return 0;
}

int Seek(Handle handle, std::int64_t offset, SeekFrom from, std::uint64_t& position) {
  int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  off_t result = lseek(static_cast<int>(handle), static_cast<off_t>(offset), whence);
  if (result < 0) return errno;
  position = static_cast<std::uint64_t>(result);
  return 0;
}

int Close(Handle handle) {
  ForgetInput(handle);
  // Not repeated on EINTR: on Linux the descriptor is gone whatever close returns.
  return close(static_cast<int>(handle)) == 0 ? 0 : errno;
}

void ReadAttributes(Handle handle, std::vector<Attribute>& attributes) {
#if defined(__linux__)
  int fd = static_cast<int>(handle);
  ssize_t size = flistxattr(fd, nullptr, 0);
  if (size <= 0) return;
  std::string names(static_cast<std::size_t>(size), '\0');
  size = flistxattr(fd, names.data(), names.size());
  if (size <= 0) return;
  names.resize(static_cast<std::size_t>(size));
  for (std::size_t at = 0; at < names.size();) {
    std::string name(names.c_str() + at);
    at += name.size() + 1;
    if (name.rfind("user.", 0) != 0) continue;
    ssize_t length = fgetxattr(fd, name.c_str(), nullptr, 0);
    if (length < 0) return;
    std::string value(static_cast<std::size_t>(length), '\0');
    length = fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (length < 0) return;
    value.resize(static_cast<std::size_t>(length));
    attributes.push_back({std::move(name), std::move(value)});
  }
#else
  (void)handle;
  (void)attributes;
#endif
}

void WriteAttribute(Handle handle, const Attribute& attribute) {
#if defined(__linux__)
  (void)fsetxattr(static_cast<int>(handle), attribute.name.c_str(), attribute.value.data(),
                  attribute.value.size(), 0);
#else
  (void)handle;
  (void)attribute;
#endif
}

int ListDirectory(const char* path, std::vector<Entry>& entries) {
  entries.clear();
  int fd = OpenRetrying(path, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return errno;
  DIR* stream = fdopendir(fd);
  if (stream == nullptr) {
    int code = errno;
    close(fd);
    return code;
  }
  errno = 0;
  while (const dirent* entry = readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat info;
      if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_LNK;
      }
    }
    entries.push_back({std::string(name), type == DT_REG   ? EntryKind::File
                                          : type == DT_DIR ? EntryKind::Directory
                                                           : EntryKind::Other});
    errno = 0;
  }
  int code = errno;
  closedir(stream);
  return code;
}

bool CurrentDirectory(char* buffer, std::size_t size) {
  return getcwd(buffer, size) != nullptr;
}

void ConsoleWrite(const void* data, std::size_t n) {
  WriteAll(1, static_cast<const char*>(data), n);
}

ConsoleInput ConsoleRead(unsigned char& byte) {
  while (true) {
    ssize_t done = read(0, &byte, 1);
    if (done == 1) return ConsoleInput::Byte;
    if (done == 0) return ConsoleInput::End;
    if (errno != EINTR) return ConsoleInput::Failed;
  }
}

}  // namespace native

// --- Process ----------------------------------------------------------------------------------

void PrepareProcess() {
  OpenMissingStandardStreams();
  creationMask = umask(022);
  umask(creationMask);
  stack_t stack{};
  stack.ss_sp = faultStack;
  stack.ss_size = sizeof faultStack;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = ReportFault;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(signal, &action, nullptr);
  // Signals that end the process remove the new file of a target first; one that the caller
  // had set to be ignored stays ignored.
  action.sa_handler = EndBySignal;
  action.sa_flags = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2}) {
    struct sigaction before {};
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
      sigaction(signal, &action, nullptr);
    }
  }
  // A reader that went away makes console writes fail, which is ignored, and a file-size
  // limit makes a write fail, which is reported, instead of either ending the process.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

void EndProcess(int status) {
  _exit(status);
}

}  // namespace platform
