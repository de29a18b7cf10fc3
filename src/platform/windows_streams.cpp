#include <windows.h>

#include "platform/streams.h"
#include "platform/win32.h"

namespace platform {

namespace {

HANDLE StreamHandle(Stream stream) {
  return GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The file of an open handle with every link on the way resolved, in its usual form.
bool FinalPath(HANDLE file, std::string& path) {
  char resolved[MAX_PATH + 8];
  DWORD length = GetFinalPathNameByHandleA(file, resolved, sizeof resolved,
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0 || length >= sizeof resolved) return false;
  path.assign(resolved, length);
  if (path.rfind("\\\\?\\UNC\\", 0) == 0) {
    path.erase(1, 6);
  } else if (path.rfind("\\\\?\\", 0) == 0) {
    path.erase(0, 4);
  }
  return true;
}

}  // namespace

// A device (NUL, CON) or a pipe is told by the type of the handle that opens it; a link to a
// file is followed by the system, and the file's own name is where a new file is made.
int FindOutputPlace(const char* path, OutputPlace& place) {
  place = {OutputKind::Missing, path};
  DWORD own = GetFileAttributesA(path);
  HANDLE file = CreateFileA(path, FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    int code = win32::LastError();
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return code;
    bool link = own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT);
    place.kind = link ? OutputKind::Dangling : OutputKind::Missing;
    return 0;
  }
  int code = 0;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    place.kind = OutputKind::Other;
  } else if (GetFileInformationByHandle(file, &info) == 0) {
    code = win32::LastError();
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    place.kind = OutputKind::Directory;
  } else {
    place.kind = OutputKind::File;
    bool link = own != INVALID_FILE_ATTRIBUTES && (own & FILE_ATTRIBUTE_REPARSE_POINT);
    if (link && !FinalPath(file, place.path)) code = win32::LastError();
  }
  CloseHandle(file);
  return code;
}

int WriteDirectly(const char* path, const void* data, std::size_t n) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return win32::LastError();
  int code = GetFileType(file) == FILE_TYPE_DISK ? ERROR_FILE_EXISTS : 0;
  if (code == 0 && n > 0) code = win32::WriteToHandle(file, static_cast<const char*>(data), n);
  CloseHandle(file);
  return code;
}

int WriteStream(Stream stream, const void* data, std::size_t n) {
  return win32::WriteToHandle(StreamHandle(stream), static_cast<const char*>(data), n);
}

// A console shows the escapes of colours and of clearing a line, rather than printing them,
// only in its terminal mode (Windows 10 and later), which a program has to ask for. Where it
// cannot be had the stream is a terminal all the same.
bool IsTerminal(Stream stream) {
  HANDLE handle = StreamHandle(stream);
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode) == 0) return false;
  if (!(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
  return true;
}

bool TerminalTakesUtf8() {
  return GetConsoleOutputCP() == CP_UTF8;
}

}  // namespace platform
