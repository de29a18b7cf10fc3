// An in-memory session for tests: files and directories in a map, standard input and output
// as strings, every call recorded, and any chosen call made to fail or to come up short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace memory {

struct File {
  std::string bytes;
  std::vector<std::pair<std::string, std::string>> attributes;
};

struct Call {
  std::string name;  // "OpenExisting", "CreateOutput", "ReadAt", "WriteAt", "Seek", ...
  std::string path;  // of the file the call works on, where it has one
  std::uint64_t offset = 0;
  std::size_t size = 0;
  bool failed = false;
};

// The session over this file system, to hand to a run or a line file.
platform::Session& TestSession();

// An empty file system, no calls recorded, no faults, "/work" as the current directory.
void Reset();

void AddDirectory(const std::string& path);
std::shared_ptr<File> AddFile(const std::string& path, const std::string& bytes);
// A second name for the same file, as a hard link gives.
void AddLink(const std::string& path, const std::string& existing);
// The file's bytes; nullptr when there is no such file.
const std::string* FileBytes(const std::string& path);
std::vector<std::string> FilePaths();
// The bytes of the new file that is being written for target; nullptr when there is none.
const std::string* NewFileBytes(const std::string& target);

void SetCurrentDirectory(const std::string& path, bool available = true);
void SetConsoleInput(const std::string& bytes);
const std::string& ConsoleOutput();

const std::vector<Call>& Calls();
// Call number index (from 0, counting every platform call) fails with code; a read or a
// write there may instead come up short: half the bytes, then no progress.
void FailCall(std::size_t index, int code);
void ShortenCall(std::size_t index);
// Called after every write, to watch the disk between operations.
void OnWrite(void (*observer)());

}  // namespace memory
