// Capture mode: files and the console in memory, for runs that must touch nothing.
#include "platform/capture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// Null while capture mode is off. The Capture belongs to the caller and must outlive its use here.
// OpenInput, CreateOutput and the console functions use it without a test, so Active or
// ServesInput has to be asked first.
Capture* current = nullptr;

// Handles of capture mode count down from here, far from any real handle (a descriptor, or
// a Windows handle, is never negative but for -1).
constexpr Handle FirstHandle = -16;

struct MemoryFile {
  Handle handle = 0;
  const std::string* input = nullptr;  // a file of Capture::inputs
  // An index rather than a pointer, so that it still finds its record after CreateOutput has
  // appended more.
  std::size_t output = 0;              // else the index in Capture::outputs
  std::uint64_t position = 0;
};
std::vector<MemoryFile> open;
// SetCapture does not reset this, so a handle left from an earlier capture matches no file of a
// later one.
Handle nextHandle = FirstHandle;

// The pointer holds only until the next Add or Remove, either of which may move the elements.
MemoryFile* Find(Handle handle) {
  for (MemoryFile& file : open) {
    if (file.handle == handle) return &file;
  }
  return nullptr;
}

Handle Add(MemoryFile file) {
  file.handle = nextHandle--;
  open.push_back(file);
  return file.handle;
}

void Remove(Handle handle) {
  std::erase_if(open, [&](const MemoryFile& file) { return file.handle == handle; });
}

// An output's length comes from its size field, because WriteAt leaves bytes empty when keepBytes
// is off.
std::uint64_t Size(const MemoryFile& file) {
  return file.input ? file.input->size() : current->outputs[file.output].size;
}

}  // namespace

void SetCapture(Capture* capture) {
  current = capture;
  open.clear();
}

namespace capture {

bool Active() {
  return current != nullptr;
}

bool ChecksTargets() {
  return current != nullptr && current->checkTargets;
}

bool Owns(Handle handle) {
  return handle <= FirstHandle;
}

bool ServesInput(const char* path) {
  return current != nullptr && current->inputs.count(path) != 0;
}

int OpenInput(const char* path, Handle& handle) {
  MemoryFile file;
  file.input = &current->inputs.at(path);
  handle = Add(file);
  return 0;
}

int CreateOutput(const char* path, Handle& handle) {
  // Creating the same path twice appends a second record; the first one stays as it was.
  current->outputs.push_back({path, {}, 0, false});
  MemoryFile file;
  file.output = current->outputs.size() - 1;
  handle = Add(file);
  return 0;
}

int CommitOutput(Handle handle) {
  MemoryFile* file = Find(handle);
  if (file == nullptr || file->input != nullptr) return EBADF;
  // Must come before Remove, which leaves file dangling. A discarded or merely closed output keeps
  // its record with committed false.
  current->outputs[file->output].committed = true;
  Remove(handle);
  return 0;
}

void DiscardOutput(Handle handle) {
  Remove(handle);
}

int ReadAt(Handle handle, std::uint64_t offset, void* data, std::size_t n, std::size_t& count) {
  count = 0;
  MemoryFile* file = Find(handle);
  if (file == nullptr) return EBADF;
  const std::string& bytes = file->input ? *file->input : current->outputs[file->output].bytes;
  // With 10 bytes held, 4 asked for at offset 8 give a count of 2; at offset 10 the count stays 0,
  // which is the end of the file and not an error.
  if (offset < bytes.size()) count = std::min<std::uint64_t>(n, bytes.size() - offset);
  std::memcpy(data, bytes.data() + offset, count);
  return 0;
}

int WriteAt(Handle handle, std::uint64_t offset, const void* data, std::size_t n) {
  MemoryFile* file = Find(handle);
  if (file == nullptr || file->input != nullptr) return EBADF;
  CapturedFile& output = current->outputs[file->output];
  output.size = std::max<std::uint64_t>(output.size, offset + n);
  if (!current->keepBytes) return 0;
  // A gap is filled with zero bytes: 5 bytes written at offset 10 of an empty output make it 15
  // long, the first 10 zero.
  if (output.bytes.size() < offset + n) output.bytes.resize(offset + n, '\0');
  std::memcpy(output.bytes.data() + offset, data, n);
  return 0;
}

int Seek(Handle handle, std::int64_t offset, SeekFrom from, std::uint64_t& position) {
  MemoryFile* file = Find(handle);
  if (file == nullptr) return EBADF;
  std::int64_t base = from == SeekFrom::Start     ? 0
                      : from == SeekFrom::Current ? static_cast<std::int64_t>(file->position)
                                                  : static_cast<std::int64_t>(Size(*file));
  // Only a place before the start is refused, leaving both positions unchanged; one past the end
  // is allowed. From the end of 100 bytes, -20 gives 80.
  if (base + offset < 0) return EINVAL;
  file->position = position = static_cast<std::uint64_t>(base + offset);
  return 0;
}

int Close(Handle handle) {
  if (Find(handle) == nullptr) return EBADF;
  Remove(handle);
  return 0;
}

void ConsoleWrite(const void* data, std::size_t n) {
  current->console.append(static_cast<const char*>(data), n);
}

ConsoleInput ConsoleRead(unsigned char& byte) {
  if (current->consoleInputAt >= current->consoleInput.size()) return ConsoleInput::End;
  byte = static_cast<unsigned char>(current->consoleInput[current->consoleInputAt++]);
  return ConsoleInput::Byte;
}

}  // namespace capture
}  // namespace platform
