// Between the POSIX platform files: descriptors, names looked up ignoring case, the new file
// of a target and the process. Every system call goes through the table of posix_calls.h.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/posix_calls.h"
#include "platform/system.h"

namespace platform::posix {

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
    if (fd_ >= 0) os.close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// open and openat, repeated where a signal interrupts them; never inherited by a child.
int OpenRetrying(const char* path, int flags);
int OpenAtRetrying(int dir, const char* name, int flags, mode_t mode = 0);

// Directories that are only walked, not read, need no read permission.
extern const int WalkFlags;

FileId IdOf(const struct stat& info);

// --- Names and listings (posix_names.cpp) --------------------------------------------------------

enum class Lookup { Found, Missing, Ambiguous, Failed };

// The one entry of the directory open as dir, which info describes, whose name equals name
// ignoring ASCII case. Failed leaves the reason in errno.
Lookup FindIgnoringCase(int dir, const struct stat& info, std::string_view name,
                        std::string& found);
Lookup FindIgnoringCase(int dir, std::string_view name, std::string& found);

// Whether the kept listing of the directory open as dir, if any, still stands for it: taken
// just before zandrel changes the directory itself.
bool ListingIsCurrent(int dir);

// After zandrel's own change of the directory open as dir (a new file made, or moved over
// added): a kept listing that was current just before it stands for the directory again,
// with added among its names. One that was not may lack what another process did before,
// and is dropped rather than stamped as if it were whole.
void NoteOwnChange(int dir, bool wasCurrent, const std::string* added);

// Opens path with flags, every component that does not exist as spelled replaced by the
// single entry of its directory that equals it ignoring case. resolved gets the path opened.
int OpenResolved(const char* path, int flags, std::string& resolved);

// Opens, below dir, every directory of the relative path but its last component, without
// following symbolic links and finding names ignoring case; dir is replaced by the last
// directory opened. name gets the last component.
int WalkToParent(Descriptor& dir, std::string_view path, std::string& name);

// The identity of the directory that holds the last component of path, which need not exist,
// and that component.
bool EntryOfPath(std::string_view path, EntryId& entry);

// --- The new file of a target (posix_target.cpp) -------------------------------------------------

// Removes the new file of the target being written, if any; safe in a signal handler.
void RemovePendingFile();

// --- The process (posix_process.cpp) -------------------------------------------------------------

// Writes all n bytes to fd; 0 or the code. Safe in a signal handler.
int WriteToDescriptor(int fd, const char* data, std::size_t n);

}  // namespace platform::posix
