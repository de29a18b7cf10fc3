// The system's own Win32 calls, as the table starts out.
#include "platform/windows_calls.h"

namespace platform {

WindowsCalls win = {
    &::CreateFileA,
    &::ReadFile,
    &::WriteFile,
    &::SetFilePointerEx,
    &::GetFileType,
    &::CloseHandle,
    &::FlushFileBuffers,
    &::MoveFileExA,
    &::SetFileAttributesA,
    &::GetFileAttributesA,
    &::DeleteFileA,
    &::CreateDirectoryA,
    &::GetFileInformationByHandle,
    &::GetFinalPathNameByHandleA,
    &::FindFirstFileA,
    &::FindNextFileA,
    &::FindClose,
    &::GetCurrentDirectoryA,
    &::SetCurrentDirectoryA,
};

}  // namespace platform
