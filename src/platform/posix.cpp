// The platform on POSIX (Linux): files, names looked up ignoring case, console, process.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

#if defined(__linux__)
#include <sys/xattr.h>
#endif

static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace platform {
namespace {

// --- Names ---------------------------------------------------------------------------------

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = x - 'A' + 'a';
    if (y >= 'A' && y <= 'Z') y = y - 'A' + 'a';
    if (x != y) return false;
  }
  return true;
}

enum class Lookup { Found, Missing, Ambiguous };

// The one entry of dir whose name equals name ignoring ASCII case.
Lookup FindIgnoringCase(const std::string& dir, std::string_view name, std::string& found) {
  DIR* stream = opendir(dir.empty() ? "." : dir.c_str());
  if (stream == nullptr) return Lookup::Missing;
  int matches = 0;
  while (const dirent* entry = readdir(stream)) {
    if (EqualIgnoringAsciiCase(entry->d_name, name)) {
      if (++matches > 1) break;
      found = entry->d_name;
    }
  }
  closedir(stream);
  return matches == 0 ? Lookup::Missing : matches == 1 ? Lookup::Found : Lookup::Ambiguous;
}

// Rewrites path so that every component that does not exist as spelled is replaced by the
// single entry of its directory that equals it ignoring case. A component with no such entry
// (or several) is missing: false, unless it is the last one and may be created as spelled.
bool ResolveIgnoringCase(const std::string& path, bool lastMayBeNew, std::string& resolved) {
  resolved.clear();
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('/', start);
    bool last = end == std::string::npos;
    std::string_view part(path.data() + start, (last ? path.size() : end) - start);
    std::string dir = resolved;  // everything before this component, without its '/'
    if (start > 0) resolved += '/';
    if (part.empty() || part == "." || part == "..") {
      resolved += part;
    } else {
      std::string spelled = resolved;
      spelled += part;
      struct stat info;
      std::string found;
      if (lstat(spelled.c_str(), &info) == 0) {
        resolved = std::move(spelled);
      } else if (FindIgnoringCase(start > 0 && dir.empty() ? "/" : dir, part, found) ==
                 Lookup::Found) {
        resolved += found;
      } else if (last && lastMayBeNew) {
        resolved = std::move(spelled);
      } else {
        return false;
      }
    }
    if (last) return true;
    start = end + 1;
  }
}

// --- Inputs that a target must never replace --------------------------------------------------

struct OpenInput {
  Handle handle = -1;
  dev_t device = 0;
  ino_t inode = 0;
};
OpenInput openInputs[4];

// An input that cannot be remembered is not opened, since nothing would then keep a target
// from replacing it.
int RememberInput(Handle handle) {
  struct stat info;
  if (fstat(handle, &info) != 0) return errno;
  for (OpenInput& slot : openInputs) {
    if (slot.handle == -1) {
      slot = {handle, info.st_dev, info.st_ino};
      return 0;
    }
  }
  return EMFILE;
}

void ForgetInput(Handle handle) {
  for (OpenInput& slot : openInputs) {
    if (slot.handle == handle) slot = {};
  }
}

bool IsOpenInput(const struct stat& info) {
  for (const OpenInput& slot : openInputs) {
    if (slot.handle != -1 && slot.device == info.st_dev && slot.inode == info.st_ino) return true;
  }
  return false;
}

int OpenRetrying(const char* path, int flags) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// --- Listings of directories, kept while they are seen unchanged ---------------------------------
//
// A new target is looked for ignoring case before it is created, which reads its whole
// directory. A tree of new targets would read each directory once per file; instead the names
// of a directory are kept, and used again while the directory has the same identity and the
// same modification and change times as when they were read. The names that zandrel itself
// creates are added, and the times taken again, at once.

struct Listing {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  timespec changed{};
  std::vector<std::string> names;
};

constexpr std::size_t MaxListings = 8;
constexpr std::size_t MaxListedNames = 2048;  // larger directories are read every time
std::vector<Listing> listings;                // the most recently used last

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

