// A session in memory: files that a run reads from a Capture instead of the disk, and every
// file it creates, with the console, kept there; the rest (other inputs, listings, the current
// directory) comes from the real system. Nothing is created, replaced or written on disk.
#pragma once

#include <vector>

#include "platform/platform.h"
#include "platform/session.h"

namespace platform {

class MemorySession final : public Session {
 public:
  // capture must outlive the session.
  explicit MemorySession(Capture& capture);
  MemorySession(const MemorySession&) = delete;
  MemorySession& operator=(const MemorySession&) = delete;

  int OpenExisting(const char* path, Handle& handle) override;
  int CreateOutput(const char* path, std::size_t typedLength, Handle& handle) override;
  int CommitOutput(Handle handle) override;
  void DiscardOutput(Handle handle) override;
  int ReadAt(Handle handle, std::uint64_t offset, void* data, std::size_t n,
             std::size_t& count) override;
  int WriteAt(Handle handle, std::uint64_t offset, const void* data, std::size_t n) override;
  int Seek(Handle handle, std::int64_t offset, SeekFrom from, std::uint64_t& position) override;
  int Close(Handle handle) override;
  void ReadAttributes(Handle handle, std::vector<Attribute>& attributes) override;
  void WriteAttribute(Handle handle, const Attribute& attribute) override;
  int ListDirectory(const char* path, std::vector<Entry>& entries) override;
  int MakeDirectory(const char* path, std::size_t typedLength) override;
  bool CurrentDirectory(char* buffer, std::size_t size) override;
  void ConsoleWrite(const void* data, std::size_t n) override;
  ConsoleInput ConsoleRead(unsigned char& byte) override;

 private:
  struct OpenFile {
    Handle handle = 0;
    const std::string* input = nullptr;  // a file of Capture::inputs
    std::size_t output = 0;              // else the index in Capture::outputs
    std::uint64_t position = 0;
  };
  OpenFile* Find(Handle handle);
  Handle Add(OpenFile file);
  void Remove(Handle handle);

  Capture& capture_;
  std::vector<OpenFile> open_;
  Handle nextHandle_;
};

}  // namespace platform
