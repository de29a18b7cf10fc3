// The in-memory session: the tests' file system, and capture mode over the real system.
#include "platform/memory.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/system.h"

namespace platform {
namespace {

// Handles in memory count down from here, far from any real handle (a descriptor, or a
// Windows handle, is never negative but for -1), so that capture mode can tell them apart.
constexpr Handle FirstHandle = -16;

bool InMemory(Handle handle) {
  return handle <= FirstHandle;
}

// The units that size bytes take.
std::uint64_t UnitsOf(std::uint64_t size, std::uint64_t unit) {
  return (size + unit - 1) / unit;
}

std::string Parent(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

MemorySession::MemorySession() : nextHandle_(FirstHandle) {
  directories_.insert(currentDirectory_);
}

MemorySession::MemorySession(Capture& capture)
    : capture_(&capture), nextHandle_(FirstHandle), recording_(false) {}

void MemorySession::AddDirectory(const std::string& path) {
  directories_.insert(path);
}

std::shared_ptr<MemoryFile> MemorySession::AddFile(const std::string& path,
                                                   const std::string& bytes) {
  auto file = std::make_shared<MemoryFile>();
  file->bytes = bytes;
  files_[path] = file;
  return file;
}

void MemorySession::AddLink(const std::string& path, const std::string& existing) {
  files_[path] = files_.at(existing);
}

const std::string* MemorySession::FileBytes(const std::string& path) const {
  auto file = files_.find(path);
  return file == files_.end() ? nullptr : &file->second->bytes;
}

std::vector<std::string> MemorySession::FilePaths() const {
  std::vector<std::string> paths;
  for (const auto& [path, file] : files_) paths.push_back(path);
  return paths;
}

const std::string* MemorySession::NewFileBytes(const std::string& target) const {
  for (const auto& [handle, open] : handles_) {
    if (open.file && open.target == target) return &open.file->bytes;
  }
  return nullptr;
}

void MemorySession::SetCurrentDirectory(const std::string& path, bool available) {
  currentDirectory_ = path;
  currentDirectoryAvailable_ = available;
}

void MemorySession::SetConsoleInput(const std::string& bytes) {
  input_ = bytes;
  inputAt_ = 0;
}

const std::string& MemorySession::ConsoleOutput() const {
  return capture_ ? capture_->console : output_;
}

void MemorySession::FailCall(std::size_t index, int code) {
  failures_[index] = code;
}

void MemorySession::ShortenCall(std::size_t index) {
  shortened_.insert(index);
}

void MemorySession::OnWrite(void (*observer)()) {
  observer_ = observer;
}

// Records a call and says how it is to end.
MemorySession::Outcome MemorySession::Enter(const char* name, const std::string& path,
                                            std::uint64_t offset, std::size_t size, int& code) {
  if (!recording_) return Outcome::Normal;
  std::size_t index = calls_.size();
  calls_.push_back({name, path, offset, size, false});
  if (auto failure = failures_.find(index); failure != failures_.end()) {
    calls_.back().failed = true;
    code = failure->second;
    return Outcome::Fail;
  }
  if (shortened_.count(index) != 0) return Outcome::Short;
  return Outcome::Normal;
}

MemorySession::OpenFile* MemorySession::Find(Handle handle) {
  auto open = handles_.find(handle);
  return open == handles_.end() ? nullptr : &open->second;
}

// The path a call on handle is recorded with: for a new file, the target it is written for.
std::string MemorySession::PathOf(Handle handle) {
  OpenFile* open = Find(handle);
  return !open ? std::string() : open->target.empty() ? open->path : open->target;
}

bool MemorySession::ParentExists(const std::string& path) const {
  std::string parent = Parent(path);
  return parent.empty() || parent == "/" || directories_.count(parent) != 0;
}

Handle MemorySession::Add(OpenFile file) {
  Handle handle = nextHandle_--;
  handles_[handle] = std::move(file);
  return handle;
}

// The bytes that a file holds; null for a captured output whose bytes are not kept.
const std::string* MemorySession::BytesOf(const OpenFile& open) const {
  if (open.file) return &open.file->bytes;
  if (open.served) return open.served;
  return &capture_->outputs[open.captured].bytes;
}

int MemorySession::OpenExisting(const char* path, Handle& handle) {
  handle = -1;
  int code = 0;
  if (Enter("OpenExisting", path, 0, 0, code) == Outcome::Fail) return code;
  if (capture_) {
    auto served = capture_->inputs.find(path);
    if (served == capture_->inputs.end()) return native::OpenExisting(path, handle);
    OpenFile open;
    open.path = path;
    open.served = &served->second;
    open.input = true;
    handle = Add(std::move(open));
    return 0;
  }
  if (directories_.count(path) != 0) return EISDIR;
  auto file = files_.find(path);
  if (file == files_.end() || !ParentExists(path)) return ENOENT;
  OpenFile open;
  open.path = path;
  open.file = file->second;
  open.input = true;
  handle = Add(std::move(open));
  return 0;
}

// The new file is a file of its own beside the target, as on a real system, so that tests
// see it while it is written and see that it is gone after a failure. Capture mode makes no
// file: it records the output, after the real system's checks where asked.
int MemorySession::CreateOutput(const char* path, std::size_t typedLength, Handle& handle) {
  handle = -1;
  int code = 0;
  if (Enter("CreateOutput", path, 0, 0, code) == Outcome::Fail) return code;
  OpenFile open;
  open.target = path;
  if (capture_) {
    if (capture_->checkTargets) {
      // What the real run would meet: the system's checks, then the file systems as the
      // outputs before this one would have left them.
      native::OutputRoom room;
      if (int checked = native::CheckOutput(path, typedLength, room); checked != 0) return checked;
      const Taken& taken = taken_[room.volume];
      if (room.filesCounted && taken.files >= static_cast<std::int64_t>(room.freeFiles)) {
        return ENOSPC;
      }
      if (room.unit != 0) {
        open.roomUnits = static_cast<std::int64_t>(room.freeUnits) - taken.units;
        open.unit = room.unit;
      }
      open.volume = room.volume;
      open.commitCode = room.commitCode;
      open.freesFile = room.freesFile;
      open.freedUnits = room.freedUnits;
      open.sizeLimit = room.sizeLimit;
    }
    capture_->outputs.push_back({path, {}, 0, false});
    open.path = path;
    open.captured = capture_->outputs.size() - 1;
    handle = Add(std::move(open));
    return 0;
  }
  // As on a real system: a path cut short within the typed directory names no file in it.
  if (typedLength >= std::strlen(path)) return EISDIR;
  if (directories_.count(path) != 0) return EISDIR;
  if (!ParentExists(path)) return ENOENT;
  for (const auto& [other, input] : handles_) {
    if (input.input && input.path == path) return EBUSY;
  }
  open.path = Parent(path) + "/.new-" + std::to_string(-nextHandle_);
  open.file = std::make_shared<MemoryFile>();
  files_[open.path] = open.file;
  handle = Add(std::move(open));
  return 0;
}

// Over a Capture that checks its targets the real system's checks apply, this one too; the
// file system in memory has no originals to keep apart.
void MemorySession::ProtectSourceDirectory(const char* directory) {
  if (capture_ && capture_->checkTargets) native::ProtectSourceDirectory(directory);
}

int MemorySession::CommitOutput(Handle handle) {
  int code = 0;
  OpenFile* open = Find(handle);
  if (Enter("CommitOutput", PathOf(handle), 0, 0, code) == Outcome::Fail) {
    if (open && open->file) files_.erase(open->path);
    handles_.erase(handle);
    return code;
  }
  if (!open || open->input) return EBADF;
  if (open->file) {
    files_[open->target] = open->file;
    files_.erase(open->path);
  } else {
    if (open->commitCode != 0) {
      code = open->commitCode;
      handles_.erase(handle);
      return code;
    }
    CapturedFile& output = capture_->outputs[open->captured];
    output.committed = true;
    Taken& taken = taken_[open->volume];
    if (open->unit != 0) {
      taken.units += static_cast<std::int64_t>(UnitsOf(output.size, open->unit)) -
                     static_cast<std::int64_t>(open->freedUnits);
    }
    if (!open->freesFile) taken.files++;
  }
  handles_.erase(handle);
  return 0;
}

void MemorySession::DiscardOutput(Handle handle) {
  int code = 0;
  OpenFile* open = Find(handle);
  Enter("DiscardOutput", PathOf(handle), 0, 0, code);
  if (!open) return;
  if (open->file) files_.erase(open->path);
  handles_.erase(handle);
}

int MemorySession::ReadAt(Handle handle, std::uint64_t offset, void* data, std::size_t n,
                          std::size_t& count) {
  if (capture_ && !InMemory(handle)) return native::ReadAt(handle, offset, data, n, count);
  count = 0;
  int code = 0;
  Outcome outcome = Enter("ReadAt", PathOf(handle), offset, n, code);
  if (outcome == Outcome::Fail) return code;
  OpenFile* open = Find(handle);
  if (!open) return EBADF;
  const std::string& bytes = *BytesOf(*open);
  if (offset < bytes.size()) count = std::min<std::uint64_t>(n, bytes.size() - offset);
  if (outcome == Outcome::Short) count /= 2;
  if (count > 0) std::memcpy(data, bytes.data() + offset, count);
  return 0;
}

// One recorded call, which fails where asked; a shortened call gives half the bytes.
int MemorySession::ReadWholeFile(const char* path, std::string& bytes, std::string* realPath,
                                 const FileId* walked) {
  int code = 0;
  Outcome outcome = Enter("ReadWholeFile", path, 0, 0, code);
  if (outcome == Outcome::Fail) return code;
  const std::string* held = nullptr;
  if (capture_) {
    auto served = capture_->inputs.find(path);
    if (served == capture_->inputs.end()) {
      return native::ReadWholeFile(path, bytes, realPath, walked);
    }
    held = &served->second;
  } else {
    if (directories_.count(path) != 0) return EISDIR;
    auto file = files_.find(path);
    if (file == files_.end() || !ParentExists(path)) return ENOENT;
    held = &file->second->bytes;
  }
  bytes.assign(*held, 0, outcome == Outcome::Short ? held->size() / 2 : held->size());
  // No links in memory: a path leads to itself, and Locate's identity is its name's.
  const FileId found = {0, std::hash<std::string>()(path)};
  if (realPath != nullptr) *realPath = walked != nullptr && *walked == found ? "" : path;
  return 0;
}

int MemorySession::WriteAt(Handle handle, std::uint64_t offset, const void* data, std::size_t n) {
  if (capture_ && !InMemory(handle)) return native::WriteAt(handle, offset, data, n);
  int code = 0;
  Outcome outcome = Enter("WriteAt", PathOf(handle), offset, n, code);
  if (outcome == Outcome::Fail) return code;
  OpenFile* open = Find(handle);
  if (!open || open->served) return EBADF;
  if (n == 0) return EINVAL;  // never asked for: a zero-length write is a fault of the caller
  std::size_t done = outcome == Outcome::Short ? n / 2 : n;
  std::string* bytes = nullptr;
  if (open->file) {
    bytes = &open->file->bytes;
  } else {
    CapturedFile& output = capture_->outputs[open->captured];
    // The file-size limit fails a write that would end past it, before any room is taken.
    if (offset + done > open->sizeLimit) return EFBIG;
    // A full file system fails the write that needs more units than are left.
    if (open->unit != 0 &&
        static_cast<std::int64_t>(UnitsOf(offset + done, open->unit)) > open->roomUnits) {
      return ENOSPC;
    }
    output.size = std::max<std::uint64_t>(output.size, offset + done);
    if (capture_->keepBytes) bytes = &output.bytes;
  }
  if (bytes) {
    try {
      if (bytes->size() < offset + done) bytes->resize(offset + done, '\0');
    } catch (const std::bad_alloc&) {
      if (capture_) capture_->keptBytesRanOut = true;
      throw;
    }
    std::memcpy(bytes->data() + offset, data, done);
  }
  if (observer_) observer_();
  return done == n ? 0 : ENOSPC;
}

int MemorySession::Seek(Handle handle, std::int64_t offset, SeekFrom from,
                        std::uint64_t& position) {
  if (capture_ && !InMemory(handle)) return native::Seek(handle, offset, from, position);
  int code = 0;
  if (Enter("Seek", PathOf(handle), 0, 0, code) == Outcome::Fail) return code;
  OpenFile* open = Find(handle);
  if (!open) return EBADF;
  std::uint64_t size =
      open->file || open->served ? BytesOf(*open)->size() : capture_->outputs[open->captured].size;
  std::int64_t base = from == SeekFrom::Start     ? 0
                      : from == SeekFrom::Current ? static_cast<std::int64_t>(open->position)
                                                  : static_cast<std::int64_t>(size);
  if (base + offset < 0) return EINVAL;
  open->position = position = static_cast<std::uint64_t>(base + offset);
  return 0;
}

int MemorySession::Close(Handle handle) {
  if (capture_ && !InMemory(handle)) return native::Close(handle);
  int code = 0;
  if (Enter("Close", PathOf(handle), 0, 0, code) == Outcome::Fail) return code;
  return handles_.erase(handle) == 1 ? 0 : EBADF;
}

int MemorySession::ListDirectory(const char* path, std::vector<Entry>& entries, FileId* listed) {
  if (capture_) return native::ListDirectory(path, entries, listed);
  if (listed != nullptr) *listed = {};
  entries.clear();
  std::string prefix = std::string(path) + "/";
  auto direct = [&](const std::string& name) {
    return name.rfind(prefix, 0) == 0 && name.find('/', prefix.size()) == std::string::npos;
  };
  for (const auto& [name, file] : files_) {
    if (direct(name)) entries.push_back({name.substr(prefix.size()), EntryKind::File});
  }
  for (const std::string& name : directories_) {
    if (direct(name)) entries.push_back({name.substr(prefix.size()), EntryKind::Directory});
  }
  return directories_.count(path) != 0 ? 0 : ENOENT;
}

// The file system of its own has no links: a path leads to itself, and its name tells it
// apart.
int MemorySession::Locate(const char* path, Located& located) {
  if (capture_) return native::Locate(path, located);
  const bool directory = directories_.count(path) != 0;
  if (!directory && files_.count(path) == 0) return ENOENT;
  located = {0, std::hash<std::string>()(path), directory, path};
  return 0;
}

// Capture mode creates nothing on disk. The file system of its own has no links, so the typed
// part of the path is made as the rest is.
int MemorySession::MakeDirectory(const char* path, std::size_t) {
  if (capture_) return EROFS;
  int code = 0;
  if (Enter("MakeDirectory", path, 0, 0, code) == Outcome::Fail) return code;
  std::string whole(path);
  for (std::size_t end = 1; end <= whole.size(); ++end) {
    if (end < whole.size() && whole[end] != '/') continue;
    if (whole[end - 1] == '/') continue;
    std::string directory = whole.substr(0, end);
    if (files_.count(directory) != 0) return ENOTDIR;
    directories_.insert(directory);
  }
  return 0;
}

bool MemorySession::CurrentDirectory(char* buffer, std::size_t size) {
  if (capture_) return native::CurrentDirectory(buffer, size);
  int code = 0;
  if (Enter("CurrentDirectory", "", 0, 0, code) == Outcome::Fail) return false;
  if (!currentDirectoryAvailable_ || currentDirectory_.size() + 1 > size) return false;
  std::memcpy(buffer, currentDirectory_.c_str(), currentDirectory_.size() + 1);
  return true;
}

// Capture mode runs in the real current directory, as it reads the real system.
int MemorySession::ChangeDirectory(const char* path) {
  if (capture_) return native::ChangeDirectory(path);
  int code = 0;
  if (Enter("ChangeDirectory", path, 0, 0, code) == Outcome::Fail) return code;
  std::string directory = *path == '/' ? std::string(path) : JoinPath(currentDirectory_, path);
  if (files_.count(directory) != 0) return ENOTDIR;
  if (directories_.count(directory) == 0) return ENOENT;
  currentDirectory_ = directory;
  currentDirectoryAvailable_ = true;
  return 0;
}

void MemorySession::ConsoleWrite(const void* data, std::size_t n) {
  int code = 0;
  Outcome outcome = Enter("ConsoleWrite", "", 0, n, code);
  if (outcome == Outcome::Fail) return;
  if (outcome == Outcome::Short) n /= 2;
  (capture_ ? capture_->console : output_).append(static_cast<const char*>(data), n);
}

ConsoleInput MemorySession::ConsoleRead(unsigned char& byte) {
  int code = 0;
  if (Enter("ConsoleRead", "", 0, 1, code) == Outcome::Fail) return ConsoleInput::Failed;
  const std::string& input = capture_ ? capture_->consoleInput : input_;
  std::size_t& at = capture_ ? capture_->consoleInputAt : inputAt_;
  if (at >= input.size()) return ConsoleInput::End;
  byte = static_cast<unsigned char>(input[at++]);
  return ConsoleInput::Byte;
}

}  // namespace platform
