// The Win32 calls counted: each run in this process, since the platform keeps nothing of a run
// on Windows once its files are closed.
#include <windows.h>

#include <type_traits>

#include "platform/windows_calls.h"
#include "support/counted_calls.h"

namespace counted {
namespace {

platform::WindowsCalls real;
std::size_t failing = 0;
std::vector<std::string> called;
std::string console;

bool Fails(const char* name) {
  called.push_back(name);
  return called.size() == failing;
}

#define COUNTED(call, failure)                   \
  table.call = [](auto... args) {                \
    using Result = decltype(real.call(args...)); \
    if (Fails(#call)) {                          \
      SetLastError(ERROR_WRITE_FAULT);           \
      return (Result)(failure);                  \
    }                                            \
    return real.call(args...);                   \
  }

platform::WindowsCalls CountedCalls() {
  platform::WindowsCalls table = real;
  COUNTED(CreateFileA, INVALID_HANDLE_VALUE);
  COUNTED(ReadFile, FALSE);
  COUNTED(SetFilePointerEx, FALSE);
  COUNTED(GetFileType, FILE_TYPE_UNKNOWN);
  COUNTED(FlushFileBuffers, FALSE);
  COUNTED(MoveFileExA, FALSE);
  COUNTED(SetFileAttributesA, FALSE);
  COUNTED(GetFileAttributesA, INVALID_FILE_ATTRIBUTES);
  COUNTED(DeleteFileA, FALSE);
  COUNTED(GetFileInformationByHandle, FALSE);
  COUNTED(GetFinalPathNameByHandleA, 0);
  COUNTED(FindFirstFileA, INVALID_HANDLE_VALUE);
  COUNTED(FindNextFileA, FALSE);
  COUNTED(FindClose, FALSE);
  COUNTED(GetCurrentDirectoryA, 0);
  // A handle is gone even where closing it fails, as the platform expects of the system.
  table.CloseHandle = [](HANDLE handle) -> BOOL {
    bool fails = Fails("CloseHandle");
    BOOL closed = real.CloseHandle(handle);
    if (!fails) return closed;
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  };
  // Standard output is kept here, so that the test sees the report.
  table.WriteFile = [](HANDLE handle, LPCVOID data, DWORD n, LPDWORD written,
                       LPOVERLAPPED overlapped) -> BOOL {
    if (Fails("WriteFile")) {
      SetLastError(ERROR_WRITE_FAULT);
      return FALSE;
    }
    if (handle != GetStdHandle(STD_OUTPUT_HANDLE)) {
      return real.WriteFile(handle, data, n, written, overlapped);
    }
    console.append(static_cast<const char*>(data), n);
    *written = n;
    return TRUE;
  };
  return table;
}

#undef COUNTED

}  // namespace

Record RunCounted(std::size_t failAt, const std::function<int()>& run, const std::string&) {
  called.clear();
  console.clear();
  real = platform::win;
  failing = failAt;
  platform::win = CountedCalls();
  Record record;
  record.status = run();
  platform::win = real;
  record.console = console;
  record.calls = called;
  return record;
}

bool GiveToAnotherUser(const std::string&) {
  return true;  // the new file gets the security of its directory
}

CommitChain TargetCommit() {
  return {{"FlushFileBuffers", "CloseHandle", "SetFileAttributesA", "MoveFileExA"},
          {"FlushFileBuffers", "SetFileAttributesA", "MoveFileExA"},
          {}};
}

}  // namespace counted
