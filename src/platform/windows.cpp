// The platform on Windows: files through the Win32 API, the console handles, the process.
// Function for function the counterpart of posix.cpp; the system's own error codes are
// returned as they are (GetLastError, saved the moment a call fails).
#include <windows.h>
#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/native.h"
#include "platform/platform.h"

namespace platform {

const char Separator = '\\';

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// "C:\x", "\\server\share" or "\x" (the root of the current drive).
bool IsAbsolutePath(std::string_view path) {
  if (path.size() >= 3 && path[1] == ':' && IsSeparator(path[2])) return true;
  return !path.empty() && IsSeparator(path[0]);
}

namespace {

HANDLE AsSystem(Handle handle) {
  return reinterpret_cast<HANDLE>(handle);
}
Handle AsPlatform(HANDLE handle) {
  return reinterpret_cast<Handle>(handle);
}

// The code of the call that just failed; never 0, even where the system left none.
int LastError() {
  DWORD code = GetLastError();
  return code == ERROR_SUCCESS ? ERROR_GEN_FAILURE : static_cast<int>(code);
}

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
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(Release());
  }

 private:
  HANDLE handle_;
};

// --- Identities of files and directories ------------------------------------------------------

struct Identity {
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
  bool operator==(const Identity&) const = default;
};

int IdentityOf(HANDLE file, Identity& identity, DWORD& attributes) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return LastError();
  identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  attributes = info.dwFileAttributes;
  return 0;
}

