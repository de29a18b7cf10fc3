// The process on Windows: the console, processor faults and interrupts, the standard handles;
// the counterpart of posix_process.cpp.
#include <windows.h>

#include <algorithm>
#include <thread>

#include "platform/win32.h"

namespace platform {
namespace win32 {

int WriteToHandle(HANDLE handle, const char* data, std::size_t n) {
  auto step = [handle](std::size_t, const char* at, std::size_t left, std::size_t& moved) {
    DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD done = 0;
    if (!win.WriteFile(handle, at, chunk, &done, nullptr)) return LastError();
    moved = done;
    return 0;
  };
  return WriteFully(step, data, n, ERROR_DISK_FULL);
}

namespace {

// The fault that an exception code reports; false for what is no processor fault (C++
// exceptions and the like), which passes on.
bool FaultOf(DWORD code, Fault& fault) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_STACK_OVERFLOW:
      fault = Fault::InvalidMemoryAccess;
      return true;
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_IN_PAGE_ERROR:
      fault = Fault::BusError;
      return true;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
      fault = Fault::ArithmeticFault;
      return true;
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
      fault = Fault::IllegalInstruction;
      return true;
    default:
      return false;
  }
}

LONG CALLBACK ReportFault(EXCEPTION_POINTERS* exception) {
  Fault fault;
  if (!FaultOf(exception->ExceptionRecord->ExceptionCode, fault)) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  RemovePendingFile();
  std::string_view report = FaultReport(fault);
  WriteToHandle(GetStdHandle(STD_OUTPUT_HANDLE), report.data(), report.size());
  TerminateProcess(GetCurrentProcess(), 2);
  return EXCEPTION_CONTINUE_SEARCH;
}

// Runs on a thread of its own, and ends the process itself while it holds the lock, so that
// no new file can appear after its removal. The new file, still open, goes when the process
// has ended. The status is the one the system's own handler gives.
BOOL WINAPI OnInterrupt(DWORD) {
  LockPending();
  RemovePendingFile();
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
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
}  // namespace win32

void native::ConsoleWrite(const void* data, std::size_t n) {
  (void)win32::WriteToHandle(GetStdHandle(STD_OUTPUT_HANDLE), static_cast<const char*>(data), n);
}

ConsoleInput native::ConsoleRead(unsigned char& byte) {
  DWORD done = 0;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (win.ReadFile(input, &byte, 1, &done, nullptr)) {
    if (done == 1) return ConsoleInput::Byte;
    // At a real console a read of nothing is Ctrl-Z typed, which is byte 26; a pipe or a file
    // has ended.
    DWORD mode = 0;
    if (!GetConsoleMode(input, &mode)) return ConsoleInput::End;
    byte = 26;
    return ConsoleInput::Byte;
  }
  // A pipe whose writer has gone reports its end as a broken pipe.
  DWORD code = GetLastError();
  return code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF ? ConsoleInput::End
                                                               : ConsoleInput::Failed;
}

unsigned ProcessorCount() {
  return std::max(1u, std::thread::hardware_concurrency());
}

// The system's heap keeps what is freed for reuse by itself.
void KeepFreedMemory() {}

void PrepareProcess() {
  using namespace win32;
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
