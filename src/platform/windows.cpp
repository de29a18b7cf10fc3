// The platform on Windows: files through the Win32 API, read and written at offsets, with
// the inputs kept where a target must not replace them. Function for function the counterpart
// of posix.cpp; the system's own error codes are returned as they are (GetLastError, saved the
// moment a call fails). The new file of a target and the process have files of their own
// (windows_target.cpp, windows_process.cpp).
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32.h"

namespace platform {

// Windows finds names ignoring case itself.
bool native::SameEntryName(std::string_view a, std::string_view b) {
  return win32::EqualIgnoringAsciiCase(a, b);
}

namespace win32 {

char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

// --- Identities of files and directories ------------------------------------------------------

int IdentityOf(HANDLE file, FileId& identity, DWORD& attributes) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!win.GetFileInformationByHandle(file, &info)) return LastError();
  identity = {info.dwVolumeSerialNumber,
              (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  attributes = info.dwFileAttributes;
  return 0;
}

OwnedHandle OpenDirectory(const std::string& path, bool followLinks, bool pin) {
  DWORD access = pin ? FILE_TRAVERSE | FILE_READ_ATTRIBUTES : FILE_READ_ATTRIBUTES;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (pin ? 0 : FILE_SHARE_DELETE);
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return OwnedHandle(
      win.CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
}

std::string DirectoryBefore(std::string_view path, std::size_t end) {
  std::size_t at = end;
  while (at > 0 && !IsSeparator(path[at - 1]) && path[at - 1] != ':') --at;
  if (at == 0) return ".";
  std::string_view before = path.substr(0, at - 1);
  if (path[at - 1] == ':' || before.empty() || before.back() == ':') {
    return std::string(path.substr(0, at));
  }
  return std::string(before);
}

std::string DirectoryAt(std::string_view path, std::size_t end) {
  if (end == 0 || path[end - 1] == ':') return std::string(path.substr(0, end + 1));
  return std::string(path.substr(0, end));
}

bool NameOnDisk(const char* path, std::string& name) {
  WIN32_FIND_DATAA found;
  HANDLE search = win.FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  win.FindClose(search);
  name = found.cFileName;
  return true;
}

int EntryOf(const char* path, EntryId& entry) {
  std::string_view whole(path);
  // A directory that may be passed through but not listed gives no name of its own: the name
  // as given stands, and the file's identity does the rest (see ReplacesOpenInput).
  entry.nameOnDisk = NameOnDisk(path, entry.name);
  if (!entry.nameOnDisk) {
    if (GetLastError() != ERROR_ACCESS_DENIED) return LastError();
    std::size_t at = whole.size();
    while (at > 0 && !IsSeparator(whole[at - 1]) && whole[at - 1] != ':') --at;
    entry.name = std::string(whole.substr(at));
  }
  OwnedHandle parent = OpenDirectory(DirectoryBefore(whole, whole.size()), true, false);
  if (!parent.Valid()) return LastError();
  DWORD attributes = 0;
  return IdentityOf(parent.Get(), entry.directory, attributes);
}

namespace {

// An input that cannot be remembered is not opened, since nothing would then keep a target
// from replacing it.
int RememberInput(HANDLE file, const char* path) {
  FileId identity;
  EntryId entry;
  DWORD attributes = 0;
  if (int code = IdentityOf(file, identity, attributes); code != 0) return code;
  if (int code = EntryOf(path, entry); code != 0) return code;
  platform::RememberInput(AsPlatform(file), identity, std::move(entry), path);
  return 0;
}

}  // namespace
}  // namespace win32

using namespace win32;

// --- Files ------------------------------------------------------------------------------------

int native::OpenExisting(const char* path, Handle& handle) {
  handle = -1;
  // Only read, and shared for reading, writing and deleting: another program may go on using
  // the file, and a running program can be a source.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  OwnedHandle file(win.CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return LastError();
  int code = win32::RememberInput(file.Get(), path);
  if (code != 0) return code;
  handle = AsPlatform(file.Release());
  return 0;
}

namespace {

// At most 1 GiB a call, which a DWORD holds.
DWORD Chunk(std::size_t n) {
  return n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
}

}  // namespace

int native::ReadAt(Handle handle, std::uint64_t offset, void* data, std::size_t n,
                   std::size_t& count) {
  count = 0;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  HANDLE file = AsSystem(handle);
  if (!win.SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return LastError();
  auto step = [file](std::size_t, char* into, std::size_t left, std::size_t& moved) {
    DWORD done = 0;
    if (!win.ReadFile(file, into, Chunk(left), &done, nullptr)) {
      if (GetLastError() != ERROR_HANDLE_EOF) return LastError();
      done = 0;  // the end of the file
    }
    moved = done;
    return 0;
  };
  return ReadFully(step, static_cast<char*>(data), n, count);
}

namespace {

// The system names the file of an open handle with every link on the way resolved, as
// \\?\C:\... or \\?\UNC\server\...; the path is given back in its usual form.
int FinalPathOf(HANDLE file, std::string& real) {
  // Room for the longest path the system has ("\\?\" paths reach 32,767 characters): a
  // file reached by a short path may lie at a long one.
  std::string resolved(32768 + 8, '\0');
  DWORD length =
      win.GetFinalPathNameByHandleA(file, resolved.data(), static_cast<DWORD>(resolved.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0) return LastError();
  if (length >= resolved.size()) return ERROR_FILENAME_EXCED_RANGE;
  real.assign(resolved.data(), length);
  if (real.rfind("\\\\?\\UNC\\", 0) == 0) {
    real.erase(1, 6);  // "\\?\UNC\server" becomes "\\server"
  } else if (real.rfind("\\\\?\\", 0) == 0) {
    real.erase(0, 4);
  }
  return 0;
}

}  // namespace

int native::ReadWholeFile(const char* path, std::string& bytes, std::string* realPath,
                          const FileId* walked) {
  bytes.clear();
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  OwnedHandle file(win.CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return LastError();
  if (realPath != nullptr) realPath->clear();
  FileId opened;
  DWORD attributes = 0;
  bool found =
      walked != nullptr && IdentityOf(file.Get(), opened, attributes) == 0 && opened == *walked;
  if (realPath != nullptr && !found) {
    if (int code = FinalPathOf(file.Get(), *realPath); code != 0) return code;
  }
  std::uint64_t length = 0;
  if (int code = native::Seek(AsPlatform(file.Get()), 0, SeekFrom::End, length); code != 0) {
    return code;
  }
  bytes.resize(length);
  std::size_t count = 0;
  int code =
      length == 0 ? 0 : native::ReadAt(AsPlatform(file.Get()), 0, bytes.data(), length, count);
  bytes.resize(code == 0 ? count : 0);
  return code;
}

int native::WriteAt(Handle handle, std::uint64_t offset, const void* data, std::size_t n) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  HANDLE file = AsSystem(handle);
  if (!win.SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return LastError();
  return WriteToHandle(file, static_cast<const char*>(data), n);
}

int native::Seek(Handle handle, std::int64_t offset, SeekFrom from, std::uint64_t& position) {
  DWORD method = from == SeekFrom::Start     ? FILE_BEGIN
                 : from == SeekFrom::Current ? FILE_CURRENT
                                             : FILE_END;
  // A pipe or a device has no position; the system does not always say so itself.
  SetLastError(ERROR_SUCCESS);
  DWORD type = win.GetFileType(AsSystem(handle));
  if (type != FILE_TYPE_DISK) {
    return type == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS ? LastError()
                                                                        : ERROR_SEEK_ON_DEVICE;
  }
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER result;
  if (!win.SetFilePointerEx(AsSystem(handle), distance, &result, method)) return LastError();
  position = static_cast<std::uint64_t>(result.QuadPart);
  return 0;
}

int native::Close(Handle handle) {
  ForgetInput(handle);
  return win.CloseHandle(AsSystem(handle)) ? 0 : LastError();
}

int native::ListDirectory(const char* path, std::vector<Entry>& entries, FileId* listed) {
  if (listed != nullptr) *listed = {};
  entries.clear();
  std::string pattern = *path == '\0' ? std::string(".") : std::string(path);
  if (!IsSeparator(pattern.back()) && pattern.back() != ':') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA found;
  HANDLE search = win.FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    int code = LastError();
    // An empty root directory has not even "." and "..".
    return code == ERROR_FILE_NOT_FOUND ? 0 : code;
  }
  do {
    std::string_view name(found.cFileName);
    if (name == "." || name == "..") continue;
    EntryKind kind = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::Other
                     : (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? EntryKind::Directory
                                                                             : EntryKind::File;
    entries.push_back({std::string(name), kind});
  } while (win.FindNextFileA(search, &found));
  int code = GetLastError() == ERROR_NO_MORE_FILES ? 0 : LastError();
  win.FindClose(search);
  return code;
}

int native::Locate(const char* path, Located& located) {
  OwnedHandle file(win.CreateFileA(path, FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.Valid()) return LastError();
  FileId identity;
  DWORD attributes = 0;
  if (int code = IdentityOf(file.Get(), identity, attributes); code != 0) return code;
  std::string real;
  if (int code = FinalPathOf(file.Get(), real); code != 0) return code;
  located = {identity.volume, identity.index, (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, real};
  return 0;
}

// Each directory below the root down to path, made where missing. Windows finds names
// ignoring case itself; a part of the typed path that cannot be seen or made (a share that
// only lists) is left to the directories after it.
int native::MakeDirectory(const char* path, std::size_t typedLength) {
  std::string_view whole(path);
  for (std::size_t end = RootLength(whole) + 1; end <= whole.size(); ++end) {
    if (end < whole.size() && !IsSeparator(whole[end])) continue;
    if (IsSeparator(whole[end - 1]) || whole[end - 1] == ':') continue;  // a drive, "C:"
    std::string directory(whole.substr(0, end));
    DWORD attributes = win.GetFileAttributesA(directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (!win.CreateDirectoryA(directory.c_str(), nullptr) &&
          GetLastError() != ERROR_ALREADY_EXISTS) {
        int code = LastError();
        if (end < typedLength) continue;
        return code;
      }
      attributes = win.GetFileAttributesA(directory.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      if (end < typedLength) continue;
      return ERROR_PATH_NOT_FOUND;
    }
    // Below the typed directory a link is refused, as a target's directories refuse it.
    if (end > typedLength && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return ERROR_CANT_RESOLVE_FILENAME;
    }
  }
  return 0;
}

// "C:\WORK\SRC", the root "C:\", or a UNC directory as the system gives it.
bool native::CurrentDirectory(char* buffer, std::size_t size) {
  DWORD room = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  DWORD length = win.GetCurrentDirectoryA(room, buffer);
  if (length == 0 || length >= room) return false;
  if (length >= 2 && buffer[1] == ':') buffer[0] = UpperAscii(buffer[0]);
  return true;
}

int native::ChangeDirectory(const char* path) {
  return win.SetCurrentDirectoryA(path) ? 0 : LastError();
}

std::string native::ErrorText(int code) {
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  // The system's text ends in ".\r\n"; a code it has no text for is shown as a number.
  while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                        text[length - 1] == '.' || text[length - 1] == ' ')) {
    --length;
  }
  return length > 0 ? std::string(text, length) : "error " + std::to_string(code);
}

}  // namespace platform