// Opens a directory for its identity. pin keeps it from being renamed, removed or replaced
// while the handle is open: the handle may traverse the directory, which takes part in
// sharing as reading does, and shares no delete access. Neither needs permission to list it.
OwnedHandle OpenDirectory(const std::string& path, bool followLinks, bool pin) {
  DWORD access = pin ? FILE_TRAVERSE | FILE_READ_ATTRIBUTES : FILE_READ_ATTRIBUTES;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (pin ? 0 : FILE_SHARE_DELETE);
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return OwnedHandle(
      CreateFileA(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
}

// The directory that holds the last component of path[0, end): "X:\" and "\" keep their
// separator, since without it they would name the current directory of a drive.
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

// The directory that path[0, end) names, path[end] being the separator after it: "X:\" and
// "\" keep that separator.
std::string DirectoryAt(std::string_view path, std::size_t end) {
  if (end == 0 || path[end - 1] == ':') return std::string(path.substr(0, end + 1));
  return std::string(path.substr(0, end));
}

// The name of path's last component as its directory holds it (its own case, and the long
// form of a short name); false where there is no such entry.
bool NameOnDisk(const char* path, std::string& name) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  name = found.cFileName;
  return true;
}

// --- Inputs that a target must never replace ------------------------------------------------

struct OpenInput {
  Handle handle = -1;
  Identity file;
  Identity directory;  // of the directory entry that was opened
  std::string name;    // as the directory holds it
};
std::vector<OpenInput> openInputs;

// The identity of the directory that holds path's last component, and that component as the
// directory holds it.
int EntryOf(const char* path, Identity& directory, std::string& name) {
  if (!NameOnDisk(path, name)) return LastError();
  std::string_view whole(path);
  OwnedHandle parent = OpenDirectory(DirectoryBefore(whole, whole.size()), true, false);
  if (!parent.Valid()) return LastError();
  DWORD attributes = 0;
  return IdentityOf(parent.Get(), directory, attributes);
}

// An input that cannot be remembered is not opened, since nothing would then keep a target
// from replacing it.
int RememberInput(HANDLE file, const char* path) {
  OpenInput input;
  DWORD attributes = 0;
  if (int code = IdentityOf(file, input.file, attributes); code != 0) return code;
  if (int code = EntryOf(path, input.directory, input.name); code != 0) return code;
  input.handle = AsPlatform(file);
  openInputs.push_back(std::move(input));
  return 0;
}

void ForgetInput(Handle handle) {
  std::erase_if(openInputs, [&](const OpenInput& input) { return input.handle == handle; });
}

// Whether the entry that an input was opened through leads to directory and name: the system
// names the file of an open handle with every link on the way resolved.
bool LeadsTo(const OpenInput& input, const Identity& directory, std::string_view name) {
  char path[MAX_PATH + 8];
  DWORD length = GetFinalPathNameByHandleA(AsSystem(input.handle), path, sizeof path,
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  Identity realDirectory;
  std::string realName;
  if (length == 0 || length >= sizeof path || EntryOf(path, realDirectory, realName) != 0) {
    return true;  // cannot tell: taken as leading there
  }
  return realDirectory == directory && EqualIgnoringAsciiCase(realName, name);
}

// Whether replacing name in directory (existing there as file, where exists) would replace an
// open input: its own directory entry, or, where the input was opened through a symbolic
// link, the entry the link leads to. Another name of the same file (a hard link) is safe.
bool ReplacesOpenInput(const Identity& directory, std::string_view name, bool exists,
                       const Identity& file) {
  for (const OpenInput& input : openInputs) {
    if (input.directory == directory && EqualIgnoringAsciiCase(input.name, name)) return true;
    if (exists && input.file == file && LeadsTo(input, directory, name)) return true;
  }
  return false;
}

// --- The new file of a target ---------------------------------------------------------------
//
// One target is written at a time, into a new file beside it that is moved over the target's
// name at its commit. Until then the directories of its path below the typed directory are
// held open, so that none of them can be swapped for a link, and the new file's path waits in
// fixed storage where the interrupt and fault handlers can reach it.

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

// Safe in the fault and interrupt handlers: no allocation. A file still open is removed when
// its handle closes, which the end of the process does. The new file of a read-only target is
// read-only itself from just before its move, and could not be removed so.
void RemovePendingFile() {
  if (pending.newPath[0] == '\0') return;
  SetFileAttributesA(pending.newPath, FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(pending.newPath);
}

constexpr std::string_view NotInNames = "*?\"<>|";

// What the checks of a new target found: the directories held open, the target's directory
// and the name the new file is to take at its commit.
struct TargetPlace {
  std::vector<OwnedHandle> directories;
  Identity directory;
  std::string directoryPath;  // with its trailing separator, ready for a name
  std::string name;           // the existing entry's own name, or the name as spelled
  bool replacesFile = false;
  DWORD attributes = 0;  // those of an existing target that its replacement keeps
};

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
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_PATH_NOT_FOUND;
    // Asked by name too, which is safe now that the entry is held: wine tells a link only so.
    if (!typed &&
        ((attributes | GetFileAttributesA(directory.c_str())) & FILE_ATTRIBUTE_REPARSE_POINT)) {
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
  place.directoryPath = std::string(whole.substr(0, lastStart));
  place.name = std::string(spelled);

  OwnedHandle existing(CreateFileA(
      path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  Identity file;
  if (!existing.Valid()) {
    int code = LastError();
    if (code != ERROR_FILE_NOT_FOUND) return code;
    return ReplacesOpenInput(place.directory, place.name, false, file) ? ERROR_SHARING_VIOLATION
                                                                       : 0;
  }
  DWORD attributes = 0;
  int code = IdentityOf(existing.Get(), file, attributes);
  SetLastError(ERROR_SUCCESS);
  DWORD type = GetFileType(existing.Get());
  existing.Close();
  if (code != 0) return code;
  // A link to a file is replaced like a file; a directory, a link to one and a device are not.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) || type != FILE_TYPE_DISK) return ERROR_ACCESS_DENIED;
  // An existing target keeps its name, in its own case.
  NameOnDisk(path, place.name);
  if (ReplacesOpenInput(place.directory, place.name, true, file)) return ERROR_SHARING_VIOLATION;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    place.replacesFile = true;
    place.attributes = attributes & KeptAttributes;
  }
  return 0;
}

// Six letters that make the new file's name unlikely to be taken.
std::string UniqueSuffix() {
  static std::uint64_t counter = 0;
  std::uint64_t seed = GetTickCount64() * 6364136223846793005ull +
                       (static_cast<std::uint64_t>(GetCurrentProcessId()) << 20) + ++counter;
  std::string suffix;
  for (int i = 0; i < 6; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    suffix += "abcdefghijklmnopqrstuvwxyz0123456789"[(seed >> 33) % 36];
  }
  return suffix;
}

// Creates the new file beside the target: ".NAME.zandrel-XXXXXX", or ".zandrel-XXXXXX" where
// the longer name would not fit in a path.
int CreateNewFile(const TargetPlace& place) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix = ".zandrel-" + UniqueSuffix();
    std::string newPath = place.directoryPath + "." + place.name + suffix;
    if (newPath.size() >= MAX_PATH) newPath = place.directoryPath + suffix;
    if (newPath.size() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    HANDLE file = CreateFileA(newPath.c_str(), GENERIC_READ | GENERIC_WRITE,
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
    if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return true;
    DWORD code = GetLastError();
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION) return false;
    Sleep(wait);
    SetLastError(code);
  }
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING);
}

// Moves the new file over the target. A read-only target is replaced too, as a rename
// replaces it on POSIX: its mark is taken off for the move and put back where the move fails.
int MovePendingOverTarget() {
  const char* target = pending.target.c_str();
  bool readOnly = (pending.attributes & FILE_ATTRIBUTE_READONLY) != 0;
  DWORD targetAttributes = readOnly ? GetFileAttributesA(target) : INVALID_FILE_ATTRIBUTES;
  if (targetAttributes != INVALID_FILE_ATTRIBUTES) {
    SetFileAttributesA(target, targetAttributes & ~FILE_ATTRIBUTE_READONLY);
  }
  if (!SetFileAttributesA(pending.newPath, pending.attributes | FILE_ATTRIBUTE_ARCHIVE) ||
      !MoveReplacing(pending.newPath, target)) {
    int code = LastError();
    if (targetAttributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(target, targetAttributes);
    return code;
  }
  return 0;
}

// --- Extended attributes, from ntdll at run time ---------------------------------------------

struct FullEaInformation {
  ULONG nextEntryOffset;
  UCHAR flags;
  UCHAR nameLength;
  USHORT valueLength;
  CHAR name[1];
};

using QueryEaFile = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, BOOLEAN, PVOID, ULONG,
                                     PULONG, BOOLEAN);
using SetEaFile = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG);

template <typename Function>
Function FromNtdll(const char* name) {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

// The largest set of extended attributes a file can have, with room for the entries' heads.
constexpr ULONG AttributeListSize = 65536 + 4096;

// --- Processor faults and interrupts -------------------------------------------------------

void WriteAll(HANDLE handle, const char* text, std::size_t n) {
  while (n > 0) {
    DWORD chunk = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD done = 0;
    if (!WriteFile(handle, text, chunk, &done, nullptr) || done == 0) return;
    text += done;
    n -= done;
  }
}

const char* FaultKind(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_STACK_OVERFLOW:
      return "invalid memory access";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_IN_PAGE_ERROR:
      return "bus error";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
      return "arithmetic fault";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
      return "illegal instruction";
    default:
      return nullptr;  // not a processor fault: C++ exceptions and the like pass on
  }
}

LONG CALLBACK ReportFault(EXCEPTION_POINTERS* exception) {
  const char* kind = FaultKind(exception->ExceptionRecord->ExceptionCode);
  if (kind == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  RemovePendingFile();
  static const char head[] = "Exception occured: ";
  static const char tail[] = "\r\nProgram is terminated.\r\n";
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  WriteAll(out, head, sizeof head - 1);
  WriteAll(out, kind, std::strlen(kind));
  WriteAll(out, tail, sizeof tail - 1);
  TerminateProcess(GetCurrentProcess(), 2);
  return EXCEPTION_CONTINUE_SEARCH;
}

// Runs on a thread of its own; the default handler that follows ends the process. The new
// file, still open, goes when the process has ended.
BOOL WINAPI OnInterrupt(DWORD) {
  RemovePendingFile();
  return FALSE;
}

// A standard handle that is not open is given the null device, so that reads find their end
// and writes go nowhere.
void OpenMissingStandardHandle(DWORD which, DWORD access) {
  HANDLE handle = GetStdHandle(which);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_SUCCESS);
    if (GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == ERROR_SUCCESS) return;
  }
  HANDLE null = CreateFileA("NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (null != INVALID_HANDLE_VALUE) SetStdHandle(which, null);
}

}  // namespace

