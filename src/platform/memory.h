// A session in memory: files and directories in a map, the console as strings, every call
// recorded where asked, and any chosen call made to fail or to come up short.
//
// Two kinds, one system: a session of its own (the tests' file system, empty but for the
// current directory "/work"), or one over a Capture, which reads the Capture's inputs and,
// for every other input, listing and the current directory, the real system, and creates
// files only in the Capture, so that the engine can run inside another program and leave no
// trace on disk or on the console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/session.h"

namespace platform {

struct MemoryFile {
  std::string bytes;
};

struct MemoryCall {
  std::string name;  // "OpenExisting", "CreateOutput", "ReadAt", "WriteAt", "Seek", ...
  std::string path;  // of the file the call works on, where it has one
  std::uint64_t offset = 0;
  std::size_t size = 0;
  bool failed = false;
};

class MemorySession final : public Session {
 public:
  // A file system of its own, every call recorded.
  MemorySession();
  // Over capture, which must outlive the session; no call recorded.
  explicit MemorySession(Capture& capture);
  MemorySession(const MemorySession&) = delete;
  MemorySession& operator=(const MemorySession&) = delete;

  void AddDirectory(const std::string& path);
  std::shared_ptr<MemoryFile> AddFile(const std::string& path, const std::string& bytes);
  // A second name for the same file, as a hard link gives.
  void AddLink(const std::string& path, const std::string& existing);
  // The file's bytes; nullptr when there is no such file.
  const std::string* FileBytes(const std::string& path) const;
  std::vector<std::string> FilePaths() const;
  // The bytes of the new file that is being written for target; nullptr when there is none.
  const std::string* NewFileBytes(const std::string& target) const;
  void SetCurrentDirectory(const std::string& path, bool available = true);
  void SetConsoleInput(const std::string& bytes);
  const std::string& ConsoleOutput() const;

  const std::vector<MemoryCall>& Calls() const { return calls_; }
  // Call number index (from 0, counting every recorded call) fails with code; a read or a
  // write there may instead come up short: half the bytes, then no progress.
  void FailCall(std::size_t index, int code);
  void ShortenCall(std::size_t index);
  // Called after every write, to watch the files between operations.
  void OnWrite(void (*observer)());

  int OpenExisting(const char* path, Handle& handle) override;
  int CreateOutput(const char* path, std::size_t typedLength, Handle& handle) override;
  int CommitOutput(Handle handle) override;
  void ProtectSourceDirectory(const char* directory) override;
  void DiscardOutput(Handle handle) override;
  int ReadAt(Handle handle, std::uint64_t offset, void* data, std::size_t n,
             std::size_t& count) override;
  int ReadWholeFile(const char* path, std::string& bytes, std::string* realPath,
                    const FileId* walked) override;
  int WriteAt(Handle handle, std::uint64_t offset, const void* data, std::size_t n) override;
  int Seek(Handle handle, std::int64_t offset, SeekFrom from, std::uint64_t& position) override;
  int Close(Handle handle) override;
  int ListDirectory(const char* path, std::vector<Entry>& entries, FileId* listed) override;
  int Locate(const char* path, Located& located) override;
  int MakeDirectory(const char* path, std::size_t typedLength) override;
  bool CurrentDirectory(char* buffer, std::size_t size) override;
  int ChangeDirectory(const char* path) override;
  void ConsoleWrite(const void* data, std::size_t n) override;
  ConsoleInput ConsoleRead(unsigned char& byte) override;

 private:
  enum class Outcome { Normal, Fail, Short };
  struct OpenFile {
    std::string path;                     // as opened; for a new file, its own path
    std::string target;                   // a new file: the name it replaces at commit
    std::shared_ptr<MemoryFile> file;     // in the file system
    const std::string* served = nullptr;  // else a file of Capture::inputs
    std::size_t captured = 0;             // else the index in Capture::outputs
    // A captured output whose target is checked: what the real one would meet.
    std::uint64_t unit = 0;        // its file system's unit of allocation; 0: space not counted
    std::int64_t roomUnits = 0;    // the units left for it there
    std::uint64_t volume = 0;      // the file system
    int commitCode = 0;            // what its commit fails with
    bool freesFile = false;        // its commit frees the replaced file
    std::uint64_t freedUnits = 0;  // and its units
    std::uint64_t sizeLimit = ~std::uint64_t{0};  // a write past it fails; all ones: none
    std::uint64_t position = 0;
    bool input = false;
  };

  Outcome Enter(const char* name, const std::string& path, std::uint64_t offset, std::size_t size,
                int& code);
  OpenFile* Find(Handle handle);
  std::string PathOf(Handle handle);
  bool ParentExists(const std::string& path) const;
  Handle Add(OpenFile file);
  const std::string* BytesOf(const OpenFile& open) const;

  Capture* capture_ = nullptr;
  // What the committed outputs of a capture that checks its targets took on each file system
  // (less what the targets they replaced gave back), as the real run would have taken it.
  struct Taken {
    std::int64_t units = 0;
    std::int64_t files = 0;
  };
  std::map<std::uint64_t, Taken> taken_;
  std::map<std::string, std::shared_ptr<MemoryFile>> files_;
  std::set<std::string> directories_;
  std::map<Handle, OpenFile> handles_;
  Handle nextHandle_;
  std::string currentDirectory_ = "/work";
  bool currentDirectoryAvailable_ = true;
  std::string input_;
  std::size_t inputAt_ = 0;
  std::string output_;
  bool recording_ = true;
  std::vector<MemoryCall> calls_;
  std::map<std::size_t, int> failures_;
  std::set<std::size_t> shortened_;
  void (*observer_)() = nullptr;
};

}  // namespace platform