// The kept listing of dir, or a new one; null where dir cannot be read or is too large.
Listing* ListingOf(const std::string& dir, const struct stat& info) {
  for (std::size_t i = 0; i < listings.size(); ++i) {
    if (Matches(listings[i], info)) {
      std::rotate(listings.begin() + static_cast<std::ptrdiff_t>(i),
                  listings.begin() + static_cast<std::ptrdiff_t>(i) + 1, listings.end());
      return &listings.back();
    }
  }
  DIR* stream = opendir(dir.c_str());
  if (stream == nullptr) return nullptr;
  Listing listing;
  Stamp(listing, info);
  bool complete = true;
  while (const dirent* entry = readdir(stream)) {
    if (listing.names.size() == MaxListedNames) {
      complete = false;
      break;
    }
    listing.names.emplace_back(entry->d_name);
  }
  closedir(stream);
  if (!complete) return nullptr;
  std::erase_if(listings, [&](const Listing& kept) {
    return kept.device == info.st_dev && kept.inode == info.st_ino;  // outdated
  });
  if (listings.size() == MaxListings) listings.erase(listings.begin());
  listings.push_back(std::move(listing));
  return &listings.back();
}

// The one entry of a listing whose name equals name ignoring ASCII case.
Lookup FindInListing(const Listing& listing, std::string_view name, std::string& found) {
  int matches = 0;
  for (const std::string& entry : listing.names) {
    if (EqualIgnoringAsciiCase(entry, name)) {
      if (++matches > 1) return Lookup::Ambiguous;
      found = entry;
    }
  }
  return matches == 0 ? Lookup::Missing : Lookup::Found;
}

// Opens path when its directory exists as spelled and only its last component, a plain name,
// does not: that name is looked up in the directory's listing, kept or read now. False when
// this does not apply (the walk of ResolveIgnoringCase then decides); fd and errno are then
// untouched.
bool OpenInListedDirectory(const char* path, int flags, bool mayCreate, int& fd) {
  std::string_view whole(path);
  std::size_t slash = whole.rfind('/');
  std::string_view name = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  std::string dir = slash == std::string_view::npos ? "."
                    : slash == 0                    ? "/"
                                                    : std::string(whole.substr(0, slash));
  struct stat info;
  if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  Listing* listing = ListingOf(dir, info);
  if (listing == nullptr) return false;
  std::string resolved(whole);
  std::string found;
  bool listed =
      std::find(listing->names.begin(), listing->names.end(), name) != listing->names.end();
  if (listed) {
    // Exists as spelled after all (a dangling symbolic link): used as spelled.
  } else if (FindInListing(*listing, name, found) == Lookup::Found) {
    resolved.replace(resolved.size() - name.size(), name.size(), found);
  } else if (!mayCreate) {
    errno = ENOENT;
    fd = -1;
    return true;
  } else {
    found.clear();  // several entries match: created as spelled
  }
  fd = OpenRetrying(resolved.c_str(), mayCreate ? flags | O_CREAT : flags);
  if (fd >= 0 && mayCreate) {
    int saved = errno;
    // A name created here is the one change made to the directory: it joins the listing,
    // which then stands for the directory as it is now. Opening an existing entry may have
    // followed a symbolic link and created its target in any directory: then no listing is
    // trusted any more, since equal times need not mean no change on every file system.
    struct stat now;
    if (!listed && found.empty() && stat(dir.c_str(), &now) == 0 && listing->device == now.st_dev &&
        listing->inode == now.st_ino) {
      listing->names.emplace_back(name);
      Stamp(*listing, now);
    } else {
      listings.clear();
    }
    errno = saved;
  }
  return true;
}