// --- Names ------------------------------------------------------------------------------------

// A '/' stays as written: Windows reads it as a separator too.
void UseNativeSeparators(char*, std::size_t) {}

// The device names are reserved in every directory, with any extension and whatever blanks or
// dots the system strips from the end of a name.
bool IsReservedName(std::string_view component) {
  if (component.find(':') != std::string_view::npos) return true;
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (EqualIgnoringAsciiCase(base, device)) return true;
  }
  if (base.size() == 4 && base[3] >= '1' && base[3] <= '9') {
    std::string_view stem = base.substr(0, 3);
    return EqualIgnoringAsciiCase(stem, "COM") || EqualIgnoringAsciiCase(stem, "LPT");
  }
  return false;
}

namespace native {

// --- Files ------------------------------------------------------------------------------------

int OpenExisting(const char* path, Handle& handle) {
  handle = -1;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  OwnedHandle file(CreateFileA(path, GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  // A file marked read-only, or one the user may only read, is read all the same: zandrel
  // never writes an input.
  if (!file.Valid() && GetLastError() == ERROR_ACCESS_DENIED) {
    file = OwnedHandle(CreateFileA(path, GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  if (!file.Valid()) return LastError();
  int code = RememberInput(file.Get(), path);
  if (code != 0) return code;
  handle = AsPlatform(file.Release());
  return 0;
}

namespace {

// Every check of a creation; target gets the whole path of the target.
int CheckTargetPath(const char* path, std::size_t typedLength, TargetPlace& place,
                    std::string& target) {
  int code = CheckTarget(path, typedLength, place);
  target = place.directoryPath + place.name;
  if (code == 0 && target.size() >= MAX_PATH) code = ERROR_FILENAME_EXCED_RANGE;
  return code;
}

}  // namespace

int CheckOutput(const char* path, std::size_t typedLength) {
  TargetPlace place;
  std::string target;
  return CheckTargetPath(path, typedLength, place, target);
}

int CreateOutput(const char* path, std::size_t typedLength, Handle& handle) {
  handle = -1;
  if (pending.file != INVALID_HANDLE_VALUE) return ERROR_BUSY;  // one target at a time
  TargetPlace place;
  std::string target;
  int code = CheckTargetPath(path, typedLength, place, target);
  if (code != 0) return code;
  // Nothing that can fail stands between creating the new file and recording it.
  code = CreateNewFile(place);
  if (code != 0) return code;
  pending.target = std::move(target);
  pending.attributes = place.attributes;
  pending.replacesFile = place.replacesFile;
  pending.directories = std::move(place.directories);
  handle = AsPlatform(pending.file);
  return 0;
}

// Each directory from the first one down, made where missing. Windows finds names ignoring
// case itself; a part of the typed path that cannot be seen or made (a server of a UNC path)
// is left to the directories after it.
int MakeDirectory(const char* path, std::size_t typedLength) {
  std::string_view whole(path);
  for (std::size_t end = 1; end <= whole.size(); ++end) {
    if (end < whole.size() && !IsSeparator(whole[end])) continue;
    if (IsSeparator(whole[end - 1]) || whole[end - 1] == ':') continue;  // a root, a drive
    std::string directory(whole.substr(0, end));
    DWORD attributes = GetFileAttributesA(directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (!CreateDirectoryA(directory.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        int code = LastError();
        if (end < typedLength) continue;
        return code;
      }
      attributes = GetFileAttributesA(directory.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      if (end < typedLength) continue;
      return ERROR_PATH_NOT_FOUND;
    }
    if (end > typedLength && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return ERROR_CANT_RESOLVE_FILENAME;
    }
  }
  return 0;
}

int CommitOutput(Handle handle) {
  if (pending.file == INVALID_HANDLE_VALUE || AsPlatform(pending.file) != handle) {
    return ERROR_INVALID_HANDLE;
  }
  // The old target's bytes are not given up before the new ones are on disk.
  int code = 0;
  if (pending.replacesFile && !FlushFileBuffers(pending.file)) code = LastError();
  if (!CloseHandle(pending.file) && code == 0) code = LastError();
  if (code == 0) code = MovePendingOverTarget();
  if (code != 0) RemovePendingFile();
  EndPending();
  return code;
}

void DiscardOutput(Handle handle) {
  if (pending.file == INVALID_HANDLE_VALUE || AsPlatform(pending.file) != handle) return;
  CloseHandle(pending.file);
  RemovePendingFile();
  EndPending();
}

int ReadAt(Handle handle, std::uint64_t offset, void* data, std::size_t n, std::size_t& count) {
  count = 0;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(AsSystem(handle), at, nullptr, FILE_BEGIN)) return LastError();
  while (count < n) {
    std::size_t rest = n - count;
    DWORD chunk = rest > (1u << 30) ? (1u << 30) : static_cast<DWORD>(rest);
    DWORD done = 0;
    if (!ReadFile(AsSystem(handle), static_cast<char*>(data) + count, chunk, &done, nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return LastError();
    }
    if (done == 0) break;
    count += done;
  }
  return 0;
}

int WriteAt(Handle handle, std::uint64_t offset, const void* data, std::size_t n) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(AsSystem(handle), at, nullptr, FILE_BEGIN)) return LastError();
  std::size_t written = 0;
  while (written < n) {
    std::size_t rest = n - written;
    DWORD chunk = rest > (1u << 30) ? (1u << 30) : static_cast<DWORD>(rest);
    DWORD done = 0;
    if (!WriteFile(AsSystem(handle), static_cast<const char*>(data) + written, chunk, &done,
                   nullptr)) {
      return LastError();
    }
    if (done == 0) return ERROR_DISK_FULL;
    written += done;
  }
  return 0;
}

int Seek(Handle handle, std::int64_t offset, SeekFrom from, std::uint64_t& position) {
  DWORD method = from == SeekFrom::Start     ? FILE_BEGIN
                 : from == SeekFrom::Current ? FILE_CURRENT
                                             : FILE_END;
  // A pipe or a device has no position; the system does not always say so itself.
  SetLastError(ERROR_SUCCESS);
  DWORD type = GetFileType(AsSystem(handle));
  if (type != FILE_TYPE_DISK) {
    return type == FILE_TYPE_UNKNOWN && GetLastError() != ERROR_SUCCESS ? LastError()
                                                                        : ERROR_SEEK_ON_DEVICE;
  }
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER result;
  if (!SetFilePointerEx(AsSystem(handle), distance, &result, method)) return LastError();
  position = static_cast<std::uint64_t>(result.QuadPart);
  return 0;
}

int Close(Handle handle) {
  ForgetInput(handle);
  return CloseHandle(AsSystem(handle)) ? 0 : LastError();
}

void ReadAttributes(Handle handle, std::vector<Attribute>& attributes) {
  static const auto query = FromNtdll<QueryEaFile>("NtQueryEaFile");
  if (query == nullptr) return;
  // One buffer for every input: the run allocates nothing per file.
  alignas(8) static unsigned char list[AttributeListSize];
  IO_STATUS_BLOCK status{};
  NTSTATUS result =
      query(AsSystem(handle), &status, list, AttributeListSize, FALSE, nullptr, 0, nullptr, TRUE);
  if (result < 0) return;  // none, or not on this file system
  std::size_t at = 0;
  std::size_t end = status.Information < AttributeListSize ? status.Information : AttributeListSize;
  const std::size_t headSize = offsetof(FullEaInformation, name);
  while (at + headSize <= end) {
    FullEaInformation head;
    std::memcpy(&head, list + at, headSize);
    std::size_t nameAt = at + headSize;
    if (nameAt + head.nameLength + 1 + head.valueLength > end) return;
    const char* name = reinterpret_cast<const char*>(list + nameAt);
    attributes.push_back({std::string(name, head.nameLength),
                          std::string(name + head.nameLength + 1, head.valueLength)});
    if (head.nextEntryOffset == 0) return;
    at += head.nextEntryOffset;
  }
}

void WriteAttribute(Handle handle, const Attribute& attribute) {
  static const auto set = FromNtdll<SetEaFile>("NtSetEaFile");
  if (set == nullptr || attribute.name.empty() || attribute.name.size() > 255 ||
      attribute.value.size() > 65535) {
    return;
  }
  const std::size_t nameAt = offsetof(FullEaInformation, name);
  std::vector<unsigned char> entry(nameAt + attribute.name.size() + 1 + attribute.value.size() + 4);
  FullEaInformation head{};
  head.nameLength = static_cast<UCHAR>(attribute.name.size());
  head.valueLength = static_cast<USHORT>(attribute.value.size());
  std::memcpy(entry.data(), &head, nameAt);
  std::memcpy(entry.data() + nameAt, attribute.name.data(), attribute.name.size());
  std::memcpy(entry.data() + nameAt + attribute.name.size() + 1, attribute.value.data(),
              attribute.value.size());
  IO_STATUS_BLOCK status{};
  (void)set(AsSystem(handle), &status, entry.data(), static_cast<ULONG>(entry.size()));
}

int ListDirectory(const char* path, std::vector<Entry>& entries) {
  std::string pattern = *path == '\0' ? std::string(".") : std::string(path);
  if (!IsSeparator(pattern.back()) && pattern.back() != ':') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(pattern.c_str(), &found);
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
  } while (FindNextFileA(search, &found));
  int code = GetLastError() == ERROR_NO_MORE_FILES ? 0 : LastError();
  FindClose(search);
  return code;
}

// --- Process ----------------------------------------------------------------------------------

// "C:\WORK\SRC", the root "C:\", or a UNC directory as the system gives it.
bool CurrentDirectory(char* buffer, std::size_t size) {
  DWORD room = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
  DWORD length = GetCurrentDirectoryA(room, buffer);
  if (length == 0 || length >= room) return false;
  if (length >= 2 && buffer[1] == ':') buffer[0] = UpperAscii(buffer[0]);
  return true;
}

void ConsoleWrite(const void* data, std::size_t n) {
  WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), static_cast<const char*>(data), n);
}

ConsoleInput ConsoleRead(unsigned char& byte) {
  DWORD done = 0;
  if (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &done, nullptr)) {
    return done == 1 ? ConsoleInput::Byte : ConsoleInput::End;
  }
  // A pipe whose writer has gone reports its end as a broken pipe.
  DWORD code = GetLastError();
  return code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF ? ConsoleInput::End
                                                               : ConsoleInput::Failed;
}

}  // namespace native

void PrepareProcess() {
  // No dialog box ever waits for a person: a missing disk or a crash is reported as text.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  OpenMissingStandardHandle(STD_INPUT_HANDLE, GENERIC_READ);
  OpenMissingStandardHandle(STD_OUTPUT_HANDLE, GENERIC_WRITE);
  OpenMissingStandardHandle(STD_ERROR_HANDLE, GENERIC_WRITE);
  // Room on the stack for the report of a stack overflow.
  ULONG guarantee = 64 * 1024;
  SetThreadStackGuarantee(&guarantee);
  AddVectoredExceptionHandler(1, ReportFault);
  SetConsoleCtrlHandler(OnInterrupt, TRUE);
}

void EndProcess(int status) {
  ExitProcess(static_cast<UINT>(status));
}

}  // namespace platform
