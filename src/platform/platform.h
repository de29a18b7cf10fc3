// The operating system as zandrel sees it: a short list of plain functions.
// Every function that can fail returns 0 or the system's error code, saved the moment the
// call failed; nothing else reports a failure. One implementation per system (posix.cpp);
// tests link an in-memory one instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using Handle = int;

// Opens an existing file for reading and writing; never creates one. Names are looked up
// ignoring ASCII case where they do not exist as spelled.
int OpenExisting(const char* path, Handle& handle);

// Opens path for reading and writing, emptied, creating it where it is missing. Refuses,
// with a non-zero code and without touching it, a file that is open through OpenExisting.
int CreateOrReplace(const char* path, Handle& handle);

// Reads n bytes at offset. count is less than n only where the file ends first.
int ReadAt(Handle handle, std::uint64_t offset, void* data, std::size_t n, std::size_t& count);

// Writes all n bytes at offset, or fails; n is never 0.
int WriteAt(Handle handle, std::uint64_t offset, const void* data, std::size_t n);

enum class SeekFrom { Start, Current, End };
int Seek(Handle handle, std::int64_t offset, SeekFrom from, std::uint64_t& position);

int Close(Handle handle);

struct Attribute {
  std::string name;
  std::string value;
};
// Extended attributes; failures are not reported: a failed listing gives what it found.
void ReadAttributes(Handle handle, std::vector<Attribute>& attributes);
void WriteAttribute(Handle handle, const Attribute& attribute);

// The current directory, in a buffer of size bytes with its terminating zero; false when it
// does not fit or cannot be had.
bool CurrentDirectory(char* buffer, std::size_t size);

// Standard output, unbuffered; a failed or short write is ignored.
void ConsoleWrite(const void* data, std::size_t n);

enum class ConsoleInput { Byte, End, Failed };
// One byte of standard input.
ConsoleInput ConsoleRead(unsigned char& byte);

// Catches processor faults with a short report, and keeps a closed standard output from
// killing the process.
void PrepareProcess();

[[noreturn]] void EndProcess(int status);

}  // namespace platform
