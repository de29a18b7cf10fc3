// Between the front (front.cpp) and each system's platform files: what a system supplies
// (platform::native, one implementation per system) and the rules that the front keeps once
// for every system (the open inputs, the names of new files, the loops of partial I/O).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace platform {

// --- Supplied by each system ---------------------------------------------------------------------

namespace native {

int OpenExisting(const char* path, Handle& handle);

constexpr std::uint64_t NoSizeLimit = ~std::uint64_t{0};

// What creating a target's new file and moving it over the target's name would meet, beyond
// the refusals of CreateOutput: found by looking only, so that a run in memory can fail where
// the real one would.
struct OutputRoom {
  int commitCode = 0;        // what the move over the target would fail with; 0: none
  std::uint64_t volume = 0;  // the file system the new file would be on
  std::uint64_t unit = 0;    // its unit of allocation; 0 where no space is counted
  std::uint64_t freeUnits = 0;
  bool filesCounted = false;  // whether the file system has a number of files left
  std::uint64_t freeFiles = 0;
  bool freesFile = false;        // the target is its file's only name: the move frees the file
  std::uint64_t freedUnits = 0;  // and its units
  std::uint64_t sizeLimit = NoSizeLimit;  // the size past which a write to it fails
};
// Every check that CreateOutput makes before it creates the new file, then whether the
// effective user may create it there (permission, a read-only file system); nothing created.
int CheckOutput(const char* path, std::size_t typedLength, OutputRoom& room);
int CreateOutput(const char* path, std::size_t typedLength, Handle& handle);
int CommitOutput(Handle handle);
void ProtectSourceDirectory(const char* directory);
void DiscardOutput(Handle handle);
int ReadAt(Handle handle, std::uint64_t offset, void* data, std::size_t n, std::size_t& count);
int ReadWholeFile(const char* path, std::string& bytes, std::string* realPath = nullptr,
                  const FileId* walked = nullptr);
int WriteAt(Handle handle, std::uint64_t offset, const void* data, std::size_t n);
int Seek(Handle handle, std::int64_t offset, SeekFrom from, std::uint64_t& position);
int Close(Handle handle);
int ListDirectory(const char* path, std::vector<Entry>& entries, FileId* listed = nullptr);
int Locate(const char* path, Located& located);
int MakeDirectory(const char* path, std::size_t typedLength);
bool CurrentDirectory(char* buffer, std::size_t size);
int ChangeDirectory(const char* path);
std::string ErrorText(int code);
void ConsoleWrite(const void* data, std::size_t n);
ConsoleInput ConsoleRead(unsigned char& byte);

// Whether two names in one directory name the same entry: equal, or equal ignoring ASCII
// case where the system finds names so.
bool SameEntryName(std::string_view a, std::string_view b);

}  // namespace native

// --- Identities ----------------------------------------------------------------------------------

// A directory entry: the directory's identity and the name in it.
struct EntryId {
  FileId directory;
  std::string name;
  // false where the directory could not be listed: the name is then only as given, and the
  // same file in the same directory counts as the same entry (it may be a short name of it).
  bool nameOnDisk = true;
};

// --- Inputs whose directory entries a target must never replace ----------------------------------
//
// Each open input is kept with the entry it was opened through and the identity of its file.
// A target is refused where it would replace that entry, or, where the input was opened
// through a symbolic link, the entry the link leads to; another name of the same file (a hard
// link) is safe to replace. realEntry finds the entry that an input's links lead to; false
// where it cannot tell, and the target is then refused.

using RealEntryOf = bool (*)(Handle input, const std::string& openedPath, EntryId& entry);

void RememberInput(Handle handle, const FileId& file, EntryId entry, std::string openedPath);
void ForgetInput(Handle handle);
bool ReplacesOpenInput(const EntryId& target, bool exists, const FileId& file,
                       RealEntryOf realEntry);

// --- The names of new files ----------------------------------------------------------------------

// ".NAME.zandrel-XXXXXX" for the target name, NAME cut to keep the whole within room bytes;
// seed picks the six letters. ".zandrel-XXXXXX" for an empty target or where room leaves no
// byte of NAME.
std::string TemporaryName(std::string_view target, std::size_t room, std::uint64_t seed);

// --- Partial I/O ---------------------------------------------------------------------------------
//
// A system call may move fewer bytes than asked. step(done, data, n, moved) moves some of the
// n bytes at data, which begin done bytes into the transfer, and sets moved; it returns 0 or
// the system's code. A step repeats a call that a signal interrupted itself.

// Reads until n bytes are in or a step moves none (the end of the file): count is less than
// n only where the file ends first.
template <typename Step>
int ReadFully(Step step, char* data, std::size_t n, std::size_t& count) {
  count = 0;
  while (count < n) {
    std::size_t moved = 0;
    if (int code = step(count, data + count, n - count, moved); code != 0) return code;
    if (moved == 0) break;
    count += moved;
  }
  return 0;
}

// Writes all n bytes or fails; a step that makes no progress gives noProgress (the device is
// full). Allocates nothing, so that a fault handler can use it.
template <typename Step>
int WriteFully(Step step, const char* data, std::size_t n, int noProgress) {
  std::size_t written = 0;
  while (written < n) {
    std::size_t moved = 0;
    if (int code = step(written, data + written, n - written, moved); code != 0) return code;
    if (moved == 0) return noProgress;
    written += moved;
  }
  return 0;
}

}  // namespace platform