// Opens path as spelled, or else as found ignoring case.
int OpenResolved(const char* path, int flags, bool mayCreate) {
  int fd = OpenRetrying(path, flags);
  if (fd >= 0 || errno != ENOENT) return fd;
  if (OpenInListedDirectory(path, flags, mayCreate, fd)) return fd;
  std::string resolved;
  if (!ResolveIgnoringCase(path, mayCreate, resolved)) {
    errno = ENOENT;
    return -1;
  }
  fd = OpenRetrying(resolved.c_str(), mayCreate ? flags | O_CREAT : flags);
  if (fd >= 0 && mayCreate) listings.clear();  // it may have created a name in a kept listing
  return fd;
}

// --- Processor faults -------------------------------------------------------------------------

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

alignas(16) char faultStack[64 * 1024];

}  // namespace

// --- Files ------------------------------------------------------------------------------------

int OpenExisting(const char* path, Handle& handle) {
  handle = OpenResolved(path, O_RDWR, false);
  if (handle < 0) return errno;
  int code = RememberInput(handle);
  if (code != 0) {
    close(handle);
    handle = -1;
  }
  return code;
}

int CreateOrReplace(const char* path, Handle& handle) {
  // Opened without truncation first, so that an open input is refused untouched.
  handle = OpenResolved(path, O_RDWR, true);
  if (handle < 0) return errno;
  struct stat info;
  int code = 0;
  if (fstat(handle, &info) != 0) {
    code = errno;
  } else if (IsOpenInput(info)) {
    code = EBUSY;
  } else if (S_ISREG(info.st_mode) && info.st_size > 0 && ftruncate(handle, 0) != 0) {
    code = errno;
  }
  if (code != 0) {
    close(handle);
    handle = -1;
  }
  return code;
}

int ReadAt(Handle handle, std::uint64_t offset, void* data, std::size_t n, std::size_t& count) {
  count = 0;
  while (count < n) {
    ssize_t done = pread(handle, static_cast<char*>(data) + count, n - count,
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
    ssize_t done = pwrite(handle, static_cast<const char*>(data) + written, n - written,
                          static_cast<off_t>(offset + written));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return errno;
    if (done == 0) return ENOSPC;
    written += static_cast<std::size_t>(done);
  }
  return 0;
}

int Seek(Handle handle, std::int64_t offset, SeekFrom from, std::uint64_t& position) {
  int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
  off_t result = lseek(handle, static_cast<off_t>(offset), whence);
  if (result < 0) return errno;
  position = static_cast<std::uint64_t>(result);
  return 0;
}

int Close(Handle handle) {
  ForgetInput(handle);
  // Not repeated on EINTR: on Linux the descriptor is gone whatever close returns.
  return close(handle) == 0 ? 0 : errno;
}

void ReadAttributes(Handle handle, std::vector<Attribute>& attributes) {
#if defined(__linux__)
  ssize_t size = flistxattr(handle, nullptr, 0);
  if (size <= 0) return;
  std::string names(static_cast<std::size_t>(size), '\0');
  size = flistxattr(handle, names.data(), names.size());
  if (size <= 0) return;
  names.resize(static_cast<std::size_t>(size));
  for (std::size_t at = 0; at < names.size();) {
    std::string name(names.c_str() + at);
    at += name.size() + 1;
    if (name.rfind("user.", 0) != 0) continue;
    ssize_t length = fgetxattr(handle, name.c_str(), nullptr, 0);
    if (length < 0) return;
    std::string value(static_cast<std::size_t>(length), '\0');
    length = fgetxattr(handle, name.c_str(), value.data(), value.size());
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
  (void)fsetxattr(handle, attribute.name.c_str(), attribute.value.data(), attribute.value.size(),
                  0);
#else
  (void)handle;
  (void)attribute;
#endif
}

// --- Process ----------------------------------------------------------------------------------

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

void PrepareProcess() {
  stack_t stack{};
  stack.ss_sp = faultStack;
  stack.ss_size = sizeof faultStack;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = ReportFault;
  action.sa_flags = SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(signal, &action, nullptr);
  // A reader that went away makes console writes fail, which is ignored, instead of ending us.
  signal(SIGPIPE, SIG_IGN);
}

void EndProcess(int status) {
  _exit(status);
}

}  // namespace platform
