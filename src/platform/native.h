// What each system's platform file supplies to the front (front.cpp): the calls of platform.h
// on the real system, without a session. Only the front and the in-memory session call them.
#pragma once

#include "platform/platform.h"

namespace platform::native {

int OpenExisting(const char* path, Handle& handle);
// Every check that CreateOutput makes before it creates the new file, and nothing created.
int CheckOutput(const char* path, std::size_t typedLength);
int CreateOutput(const char* path, std::size_t typedLength, Handle& handle);
int CommitOutput(Handle handle);
void DiscardOutput(Handle handle);
int ReadAt(Handle handle, std::uint64_t offset, void* data, std::size_t n, std::size_t& count);
int WriteAt(Handle handle, std::uint64_t offset, const void* data, std::size_t n);
int Seek(Handle handle, std::int64_t offset, SeekFrom from, std::uint64_t& position);
int Close(Handle handle);
void ReadAttributes(Handle handle, std::vector<Attribute>& attributes);
void WriteAttribute(Handle handle, const Attribute& attribute);
int ListDirectory(const char* path, std::vector<Entry>& entries);
int MakeDirectory(const char* path, std::size_t typedLength);
bool CurrentDirectory(char* buffer, std::size_t size);
void ConsoleWrite(const void* data, std::size_t n);
ConsoleInput ConsoleRead(unsigned char& byte);

}  // namespace platform::native
