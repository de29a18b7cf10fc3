// The operating system as zandrel sees it: a short list of plain functions.
// Every function that can fail returns 0 or the system's error code, saved the moment the
// call failed; nothing else reports a failure. Each call that touches files, listings, the
// current directory or the console works on a Session: the real system of this process, or
// one in memory (memory.h) that a caller makes and owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using Handle = std::intptr_t;

// The file system and console that one run works on.
class Session;

// The real system of this process.
Session& System();

// --- Names ------------------------------------------------------------------------------------

// The separator joined between a directory and a name, and shown in every text: '/' or '\'.
extern const char Separator;

// Whether the system reads c as a separator in a path: Separator, and '/' on Windows too.
bool IsSeparator(char c);

// Rewrites the separators of a header name into the system's own, in place.
void UseNativeSeparators(char* name, std::size_t n);

// Whether a component of a header name must never be opened on this system (a device name,
// a drive or a data stream on Windows); a script from elsewhere must not reach such a thing.
bool IsReservedName(std::string_view component);

// directory, the separator and name; no separator is added where directory is empty or
// already ends in one (on Windows a '/' counts too).
std::string JoinPath(std::string_view directory, std::string_view name);

// directory joined as JoinPath joins it with a relative name whose components '/' separates,
// each '/' of the name written as Separator, so that a path shown to a user has one separator.
std::string JoinRelative(std::string_view directory, std::string_view relative);

// Whether path names its place without the current directory: "/x"; "C:\x" or "\\server".
bool IsAbsolutePath(std::string_view path);

// Whether path, an answer joined with a header name, names a place that the answer alone does
// not lead to: on Windows a network or device path (\\server\..., \\?\..., \\.\...) made by
// the joining, where the answer itself did not begin so. Such a path is never opened.
bool JoinLeavesTheAnswer(std::string_view answer, std::string_view path);

// path with a separator after a drive that stands alone before a name: on Windows "D:x", the
// name x in the current directory of drive D:, becomes "D:.\x", so that the directory part
// ends at a separator as in any other path; elsewhere, and for any other path, path itself.
std::string WithDirectorySeparator(std::string_view path);

// The length of the part of an absolute path that names the root it starts from: "/";
// "C:\", "\\server\share\" or "\" on Windows. 0 for a relative path.
std::size_t RootLength(std::string_view path);

// --- Files ------------------------------------------------------------------------------------

// A file or directory as the system tells it apart from every other: a device and an inode;
// on Windows the volume's serial number and the file index.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileId&) const = default;
};

// Opens an existing file for reading only: an input is never written, not even its
// attributes, and other programs may go on reading, writing or renaming it meanwhile. Never
// creates one. Names are looked up ignoring ASCII case where the system does not do so itself.
int OpenExisting(Session& session, const char* path, Handle& handle);

// Creates a new, empty file beside path, for writing, that CommitOutput moves over path's
// name; path itself is not touched. path[0, typedLength) is the directory as the user typed
// it and is used as typed; below it no directory may be a symbolic link. Refuses, with a
// non-zero code: a target whose directory entry is that of an open input, an existing
// target that is not a regular file or a symbolic link, a missing directory.
int CreateOutput(Session& session, const char* path, std::size_t typedLength, Handle& handle);

// Gives the new file of CreateOutput the target's permissions (a new target: 0666 less the
// umask), closes it and moves it over the target's name. On failure the new file is removed
// and the target is as it was.
int CommitOutput(Session& session, Handle handle);

// From now on CreateOutput refuses a target that lies in directory (a source directory as
// typed) or below it, unless the target's typed directory itself lies there: the untouched
// originals are never replaced. Directories are compared by their identity, through links.
void ProtectSourceDirectory(Session& session, const char* directory);

// Closes and removes the new file of CreateOutput; the target stays as it was.
void DiscardOutput(Session& session, Handle handle);

// Reads n bytes at offset. count is less than n only where the file ends first.
int ReadAt(Session& session, Handle handle, std::uint64_t offset, void* data, std::size_t n,
           std::size_t& count);

// The whole of an existing regular file, named exactly as on disk, in place of what bytes
// held: opened once, its length taken from the open file, read, closed. Nothing is kept of
// the file afterwards (it is not an open input that a target must spare), so calls on the
// real system may run on several threads at once. A file without a length is refused as
// Seek refuses it.
// realPath, where given, gets the absolute path of the file actually opened, with no link in
// it: the name a check of where the file lies must use, as the path may lead elsewhere since.
// Where walked is given too and the file opened has that identity (the file a listing or
// Locate found), realPath is left empty instead: the file is the one found, and no path need
// be resolved to tell where it lies.
int ReadWholeFile(Session& session, const char* path, std::string& bytes,
                  std::string* realPath = nullptr, const FileId* walked = nullptr);

// Writes all n bytes at offset, or fails; n is never 0.
int WriteAt(Session& session, Handle handle, std::uint64_t offset, const void* data, std::size_t n);

