// The new file of a target on Windows: created beside the target, moved over its name once
// complete; the counterpart of posix_target.cpp.
//
// One target is written at a time. Its new file is in one of these states:
//
//   none      no target is written; pending.newPath is empty. Cleanup does nothing.
//   held      CreateOutput holds the directories of the target's path open, from the typed
//             one down, so that none can be swapped for a link; nothing exists to remove.
//   writing   the new file exists and is open (pending.file), its path in pending.newPath.
//             Cleanup (a fault, an interrupt, DiscardOutput, a failed commit) deletes it; a
//             file still open goes when its handle closes, which the end of the process does.
//   closed    CommitOutput has flushed and closed it and moves it over the target, tried
//             again while another program holds the target open; cleanup deletes it, and
//             after the move finds nothing.
//   committed the move is done or the new file removed; back to none.
//
// The new file's path waits in fixed storage where the interrupt and fault handlers reach it.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32.h"

namespace platform {
namespace win32 {
namespace {

struct PendingOutput {
  HANDLE file = INVALID_HANDLE_VALUE;
  char newPath[MAX_PATH] = {};  // empty while no target is written
  std::string target;           // the name the new file is moved over
  DWORD attributes = 0;         // those of the replaced target that the new file keeps
  bool replacesFile = false;    // its bytes reach the disk before the old ones are given up
  std::vector<OwnedHandle> directories;
};
PendingOutput pending;

void EndPending() {
  pending.directories.clear();
  pending.file = INVALID_HANDLE_VALUE;
  pending.newPath[0] = '\0';
  pending.target.clear();
}

}  // namespace

// Safe in the fault and interrupt handlers: no allocation. A file still open is removed when
// its handle closes, which the end of the process does. The new file of a read-only target is
// read-only itself from just before its move, and could not be removed so.
void RemovePendingFile() {
  if (pending.newPath[0] == '\0') return;
  win.SetFileAttributesA(pending.newPath, FILE_ATTRIBUTE_NORMAL);
  win.DeleteFileA(pending.newPath);
}

namespace {

SRWLOCK pendingLock = SRWLOCK_INIT;

struct PendingHeld {
  PendingHeld() { AcquireSRWLockExclusive(&pendingLock); }
  ~PendingHeld() { ReleaseSRWLockExclusive(&pendingLock); }
  PendingHeld(const PendingHeld&) = delete;
  PendingHeld& operator=(const PendingHeld&) = delete;
};

}  // namespace

void LockPending() {
  AcquireSRWLockExclusive(&pendingLock);
}

namespace {

constexpr std::string_view NotInNames = "*?\"<>|";

// What the checks of a new target found: the directories held open, the target's directory
// and the name the new file is to take at its commit.
struct TargetPlace {
  std::vector<OwnedHandle> directories;
  FileId directory;
  std::string directoryPath;  // with its trailing separator, ready for a name
  std::string name;           // the existing entry's own name, or the name as spelled
  bool replacesFile = false;
  DWORD attributes = 0;         // those of an existing target that its replacement keeps
  bool amongOriginals = false;  // a directory below the typed one is the source directory
};

// The source directory of the run, whose files no target may replace.
struct Originals {
  bool known = false;
  FileId directory;
};
Originals originals;

// Whether the directory typed as path is the source directory or lies below it: its parents
// by name, up to the root of its drive or share. One that cannot be opened counts as not.
bool TypedAmongOriginals(const std::string& path) {
  char whole[MAX_PATH];
  DWORD length = GetFullPathNameA(path.c_str(), sizeof whole, whole, nullptr);
  if (length == 0 || length >= sizeof whole) return false;
  std::string directory(whole, length);
  while (true) {
    OwnedHandle handle = OpenDirectory(directory, true, false);
    FileId identity;
    DWORD attributes = 0;
    if (!handle.Valid() || IdentityOf(handle.Get(), identity, attributes) != 0) return false;
    if (identity == originals.directory) return true;
    while (!directory.empty() && IsSeparator(directory.back())) directory.pop_back();
    std::string parent = DirectoryBefore(directory, directory.size());
    if (parent == "." || parent.size() >= directory.size()) return false;
    directory = parent;
  }
}

// Holds each directory of path open from the typed one down; below the typed one, a
// directory that is a reparse point (a symbolic link, a junction) is refused.
int HoldDirectories(std::string_view path, std::size_t typedLength, std::size_t lastStart,
                    TargetPlace& place) {
  std::size_t end = typedLength;
  bool typed = true;
  while (true) {
    std::string directory = DirectoryAt(path, end);
    OwnedHandle handle = OpenDirectory(directory, typed, true);
    if (!handle.Valid()) {
      int code = LastError();
      return code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code;
    }
    DWORD attributes = 0;
    int code = IdentityOf(handle.Get(), place.directory, attributes);
    place.directories.push_back(std::move(handle));
    if (code != 0) return code;
    if (!typed && originals.known && place.directory == originals.directory) {
      place.amongOriginals = true;
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_PATH_NOT_FOUND;
    // Asked by name too, which is safe now that the entry is held: wine tells a link only so.
    if (!typed &&
        ((attributes | win.GetFileAttributesA(directory.c_str())) & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return ERROR_CANT_RESOLVE_FILENAME;
    }
    typed = false;
    // The next component that names a directory: empty ones and "." change nothing.
    std::size_t start = end + 1;
    while (true) {
      if (start >= lastStart) return 0;
      std::size_t stop = start;
      while (!IsSeparator(path[stop])) ++stop;
      std::string_view part = path.substr(start, stop - start);
      if (!part.empty() && part != ".") {
        end = stop;
        break;
      }
      start = stop + 1;
    }
  }
}

// The entry that an open input leads to: the system names the file of an open handle with
// every link on the way resolved.
bool RealEntry(Handle input, const std::string&, EntryId& entry) {
  char path[MAX_PATH + 8];
  DWORD length = win.GetFinalPathNameByHandleA(AsSystem(input), path, sizeof path,
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  return length != 0 && length < sizeof path && EntryOf(path, entry) == 0;
}

// The attributes a replaced target hands on to the file that replaces it.
constexpr DWORD KeptAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Every check that creating the new file for path makes, in order; nothing is created.
int CheckTarget(const char* path, std::size_t typedLength, TargetPlace& place) {
  std::string_view whole(path);
  if (typedLength >= whole.size() || !IsSeparator(whole[typedLength])) return ERROR_ACCESS_DENIED;
  std::size_t lastStart = whole.size();
  while (lastStart > typedLength + 1 && !IsSeparator(whole[lastStart - 1])) --lastStart;
  std::string_view spelled = whole.substr(lastStart);
  if (spelled.empty() || spelled == "." || spelled == "..") return ERROR_ACCESS_DENIED;
  if (spelled.find_first_of(NotInNames) != std::string_view::npos) return ERROR_INVALID_NAME;
  if (int code = HoldDirectories(whole, typedLength, lastStart, place); code != 0) return code;
  // No target replaces an original, unless the typed destination itself lies among them.
  if (place.amongOriginals && !TypedAmongOriginals(DirectoryAt(whole, typedLength))) {
    return ERROR_ACCESS_DENIED;
  }
  place.directoryPath = std::string(whole.substr(0, lastStart));
  place.name = std::string(spelled);

  OwnedHandle existing(win.CreateFileA(
      path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  FileId file;
  if (!existing.Valid()) {
    int code = LastError();
    if (code != ERROR_FILE_NOT_FOUND) return code;
    return ReplacesOpenInput({place.directory, place.name}, false, file, RealEntry)
               ? ERROR_SHARING_VIOLATION
               : 0;
  }
  DWORD attributes = 0;
  int code = IdentityOf(existing.Get(), file, attributes);
  SetLastError(ERROR_SUCCESS);
  DWORD type = win.GetFileType(existing.Get());
  existing.Close();
  if (code != 0) return code;
  // A link to a file is replaced like a file; a directory, a link to one and a device are not.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) || type != FILE_TYPE_DISK) return ERROR_ACCESS_DENIED;
  // An existing target keeps its name, in its own case.
  NameOnDisk(path, place.name);
  if (ReplacesOpenInput({place.directory, place.name}, true, file, RealEntry)) {
    return ERROR_SHARING_VIOLATION;
  }
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    place.replacesFile = true;
    place.attributes = attributes & KeptAttributes;
  }
  return 0;
}

std::uint64_t TemporarySeed() {
  static std::uint64_t counter = 0;
  return GetTickCount64() * 6364136223846793005ull +
         (static_cast<std::uint64_t>(GetCurrentProcessId()) << 20) + ++counter;
}

// The length of path as the system opens it: made whole with the current directory where it is
// relative, which is what its limit of 259 bytes applies to.
std::size_t FullLength(const std::string& path) {
  DWORD whole = GetFullPathNameA(path.c_str(), 0, nullptr, nullptr);
  return whole == 0 ? path.size() : std::max<std::size_t>(path.size(), whole - 1);
}

// Creates the new file beside the target: ".NAME.zandrel-XXXXXX", or ".zandrel-XXXXXX" where
// the longer name would not fit in a path made whole.
int CreateNewFile(const TargetPlace& place) {
  constexpr std::size_t Marks = sizeof ".zandrel-XXXXXX" - 1;
  const std::size_t directory = FullLength(place.directoryPath);
  if (directory + Marks >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  std::size_t room = MAX_PATH - 1 - directory;
  std::string_view name = place.name;
  if (1 + name.size() + Marks > room) name = {};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string newPath = place.directoryPath + TemporaryName(name, room, TemporarySeed());
    HANDLE file = win.CreateFileA(newPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_ARCHIVE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      int code = LastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      return code;
    }
    pending.file = file;
    std::memcpy(pending.newPath, newPath.c_str(), newPath.size() + 1);
    return 0;
  }
  return ERROR_FILE_EXISTS;
}

// Windows refuses to replace a file that another process has open at that moment (a second
// run checking the same target, a virus scanner, an indexer), so the move is tried again for a
// while, as git does on Windows.
bool MoveReplacing(const char* from, const char* to) {
  for (DWORD wait = 1; wait <= 512; wait *= 2) {
    if (win.MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return true;
    DWORD code = GetLastError();
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) return false;
    Sleep(wait);
    SetLastError(code);
  }
  return win.MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING);
}

// Moves the new file over the target. A read-only target is replaced too, as a rename
// replaces it on POSIX: its mark is taken off for the move and put back where the move fails.
int MovePendingOverTarget() {
  const char* target = pending.target.c_str();
  bool readOnly = (pending.attributes & FILE_ATTRIBUTE_READONLY) != 0;
  DWORD targetAttributes = readOnly ? win.GetFileAttributesA(target) : INVALID_FILE_ATTRIBUTES;
  if (targetAttributes != INVALID_FILE_ATTRIBUTES) {
    win.SetFileAttributesA(target, targetAttributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (!win.SetFileAttributesA(pending.newPath, pending.attributes | FILE_ATTRIBUTE_ARCHIVE) ||
      !MoveReplacing(pending.newPath, target)) {
    int code = LastError();
    if (targetAttributes != INVALID_FILE_ATTRIBUTES)
      win.SetFileAttributesA(target, targetAttributes);
    return code;
  }
  return 0;
}

// Whether the security of directory refuses the process a new file there, as the system
// checks it at the creation. Where the descriptor or the token cannot be had, nothing is
// foreseen: only a sure refusal is one.
bool RefusesNewFile(const std::string& directory) {
  const SECURITY_INFORMATION parts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD needed = 0;
  GetFileSecurityA(directory.c_str(), parts, nullptr, 0, &needed);
  if (needed == 0) return false;
  std::vector<char> descriptor(needed);
  if (!GetFileSecurityA(directory.c_str(), parts, descriptor.data(), needed, &needed)) {
    return false;
  }
  HANDLE process = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process)) {
    return false;
  }
  HANDLE token = nullptr;
  const BOOL duplicated = DuplicateToken(process, SecurityImpersonation, &token);
  CloseHandle(process);
  if (!duplicated) return false;
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                          FILE_ALL_ACCESS};
  DWORD desired = FILE_ADD_FILE;
  MapGenericMask(&desired, &mapping);
  PRIVILEGE_SET privileges{};
  DWORD privilegesLength = sizeof privileges;
  DWORD granted = 0;
  BOOL allowed = TRUE;
  const BOOL checked = AccessCheck(descriptor.data(), token, desired, &mapping, &privileges,
                                   &privilegesLength, &granted, &allowed);
  CloseHandle(token);
  return checked && !allowed;
}

// Every check of a creation; target gets the whole path of the target.
int CheckTargetPath(const char* path, std::size_t typedLength, TargetPlace& place,
                    std::string& target) {
  int code = CheckTarget(path, typedLength, place);
  target = place.directoryPath + place.name;
  if (code == 0 && FullLength(target) >= MAX_PATH) code = ERROR_FILENAME_EXCED_RANGE;
  return code;
}

}  // namespace
}  // namespace win32

using namespace win32;

// A write-protected volume or the directory's security refuses the new file; the volume's free
// clusters are the room for it, as the caller may use them (quotas included). Windows counts
// no files; what the move over an existing target needs besides is not foreseen.
int native::CheckOutput(const char* path, std::size_t typedLength, OutputRoom& room) {
  room = {};
  TargetPlace place;
  std::string target;
  int code = CheckTargetPath(path, typedLength, place, target);
  if (code != 0) return code;
  char volumePath[MAX_PATH + 1];
  if (!GetVolumePathNameA(place.directoryPath.c_str(), volumePath, sizeof volumePath)) {
    return LastError();
  }
  DWORD serial = 0;
  DWORD flags = 0;
  if (!GetVolumeInformationA(volumePath, nullptr, 0, &serial, nullptr, &flags, nullptr, 0)) {
    return LastError();
  }
  if (flags & FILE_READ_ONLY_VOLUME) return ERROR_WRITE_PROTECT;
  if (RefusesNewFile(place.directoryPath)) return ERROR_ACCESS_DENIED;
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  ULARGE_INTEGER available{};
  if (GetDiskFreeSpaceA(volumePath, &sectorsPerCluster, &bytesPerSector, &freeClusters,
                        &clusters) &&
      GetDiskFreeSpaceExA(place.directoryPath.c_str(), &available, nullptr, nullptr)) {
    room.unit = static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector;
    if (room.unit != 0) room.freeUnits = available.QuadPart / room.unit;
  }
  room.volume = place.directory.volume != 0 ? place.directory.volume : serial;
  room.freesFile = place.replacesFile;
  return 0;
}

int native::CreateOutput(const char* path, std::size_t typedLength, Handle& handle) {
  handle = -1;
  if (pending.file != INVALID_HANDLE_VALUE) return ERROR_BUSY;  // one target at a time
  TargetPlace place;
  std::string target;
  int code = CheckTargetPath(path, typedLength, place, target);
  if (code != 0) return code;
  // Nothing that can fail stands between creating the new file and recording it.
  PendingHeld held;
  code = CreateNewFile(place);
  if (code != 0) return code;
  pending.target = std::move(target);
  pending.attributes = place.attributes;
  pending.replacesFile = place.replacesFile;
  pending.directories = std::move(place.directories);
  handle = AsPlatform(pending.file);
  return 0;
}

void native::ProtectSourceDirectory(const char* directory) {
  originals.known = false;
  // The directory as typed, with the separator the engine joins after it.
  std::string path = std::string(directory) + "\\";
  OwnedHandle handle = OpenDirectory(DirectoryAt(path, path.size() - 1), true, false);
  DWORD attributes = 0;
  if (!handle.Valid() || IdentityOf(handle.Get(), originals.directory, attributes) != 0) return;
  originals.known = true;
}

int native::CommitOutput(Handle handle) {
  if (pending.file == INVALID_HANDLE_VALUE || AsPlatform(pending.file) != handle) {
    return ERROR_INVALID_HANDLE;
  }
  PendingHeld held;
  // The old target's bytes are not given up before the new ones are on disk.
  int code = 0;
  if (pending.replacesFile && !win.FlushFileBuffers(pending.file)) code = LastError();
  if (!win.CloseHandle(pending.file) && code == 0) code = LastError();
  if (code == 0) code = MovePendingOverTarget();
  if (code != 0) RemovePendingFile();
  EndPending();
  return code;
}

void native::DiscardOutput(Handle handle) {
  if (pending.file == INVALID_HANDLE_VALUE || AsPlatform(pending.file) != handle) return;
  PendingHeld held;
  win.CloseHandle(pending.file);
  RemovePendingFile();
  EndPending();
}

}  // namespace platform
