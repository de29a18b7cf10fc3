// Names on POSIX: names looked up ignoring ASCII case with the listings of directories kept
// while they are seen unchanged, the listing of a directory, and the making of directories.
// The separator is in slash_names.cpp.
#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/posix.h"

namespace platform {

namespace native {

// The system finds names as spelled; the lookup ignoring case (below) picks one entry.
bool SameEntryName(std::string_view a, std::string_view b) {
  return a == b;
}

}  // namespace native

namespace posix {
namespace {

std::string Lowered(std::string_view name) {
  std::string lowered(name);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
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
  void operator()(DIR* stream) const { os.closedir(stream); }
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
  std::unique_ptr<DIR, CloseStream> stream(os.fdopendir(copy.Get()));
  if (!stream) {
    if (errno == ENOMEM) throw std::bad_alloc();
    return nullptr;
  }
  copy.Release();
  Listing listing;
  Stamp(listing, info);
  errno = 0;
  while (const dirent* entry = os.readdir(stream.get())) AddName(listing, entry->d_name);
  if (errno != 0) return nullptr;  // a listing that ended early would miss names
  std::erase_if(listings, [&](const Listing& kept) {
    return kept.device == info.st_dev && kept.inode == info.st_ino;  // outdated
  });
  if (listings.size() == MaxListings) listings.erase(listings.begin());
  listings.push_back(std::move(listing));
  return &listings.back();
}

}  // namespace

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
  if (os.fstat(dir, &info) != 0) return Lookup::Failed;
  return FindIgnoringCase(dir, info, name, found);
}

bool ListingIsCurrent(int dir) {
  struct stat info;
  if (os.fstat(dir, &info) != 0) return false;
  return std::any_of(listings.begin(), listings.end(),
                     [&](const Listing& listing) { return Matches(listing, info); });
}

void NoteOwnChange(int dir, bool wasCurrent, const std::string* added) {
  struct stat info;
  if (os.fstat(dir, &info) != 0) return;
  auto same = [&](const Listing& listing) {
    return listing.device == info.st_dev && listing.inode == info.st_ino;
  };
  if (!wasCurrent) {
    std::erase_if(listings, same);
    return;
  }
  for (Listing& listing : listings) {
    if (!same(listing)) continue;
    if (added != nullptr) AddName(listing, *added);
    Stamp(listing, info);
  }
}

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
    if (!part.empty() && part != "." && part != ".." && os.lstat(spelled.c_str(), &info) != 0) {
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

namespace {

// Without following, a symbolic link is not a directory: ELOOP for a link, ENOTDIR for a
// file in the way.
int WhyNotEntered(int dir, const std::string& part, int code, bool followLinks) {
  if (code != ENOTDIR || followLinks) return code;
  struct stat info;
  if (os.fstatat(dir, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
    return ELOOP;
  }
  return ENOTDIR;
}

// Opens the directory part below dir in dir's place, creating it where no entry has its name,
// even ignoring case.
int EnterOrMake(Descriptor& dir, const std::string& part, bool followLinks) {
  const int flags = WalkFlags | (followLinks ? 0 : O_NOFOLLOW);
  std::string name = part;
  int next = OpenAtRetrying(dir.Get(), part.c_str(), flags);
  if (next < 0 && errno == ENOENT) {
    std::string found;
    Lookup lookup = FindIgnoringCase(dir.Get(), part, found);
    if (lookup == Lookup::Failed) return errno;
    if (lookup == Lookup::Found) {
      name = found;
    } else if (const bool listingCurrent = ListingIsCurrent(dir.Get());
               os.mkdirat(dir.Get(), part.c_str(), 0777) == 0) {
      NoteOwnChange(dir.Get(), listingCurrent, &part);
    } else if (errno != EEXIST) {
      return errno;
    }
    next = OpenAtRetrying(dir.Get(), name.c_str(), flags);
  }
  if (next < 0) return WhyNotEntered(dir.Get(), name, errno, followLinks);
  dir.Reset(next);
  return 0;
}

}  // namespace

bool EntryOfPath(std::string_view path, EntryId& entry) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string parent(path.substr(0, path.size() - name.size()));
  struct stat directory;
  if (os.stat(parent.empty() ? "." : parent.c_str(), &directory) != 0) return false;
  entry = {IdOf(directory), std::string(name)};
  return true;
}

}  // namespace posix

int native::MakeDirectory(const char* path, std::size_t typedLength) {
  std::string_view whole(path);
  posix::Descriptor dir(posix::OpenRetrying(IsAbsolutePath(whole) ? "/" : ".", posix::WalkFlags));
  if (dir.Get() < 0) return errno;
  std::size_t start = 0;
  while (start < whole.size()) {
    std::size_t end = std::min(whole.find('/', start), whole.size());
    std::string part(whole.substr(start, end - start));
    if (!part.empty() && part != ".") {
      if (int code = posix::EnterOrMake(dir, part, end <= typedLength); code != 0) return code;
    }
    start = end + 1;
  }
  return 0;
}

int native::Locate(const char* path, Located& located) {
  char real[PATH_MAX];
  if (os.realpath(path, real) == nullptr) return errno;
  struct stat info;
  if (os.stat(real, &info) != 0) return errno;
  const FileId id = posix::IdOf(info);
  located = {id.volume, id.index, S_ISDIR(info.st_mode), real};
  return 0;
}

int native::ListDirectory(const char* path, std::vector<Entry>& entries, FileId* listed) {
  using posix::Descriptor;
  if (listed != nullptr) *listed = {};
  entries.clear();
  Descriptor fd(posix::OpenRetrying(path, O_RDONLY | O_DIRECTORY));
  if (fd.Get() < 0) return errno;
  // A file's identity is the listing's own inode number on the directory's device: a read
  // that finds another there (a mount point, a file system that numbers its listings apart)
  // only has to check the file's path instead.
  struct stat directory;
  const bool deviceKnown = os.fstat(fd.Get(), &directory) == 0;
  if (deviceKnown && listed != nullptr) *listed = posix::IdOf(directory);
  DIR* stream = os.fdopendir(fd.Get());
  if (stream == nullptr) return errno;
  int dir = fd.Release();
  errno = 0;
  while (const dirent* entry = os.readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // A directory is looked at once, through the open directory, for the identity that the
    // loop check needs, and so is an entry of no type; a link is left to Locate.
    unsigned char type = entry->d_type;
    FileId id;
    bool identified = false;
    struct stat info;
    if (type == DT_REG) {
      identified = deviceKnown;
      id = {static_cast<std::uint64_t>(directory.st_dev), static_cast<std::uint64_t>(entry->d_ino)};
    } else if ((type == DT_DIR || type == DT_UNKNOWN) &&
               os.fstatat(dir, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_LNK;
      identified = type != DT_LNK;
      id = posix::IdOf(info);
    }
    entries.push_back({std::string(name),
                       type == DT_REG   ? EntryKind::File
                       : type == DT_DIR ? EntryKind::Directory
                                        : EntryKind::Other,
                       id, identified});
    errno = 0;
  }
  int code = errno;
  os.closedir(stream);
  return code;
}

}  // namespace platform
