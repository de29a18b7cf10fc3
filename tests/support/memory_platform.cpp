/*
 * Keeps a file system, a console and a plan of faults in one static State, which the set-up
 * functions fill and the session's methods work on. Most session calls first go through Enter,
 * which records them and decides whether they fail, come up short or run normally. A new file
 * lives under a temporary name until CommitOutput moves it to its target or DiscardOutput drops
 * it. State outlives a test, so each one needs Reset first.
 */
#include "support/memory_platform.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "platform/session.h"

namespace memory {
namespace {

struct OpenFile {
  std::string path;
  std::shared_ptr<File> file;
  std::uint64_t position = 0;
  bool input = false;
  std::string target;  // for a new file of CreateOutput: the name it replaces at commit
};

struct State {
  // Several names may share one File, as links do; a commit repoints one name and leaves the
  // others on the old bytes.
  std::map<std::string, std::shared_ptr<File>> files;
  std::set<std::string> directories;
  std::map<int, OpenFile> handles;
  int nextHandle = 3;
  std::string currentDirectory = "/work";
  bool currentDirectoryAvailable = true;
  std::string input;
  std::size_t inputAt = 0;
  std::string output;
  std::vector<Call> calls;
  std::map<std::size_t, int> failures;
  std::set<std::size_t> shortened;
  void (*observer)() = nullptr;
};

State& S() {
  static State state;
  return state;
}

enum class Outcome { Normal, Fail, Short };

// Records a call and says how it is to end.
Outcome Enter(const char* name, const std::string& path, std::uint64_t offset, std::size_t size,
              int& code) {
  State& s = S();
  // The index is taken before the call is added, so it counts from 0 since Reset: with two calls
  // recorded, the next one is number 2. A failure planned for the same number wins over a
  // shortening.
  std::size_t index = s.calls.size();
  s.calls.push_back({name, path, offset, size, false});
  if (auto failure = s.failures.find(index); failure != s.failures.end()) {
    s.calls.back().failed = true;
    code = failure->second;
    return Outcome::Fail;
  }
  // Only ReadAt, WriteAt and ConsoleWrite act on Short; the other methods carry on as for Normal.
  if (s.shortened.count(index) != 0) return Outcome::Short;
  return Outcome::Normal;
}

std::string Parent(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Only the direct parent is looked up: "/a/b/F" needs "/a/b" to have been added, while "/a" may be
// absent. A bare name or one right under "/" passes.
bool ParentExists(const std::string& path) {
  std::string parent = Parent(path);
  return parent.empty() || parent == "/" || S().directories.count(parent) != 0;
}

// The pointer leads into the map of handles: it survives new handles being opened but not the
// erasing of this one.
OpenFile* Find(platform::Handle handle) {
  auto open = S().handles.find(handle);
  return open == S().handles.end() ? nullptr : &open->second;
}

// The path a call on handle is recorded with: for a new file, the target it is written for.
std::string PathOf(platform::Handle handle) {
  OpenFile* open = Find(handle);
  return !open ? std::string() : open->target.empty() ? open->path : open->target;
}

}  // namespace

void Reset() {
  // Assigning a fresh State also drops open handles, faults and the observer. The session holds no
  // data of its own, so references from TestSession stay good.
  S() = State();
  S().directories.insert(S().currentDirectory);
}

void AddDirectory(const std::string& path) {
  S().directories.insert(path);
}

std::shared_ptr<File> AddFile(const std::string& path, const std::string& bytes) {
  auto file = std::make_shared<File>();
  file->bytes = bytes;
  S().files[path] = file;
  return file;
}

void AddLink(const std::string& path, const std::string& existing) {
  S().files[path] = S().files.at(existing);
}

// The pointer lasts only as long as the File: a commit over path may free the old one, so fetch it
// again after a run.
const std::string* FileBytes(const std::string& path) {
  auto file = S().files.find(path);
  return file == S().files.end() ? nullptr : &file->second->bytes;
}

const std::string* NewFileBytes(const std::string& target) {
  for (const auto& [handle, open] : S().handles) {
    if (open.target == target) return &open.file->bytes;
  }
  return nullptr;
}

std::vector<std::string> FilePaths() {
  std::vector<std::string> paths;
  for (const auto& [path, file] : S().files) paths.push_back(path);
  return paths;
}

void SetCurrentDirectory(const std::string& path, bool available) {
  S().currentDirectory = path;
  S().currentDirectoryAvailable = available;
}

void SetConsoleInput(const std::string& bytes) {
  S().input = bytes;
  S().inputAt = 0;
}

const std::string& ConsoleOutput() {
  return S().output;
}
const std::vector<Call>& Calls() {
  return S().calls;
}
void FailCall(std::size_t index, int code) {
  // Set-up functions do not pass through Enter, so adding files or input never shifts the index.
  S().failures[index] = code;
}
void ShortenCall(std::size_t index) {
  S().shortened.insert(index);
}
void OnWrite(void (*observer)()) {
  S().observer = observer;
}

}  // namespace memory

namespace memory {
namespace {

using platform::Attribute;
using platform::ConsoleInput;
using platform::Entry;
using platform::EntryKind;
using platform::Handle;
using platform::SeekFrom;

class Memory final : public platform::Session {
 public:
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
  int MakeDirectory(const char*, std::size_t) override { return ENOSYS; }  // the run makes none
  bool CurrentDirectory(char* buffer, std::size_t size) override;
  void ConsoleWrite(const void* data, std::size_t n) override;
  ConsoleInput ConsoleRead(unsigned char& byte) override;
};

Memory session;

}  // namespace

platform::Session& TestSession() {
  return session;
}

int Memory::OpenExisting(const char* path, Handle& handle) {
  handle = -1;
  int code = 0;
  if (Enter("OpenExisting", path, 0, 0, code) == Outcome::Fail) return code;
  auto& s = S();
  if (s.directories.count(path) != 0) return EISDIR;
  auto file = s.files.find(path);
  if (file == s.files.end() || !ParentExists(path)) return ENOENT;
  handle = s.nextHandle++;
  s.handles[handle] = {path, file->second, 0, true, {}};
  return 0;
}

// The new file is a file of its own beside the target, as on a real system, so that tests
// see it while it is written and see that it is gone after a failure.
int Memory::CreateOutput(const char* path, std::size_t typedLength, Handle& handle) {
  handle = -1;
  int code = 0;
  if (Enter("CreateOutput", path, 0, 0, code) == Outcome::Fail) return code;
  auto& s = S();
  // As on a real system: a path cut short within the typed directory names no file in it.
  if (typedLength >= std::strlen(path)) return EISDIR;
  if (s.directories.count(path) != 0) return EISDIR;
  if (!ParentExists(path)) return ENOENT;
  for (const auto& [other, open] : s.handles) {
    if (open.input && open.path == path) return EBUSY;
  }
  // nextHandle is used here before it is raised, so name and handle carry the same number: if the
  // first handle after Reset is for "/dst/A", the name is "/dst/.new-3".
  std::string temporary = Parent(path) + "/.new-" + std::to_string(s.nextHandle);
  auto file = std::make_shared<File>();
  s.files[temporary] = file;
  handle = s.nextHandle++;
  s.handles[handle] = {temporary, file, 0, false, path};
  return 0;
}

int Memory::CommitOutput(Handle handle) {
  int code = 0;
  OpenFile* open = Find(handle);
  auto& s = S();
  if (Enter("CommitOutput", PathOf(handle), 0, 0, code) == Outcome::Fail) {
    // A failed commit still removes the new file and ends the handle, so the caller has nothing
    // left to discard and the target keeps its old bytes.
    if (open) s.files.erase(open->path);
    s.handles.erase(handle);
    return code;
  }
  if (!open) return EBADF;
  // The target is repointed before the temporary name goes, and the handle goes last because open
  // points into its entry.
  s.files[open->target] = open->file;
  s.files.erase(open->path);
  s.handles.erase(handle);
  return 0;
}

void Memory::DiscardOutput(Handle handle) {
  int code = 0;
  OpenFile* open = Find(handle);
  Enter("DiscardOutput", PathOf(handle), 0, 0, code);
  if (!open) return;
  S().files.erase(open->path);
  S().handles.erase(handle);
}

int Memory::ListDirectory(const char* path, std::vector<Entry>& entries) {
  entries.clear();
  auto& s = S();
  std::string prefix = std::string(path) + "/";
  for (const auto& [name, file] : s.files) {
    if (name.rfind(prefix, 0) == 0 && name.find('/', prefix.size()) == std::string::npos) {
      entries.push_back({name.substr(prefix.size()), EntryKind::File});
    }
  }
  for (const std::string& name : s.directories) {
    if (name.rfind(prefix, 0) == 0 && name.find('/', prefix.size()) == std::string::npos) {
      entries.push_back({name.substr(prefix.size()), EntryKind::Directory});
    }
  }
  return s.directories.count(path) != 0 ? 0 : ENOENT;
}

int Memory::ReadAt(Handle handle, std::uint64_t offset, void* data, std::size_t n,
                   std::size_t& count) {
  count = 0;
  int code = 0;
  Outcome outcome = Enter("ReadAt", PathOf(handle), offset, n, code);
  if (outcome == Outcome::Fail) return code;
  OpenFile* open = Find(handle);
  if (!open) return EBADF;
  const std::string& bytes = open->file->bytes;
  // The test comes before the subtraction, which would wrap for an offset past the end. In a file
  // of 10 bytes, 4 asked for at 8 give 2, or 1 when shortened; at 10 the count is 0 and the result
  // is still success.
  if (offset < bytes.size()) count = std::min<std::uint64_t>(n, bytes.size() - offset);
  if (outcome == Outcome::Short) count /= 2;
  if (count > 0) std::memcpy(data, bytes.data() + offset, count);
  return 0;
}

int Memory::WriteAt(Handle handle, std::uint64_t offset, const void* data, std::size_t n) {
  int code = 0;
  Outcome outcome = Enter("WriteAt", PathOf(handle), offset, n, code);
  if (outcome == Outcome::Fail) return code;
  OpenFile* open = Find(handle);
  if (!open) return EBADF;
  if (n == 0) return EINVAL;  // never asked for: a zero-length write is a fault of the caller
  std::size_t done = outcome == Outcome::Short ? n / 2 : n;
  std::string& bytes = open->file->bytes;
  // A write past the end fills the gap with zero bytes: one at 6 in a file of 4 leaves zeros at 4
  // and 5.
  if (bytes.size() < offset + done) bytes.resize(offset + done, '\0');
  std::memcpy(bytes.data() + offset, data, done);
  // The observer sees the bytes in place, after a shortened write too, where 5 bytes asked for
  // store 2 and give ENOSPC.
  if (S().observer) S().observer();
  return done == n ? 0 : ENOSPC;
}

int Memory::Seek(Handle handle, std::int64_t offset, SeekFrom from, std::uint64_t& position) {
  int code = 0;
  if (Enter("Seek", PathOf(handle), 0, 0, code) == Outcome::Fail) return code;
  OpenFile* open = Find(handle);
  if (!open) return EBADF;
  std::int64_t base = from == SeekFrom::Start ? 0
                      : from == SeekFrom::Current
                          ? static_cast<std::int64_t>(open->position)
                          : static_cast<std::int64_t>(open->file->bytes.size());
  // Refused before anything is stored, so both positions stay as they were. From the end of 100
  // bytes, -10 gives 90 and -101 is refused; a position past the end is allowed.
  if (base + offset < 0) return EINVAL;
  open->position = position = static_cast<std::uint64_t>(base + offset);
  return 0;
}

int Memory::Close(Handle handle) {
  int code = 0;
  if (Enter("Close", PathOf(handle), 0, 0, code) == Outcome::Fail) return code;
  // Only the handle goes; a new file closed without a commit stays listed under its temporary
  // name.
  return S().handles.erase(handle) == 1 ? 0 : EBADF;
}

void Memory::ReadAttributes(Handle handle, std::vector<Attribute>& attributes) {
  int code = 0;
  if (Enter("ReadAttributes", PathOf(handle), 0, 0, code) == Outcome::Fail) return;
  if (OpenFile* open = Find(handle)) {
    for (const auto& [name, value] : open->file->attributes) attributes.push_back({name, value});
  }
}

void Memory::WriteAttribute(Handle handle, const Attribute& attribute) {
  int code = 0;
  if (Enter("WriteAttribute", PathOf(handle), 0, 0, code) == Outcome::Fail) return;
  if (OpenFile* open = Find(handle)) {
    for (auto& [name, value] : open->file->attributes) {
      if (name == attribute.name) value = attribute.value;
    }
  }
}

bool Memory::CurrentDirectory(char* buffer, std::size_t size) {
  int code = 0;
  if (Enter("CurrentDirectory", "", 0, 0, code) == Outcome::Fail) return false;
  const std::string& path = S().currentDirectory;
  // One byte more is needed for the closing zero: "/work" fits a buffer of 6, not of 5.
  if (!S().currentDirectoryAvailable || path.size() + 1 > size) return false;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return true;
}

void Memory::ConsoleWrite(const void* data, std::size_t n) {
  int code = 0;
  // The record holds the full n, since Enter runs before a shortening halves it. A failed write
  // shows only in the record.
  Outcome outcome = Enter("ConsoleWrite", "", 0, n, code);
  if (outcome == Outcome::Fail) return;
  if (outcome == Outcome::Short) n /= 2;
  S().output.append(static_cast<const char*>(data), n);
}

ConsoleInput Memory::ConsoleRead(unsigned char& byte) {
  int code = 0;
  // A failed read does not use up the byte; the next call gets it. Reaching the end is a call of
  // its own, so two bytes and the end make three.
  if (Enter("ConsoleRead", "", 0, 1, code) == Outcome::Fail) return ConsoleInput::Failed;
  auto& s = S();
  if (s.inputAt >= s.input.size()) return ConsoleInput::End;
  byte = static_cast<unsigned char>(s.input[s.inputAt++]);
  return ConsoleInput::Byte;
}

}  // namespace memory
