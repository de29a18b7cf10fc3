// The in-memory session: files and the console in a Capture, for runs that must touch nothing.
#include "platform/memory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/native.h"

namespace platform {
namespace {

// Handles in memory count down from here, far from any real handle (a descriptor, or a
// Windows handle, is never negative but for -1).
constexpr Handle FirstHandle = -16;

bool InMemory(Handle handle) {
  return handle <= FirstHandle;
}

}  // namespace

MemorySession::MemorySession(Capture& capture) : capture_(capture), nextHandle_(FirstHandle) {}

MemorySession::OpenFile* MemorySession::Find(Handle handle) {
  for (OpenFile& file : open_) {
    if (file.handle == handle) return &file;
  }
  return nullptr;
}

Handle MemorySession::Add(OpenFile file) {
  file.handle = nextHandle_--;
  open_.push_back(file);
  return file.handle;
}

void MemorySession::Remove(Handle handle) {
  std::erase_if(open_, [&](const OpenFile& file) { return file.handle == handle; });
}

int MemorySession::OpenExisting(const char* path, Handle& handle) {
  handle = -1;
  auto input = capture_.inputs.find(path);
  if (input == capture_.inputs.end()) return native::OpenExisting(path, handle);
  OpenFile file;
  file.input = &input->second;
  handle = Add(file);
  return 0;
}

int MemorySession::CreateOutput(const char* path, std::size_t typedLength, Handle& handle) {
  handle = -1;
  if (capture_.checkTargets) {
    if (int code = native::CheckOutput(path, typedLength); code != 0) return code;
  }
  capture_.outputs.push_back({path, {}, 0, false});
  OpenFile file;
  file.output = capture_.outputs.size() - 1;
  handle = Add(file);
  return 0;
}

int MemorySession::CommitOutput(Handle handle) {
  OpenFile* file = Find(handle);
  if (file == nullptr || file->input != nullptr) return EBADF;
  capture_.outputs[file->output].committed = true;
  Remove(handle);
  return 0;
}

void MemorySession::DiscardOutput(Handle handle) {
  Remove(handle);
}

int MemorySession::ReadAt(Handle handle, std::uint64_t offset, void* data, std::size_t n,
                          std::size_t& count) {
  if (!InMemory(handle)) return native::ReadAt(handle, offset, data, n, count);
  count = 0;
  OpenFile* file = Find(handle);
  if (file == nullptr) return EBADF;
  const std::string& bytes = file->input ? *file->input : capture_.outputs[file->output].bytes;
  if (offset < bytes.size()) count = std::min<std::uint64_t>(n, bytes.size() - offset);
  if (count > 0) std::memcpy(data, bytes.data() + offset, count);
  return 0;
}

int MemorySession::WriteAt(Handle handle, std::uint64_t offset, const void* data, std::size_t n) {
  if (!InMemory(handle)) return native::WriteAt(handle, offset, data, n);
  OpenFile* file = Find(handle);
  if (file == nullptr || file->input != nullptr) return EBADF;
  CapturedFile& output = capture_.outputs[file->output];
  output.size = std::max<std::uint64_t>(output.size, offset + n);
  if (!capture_.keepBytes) return 0;
  if (output.bytes.size() < offset + n) output.bytes.resize(offset + n, '\0');
  std::memcpy(output.bytes.data() + offset, data, n);
  return 0;
}

int MemorySession::Seek(Handle handle, std::int64_t offset, SeekFrom from,
                        std::uint64_t& position) {
  if (!InMemory(handle)) return native::Seek(handle, offset, from, position);
  OpenFile* file = Find(handle);
  if (file == nullptr) return EBADF;
  std::uint64_t size = file->input ? file->input->size() : capture_.outputs[file->output].size;
  std::int64_t base = from == SeekFrom::Start     ? 0
                      : from == SeekFrom::Current ? static_cast<std::int64_t>(file->position)
                                                  : static_cast<std::int64_t>(size);
  if (base + offset < 0) return EINVAL;
  file->position = position = static_cast<std::uint64_t>(base + offset);
  return 0;
}

int MemorySession::Close(Handle handle) {
  if (!InMemory(handle)) return native::Close(handle);
  if (Find(handle) == nullptr) return EBADF;
  Remove(handle);
  return 0;
}

void MemorySession::ReadAttributes(Handle handle, std::vector<Attribute>& attributes) {
  if (!InMemory(handle)) native::ReadAttributes(handle, attributes);
}

void MemorySession::WriteAttribute(Handle handle, const Attribute& attribute) {
  if (!InMemory(handle)) native::WriteAttribute(handle, attribute);
}

int MemorySession::ListDirectory(const char* path, std::vector<Entry>& entries) {
  return native::ListDirectory(path, entries);
}

int MemorySession::MakeDirectory(const char*, std::size_t) {
  return EROFS;  // nothing is created on disk
}

bool MemorySession::CurrentDirectory(char* buffer, std::size_t size) {
  return native::CurrentDirectory(buffer, size);
}

void MemorySession::ConsoleWrite(const void* data, std::size_t n) {
  capture_.console.append(static_cast<const char*>(data), n);
}

ConsoleInput MemorySession::ConsoleRead(unsigned char& byte) {
  if (capture_.consoleInputAt >= capture_.consoleInput.size()) return ConsoleInput::End;
  byte = static_cast<unsigned char>(capture_.consoleInput[capture_.consoleInputAt++]);
  return ConsoleInput::Byte;
}

}  // namespace platform
