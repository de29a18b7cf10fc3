// The operating system as zandrel sees it: a short list of plain functions.
// Every function that can fail returns 0 or the system's error code, saved the moment the
// call failed; nothing else reports a failure. One implementation per system (posix.cpp,
// windows.cpp); tests link an in-memory one instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using Handle = std::intptr_t;

// --- Names ------------------------------------------------------------------------------------

// The separator joined between a directory and a name, and shown in every text: '/' or '\'.
extern const char Separator;

// Rewrites the separators of a header name into the system's own, in place.
void UseNativeSeparators(char* name, std::size_t n);

// Whether a component of a header name must never be opened on this system (a device name,
// a drive or a data stream on Windows); a script from elsewhere must not reach such a thing.
bool IsReservedName(std::string_view component);

// --- Files ------------------------------------------------------------------------------------

// Opens an existing file for reading and writing, or for reading only where writing is not
// allowed; never creates one. Names are looked up ignoring ASCII case where the system does
// not do so itself.
int OpenExisting(const char* path, Handle& handle);

// Creates a new, empty file beside path, for writing, that CommitOutput moves over path's
// name; path itself is not touched. path[0, typedLength) is the directory as the user typed
// it and is used as typed; below it no directory may be a symbolic link. Refuses, with a
// non-zero code: a target whose directory entry is that of an open input, an existing
// target that is not a regular file or a symbolic link, a missing directory.
int CreateOutput(const char* path, std::size_t typedLength, Handle& handle);

// Gives the new file of CreateOutput the target's permissions (a new target: 0666 less the
// umask), closes it and moves it over the target's name. On failure the new file is removed
// and the target is as it was.
int CommitOutput(Handle handle);

// Closes and removes the new file of CreateOutput; the target stays as it was.
void DiscardOutput(Handle handle);

// Reads n bytes at offset. count is less than n only where the file ends first.
int ReadAt(Handle handle, std::uint64_t offset, void* data, std::size_t n, std::size_t& count);

// Writes all n bytes at offset, or fails; n is never 0.
int WriteAt(Handle handle, std::uint64_t offset, const void* data, std::size_t n);

enum class SeekFrom { Start, Current, End };
int Seek(Handle handle, std::int64_t offset, SeekFrom from, std::uint64_t& position);

// Closes a file of OpenExisting. The handle is gone afterwards even where this fails.
int Close(Handle handle);

struct Attribute {
  std::string name;
  std::string value;
};
// Extended attributes; failures are not reported: a failed listing gives what it found.
void ReadAttributes(Handle handle, std::vector<Attribute>& attributes);
void WriteAttribute(Handle handle, const Attribute& attribute);

enum class EntryKind { File, Directory, Other };
struct Entry {
  std::string name;
  EntryKind kind;  // of the entry itself: a symbolic link is Other
};
// The entries of a directory but "." and "..", in no particular order.
int ListDirectory(const char* path, std::vector<Entry>& entries);

// Creates the directory path and every missing directory on the way to it. path[0,
// typedLength) is the directory as the user typed it, and a symbolic link there is followed;
// below it each name is found as CreateOutput finds it (ignoring case where the system does not
// do so itself), and a symbolic link is refused, not followed. Not for capture mode.
int MakeDirectory(const char* path, std::size_t typedLength);

// --- Capture ----------------------------------------------------------------------------------

// While a Capture is set, nothing is created, replaced or written on disk and the console is
// not touched: the engine can run inside another program and leave no trace.
struct CapturedFile {
  std::string path;
  std::string bytes;  // empty where the Capture keeps no bytes
  std::uint64_t size = 0;
  bool committed = false;  // CommitOutput was reached; otherwise the run ended while writing
};
struct Capture {
  // CreateOutput first makes every check of a real creation (and fails as it would) when
  // set; otherwise it looks at nothing on disk.
  bool checkTargets = false;
  // Whether the bytes written are kept in outputs; without them only the sizes count.
  bool keepBytes = true;
  // Files that OpenExisting reads from here instead of the disk, by path as given.
  std::map<std::string, std::string> inputs;
  // Every file CreateOutput made, in order.
  std::vector<CapturedFile> outputs;
  std::string console;       // what was written to standard output
  std::string consoleInput;  // what standard input gives; its end is the end of input
  std::size_t consoleInputAt = 0;
};
// nullptr ends capture mode. The Capture must outlive every file opened while it was set.
void SetCapture(Capture* capture);

// --- Process ----------------------------------------------------------------------------------

// The current directory, in a buffer of size bytes with its terminating zero; false when it
// does not fit or cannot be had.
bool CurrentDirectory(char* buffer, std::size_t size);

// Standard output, unbuffered; a failed or short write is ignored.
void ConsoleWrite(const void* data, std::size_t n);

enum class ConsoleInput { Byte, End, Failed };
// One byte of standard input.
ConsoleInput ConsoleRead(unsigned char& byte);

// At start, before anything else: standard streams that are not open are opened on the null
// device, processor faults get a short report, a closed standard output or a file-size limit
// cannot kill the process, and an interrupt removes the new file of CreateOutput.
void PrepareProcess();

[[noreturn]] void EndProcess(int status);

}  // namespace platform
