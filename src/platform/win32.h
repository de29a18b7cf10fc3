// Between the Windows platform files: handles, error codes, identities of files and
// directories, the new file of a target and the process. Every call of windows_calls.h goes
// through its table.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/system.h"
#include "platform/windows_calls.h"

namespace platform::win32 {

inline HANDLE AsSystem(Handle handle) {
  return reinterpret_cast<HANDLE>(handle);
}
inline Handle AsPlatform(HANDLE handle) {
  return reinterpret_cast<Handle>(handle);
}

// The code of the call that just failed; never 0, even where the system left none.
inline int LastError() {
  DWORD code = GetLastError();
  return code == ERROR_SUCCESS ? ERROR_GEN_FAILURE : static_cast<int>(code);
}

char UpperAscii(char c);
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

// A handle closed when it goes out of scope, unless it is handed on: an exception (out of
// memory) on the way leaks none.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.Release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.Release();
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { Close(); }
  HANDLE Get() const { return handle_; }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE) win.CloseHandle(Release());
  }

 private:
  HANDLE handle_;
};

// --- Identities of files and directories (windows.cpp) -------------------------------------------

int IdentityOf(HANDLE file, FileId& identity, DWORD& attributes);

// Opens a directory for its identity. pin keeps it from being renamed, removed or replaced
// while the handle is open: the handle may traverse the directory, which takes part in
// sharing as reading does, and shares no delete access. Neither needs permission to list it.
OwnedHandle OpenDirectory(const std::string& path, bool followLinks, bool pin);

// The directory that holds the last component of path[0, end): "X:\" and "\" keep their
// separator, since without it they would name the current directory of a drive.
std::string DirectoryBefore(std::string_view path, std::size_t end);

// The directory that path[0, end) names, path[end] being the separator after it: "X:\" and
// "\" keep that separator.
std::string DirectoryAt(std::string_view path, std::size_t end);

// The name of path's last component as its directory holds it (its own case, and the long
// form of a short name); false where there is no such entry.
bool NameOnDisk(const char* path, std::string& name);

// The directory entry of path's last component, as its directory holds it.
int EntryOf(const char* path, EntryId& entry);

// --- The new file of a target (windows_target.cpp) -----------------------------------------------

// Removes the new file of the target being written, if any; safe in the fault and interrupt
// handlers.
void RemovePendingFile();

// The console handler runs on a thread of its own: creating the new file and recording it,
// its commit, its discarding and the handler's removal of it hold this lock, so that the
// handler never runs between two of their steps.
void LockPending();

// --- The process (windows_process.cpp) -----------------------------------------------------------

// Writes all n bytes to handle; 0 or the code. Allocates nothing.
int WriteToHandle(HANDLE handle, const char* data, std::size_t n);

}  // namespace platform::win32
