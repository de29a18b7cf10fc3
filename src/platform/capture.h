// The memory side of capture mode, shared by every system's platform file: while a Capture
// is set, each platform function hands the calls that capture mode takes over to these.
// No system call here.
#pragma once

#include "platform/platform.h"

namespace platform::capture {

bool Active();
// CreateOutput is to make every check of a real creation before it creates in memory.
bool ChecksTargets();
// Whether handle is a file of capture mode (never the value of a real handle).
bool Owns(Handle handle);
// Whether OpenExisting is to read path from memory.
bool ServesInput(const char* path);

int OpenInput(const char* path, Handle& handle);
int CreateOutput(const char* path, Handle& handle);
int CommitOutput(Handle handle);
void DiscardOutput(Handle handle);
int ReadAt(Handle handle, std::uint64_t offset, void* data, std::size_t n, std::size_t& count);
int WriteAt(Handle handle, std::uint64_t offset, const void* data, std::size_t n);
int Seek(Handle handle, std::int64_t offset, SeekFrom from, std::uint64_t& position);
int Close(Handle handle);

void ConsoleWrite(const void* data, std::size_t n);
ConsoleInput ConsoleRead(unsigned char& byte);

}  // namespace platform::capture
