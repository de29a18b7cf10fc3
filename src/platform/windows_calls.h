// The Win32 calls that the platform makes for files, directories and the console, through a
// table of function pointers: a test can replace any of them, to fail the 1st, 2nd, ... Nth
// call in turn. Nothing but the Windows platform files and such tests uses the table.
#pragma once

#include <windows.h>

namespace platform {

struct WindowsCalls {
  decltype(&::CreateFileA) CreateFileA;
  decltype(&::ReadFile) ReadFile;
  decltype(&::WriteFile) WriteFile;
  decltype(&::SetFilePointerEx) SetFilePointerEx;
  decltype(&::GetFileType) GetFileType;
  decltype(&::CloseHandle) CloseHandle;
  decltype(&::FlushFileBuffers) FlushFileBuffers;
  decltype(&::MoveFileExA) MoveFileExA;
  decltype(&::SetFileAttributesA) SetFileAttributesA;
  decltype(&::GetFileAttributesA) GetFileAttributesA;
  decltype(&::DeleteFileA) DeleteFileA;
  decltype(&::CreateDirectoryA) CreateDirectoryA;
  decltype(&::GetFileInformationByHandle) GetFileInformationByHandle;
  decltype(&::GetFinalPathNameByHandleA) GetFinalPathNameByHandleA;
  decltype(&::FindFirstFileA) FindFirstFileA;
  decltype(&::FindNextFileA) FindNextFileA;
  decltype(&::FindClose) FindClose;
  decltype(&::GetCurrentDirectoryA) GetCurrentDirectoryA;
  decltype(&::SetCurrentDirectoryA) SetCurrentDirectoryA;
};

// The table in use; it starts out as the system's own calls.
extern WindowsCalls win;

}  // namespace platform