enum class SeekFrom { Start, Current, End };
int Seek(Session& session, Handle handle, std::int64_t offset, SeekFrom from,
         std::uint64_t& position);

// Closes a file of OpenExisting. The handle is gone afterwards even where this fails.
int Close(Session& session, Handle handle);

enum class EntryKind { File, Directory, Other };
struct Entry {
  std::string name;
  EntryKind kind;  // of the entry itself: a symbolic link is Other
  // Of a File or a Directory, where the listing could tell it (on POSIX; a listing on Windows
  // gives none): the identity of the file or directory itself, as Locate gives it. A file's
  // is the inode that its directory lists for it, on the directory's device, which a mount
  // point or a file system that numbers its listings apart may not give the file itself: a
  // read compares it with the file it opened.
  FileId id = {};
  bool identified = false;
};
// The entries of a directory but "." and "..", in no particular order, in place of what
// entries held before; after a failure it holds those found before the failure. listed, where
// given, gets the identity of the directory actually opened, or {} where the listing cannot
// tell it (on Windows): the path may lead to another directory since it was found, and the
// entries' identities are then those of that other directory's files.
int ListDirectory(Session& session, const char* path, std::vector<Entry>& entries,
                  FileId* listed = nullptr);

// What a path leads to, every symbolic link on the way followed: the file's identity, which
// tells it apart from every other file (device and inode; on Windows the volume's serial
// number and the file index), and its absolute path with no link left in it.
struct Located {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool directory = false;
  std::string path;
};
// Fails, with the system's code, where a link leads to nothing or round in a loop.
int Locate(Session& session, const char* path, Located& located);

// Creates the directory path and every missing directory on the way to it. path[0,
// typedLength) is the directory as the user typed it, and a symbolic link there is followed;
// below it each name is found as CreateOutput finds it (ignoring case where the system does not
// do so itself), and a symbolic link is refused, not followed. A session in memory creates
// nothing and refuses.
int MakeDirectory(Session& session, const char* path, std::size_t typedLength);

// --- Capture ----------------------------------------------------------------------------------

// What a MemorySession (memory.h) made over it serves and records: nothing is created,
// replaced or written on disk and the console is not touched, so the engine can run inside
// another program and leave no trace.
struct CapturedFile {
  std::string path;
  std::string bytes;  // empty where the Capture keeps no bytes
  std::uint64_t size = 0;
  bool committed = false;  // CommitOutput was reached; otherwise the run ended while writing
};
struct Capture {
  // When set, CreateOutput first makes every check of a real creation, and the calls on an
  // output fail where the real ones would: the creation as the effective user may not create
  // the file or the file system has none left, a write past the free space that the outputs
  // before left, the commit where the target may not be replaced. Otherwise it looks at
  // nothing on disk.
  bool checkTargets = false;
  // Whether the bytes written are kept in outputs; without them only the sizes count.
  bool keepBytes = true;
  // Set where keeping them took more memory than there was: the memory ran out for the
  // program that keeps them, not for zandrel, which streams, so the run's outcome is not one.
  bool keptBytesRanOut = false;
  // Files that OpenExisting reads from here instead of the disk, by path as given.
  std::map<std::string, std::string> inputs;
  // Every file CreateOutput made, in order.
  std::vector<CapturedFile> outputs;
  std::string console;       // what was written to standard output
  std::string consoleInput;  // what standard input gives; its end is the end of input
  std::size_t consoleInputAt = 0;
};

// --- Process ----------------------------------------------------------------------------------

// The current directory, in a buffer of size bytes with its terminating zero; false when it
// does not fit or cannot be had.
bool CurrentDirectory(Session& session, char* buffer, std::size_t size);

// Makes path the current directory, from which relative paths are taken from then on.
int ChangeDirectory(Session& session, const char* path);

// The system's own text for an error code that a call of this file returned.
std::string ErrorText(int code);

// Standard output, unbuffered; a failed or short write is ignored.
void ConsoleWrite(Session& session, const void* data, std::size_t n);

enum class ConsoleInput { Byte, End, Failed };
// One byte of standard input.
ConsoleInput ConsoleRead(Session& session, unsigned char& byte);

enum class Fault {
  InvalidMemoryAccess,
  BusError,
  ArithmeticFault,
  IllegalInstruction,
  OutOfMemory
};
// The two lines, each ended by CR LF, that report a fault of the process and end it.
std::string_view FaultReport(Fault fault);

// The processors that this process may run on (at least 1): fewer than the machine has where
// the process is bound to some of them.
unsigned ProcessorCount();

// From now on memory that a thread frees stays with the process for its next use instead of
// going back to the system at once: work on many threads would otherwise fault the same
// pages in again for every file.
void KeepFreedMemory();

// At start, before anything else: standard streams that are not open are opened on the null
// device, processor faults get a short report, a closed standard output or a file-size limit
// cannot kill the process, and an interrupt removes the new file of CreateOutput.
void PrepareProcess();

[[noreturn]] void EndProcess(int status);

}  // namespace platform
