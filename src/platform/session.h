// What a session supplies to the calls of platform.h: the real system (front.cpp) and the
// in-memory one (memory.h) each answer every call that touches files, listings, the current
// directory or the console. Codes and contracts are those of platform.h.
#pragma once

#include <string>

#include "platform/platform.h"

namespace platform {

class Session {
 public:
  virtual ~Session() = default;

  virtual int OpenExisting(const char* path, Handle& handle) = 0;
  virtual int CreateOutput(const char* path, std::size_t typedLength, Handle& handle) = 0;
  virtual int CommitOutput(Handle handle) = 0;
  virtual void ProtectSourceDirectory(const char* directory) = 0;
  virtual void DiscardOutput(Handle handle) = 0;
  virtual int ReadAt(Handle handle, std::uint64_t offset, void* data, std::size_t n,
                     std::size_t& count) = 0;
  virtual int ReadWholeFile(const char* path, std::string& bytes, std::string* realPath,
                            const FileId* walked) = 0;
  virtual int WriteAt(Handle handle, std::uint64_t offset, const void* data, std::size_t n) = 0;
  virtual int Seek(Handle handle, std::int64_t offset, SeekFrom from, std::uint64_t& position) = 0;
  virtual int Close(Handle handle) = 0;
  virtual int ListDirectory(const char* path, std::vector<Entry>& entries, FileId* listed) = 0;
  virtual int Locate(const char* path, Located& located) = 0;
  virtual int MakeDirectory(const char* path, std::size_t typedLength) = 0;
  virtual bool CurrentDirectory(char* buffer, std::size_t size) = 0;
  virtual int ChangeDirectory(const char* path) = 0;
  virtual void ConsoleWrite(const void* data, std::size_t n) = 0;
  virtual ConsoleInput ConsoleRead(unsigned char& byte) = 0;
};

}  // namespace platform
