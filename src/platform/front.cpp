// The neutral front of the platform: each call of platform.h handed to its session, and the
// rules that are the same on every system.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/session.h"
#include "platform/system.h"

namespace platform {
namespace {

// The real system: every call goes to the system's own platform file.
class SystemSession final : public Session {
 public:
  // Each method needs the native:: prefix: without it the name would find the method itself, which
  // would then call itself without end. Results and error codes pass through unchanged.
  int OpenExisting(const char* path, Handle& handle) override {
    return native::OpenExisting(path, handle);
  }
  int CreateOutput(const char* path, std::size_t typedLength, Handle& handle) override {
    return native::CreateOutput(path, typedLength, handle);
  }
  int CommitOutput(Handle handle) override { return native::CommitOutput(handle); }
  void ProtectSourceDirectory(const char* directory) override {
    native::ProtectSourceDirectory(directory);
  }
  void DiscardOutput(Handle handle) override { native::DiscardOutput(handle); }
  int ReadAt(Handle handle, std::uint64_t offset, void* data, std::size_t n,
             std::size_t& count) override {
    return native::ReadAt(handle, offset, data, n, count);
  }
  int ReadWholeFile(const char* path, std::string& bytes, std::string* realPath,
                    const FileId* walked) override {
    return native::ReadWholeFile(path, bytes, realPath, walked);
  }
  int WriteAt(Handle handle, std::uint64_t offset, const void* data, std::size_t n) override {
    return native::WriteAt(handle, offset, data, n);
  }
  int Seek(Handle handle, std::int64_t offset, SeekFrom from, std::uint64_t& position) override {
    return native::Seek(handle, offset, from, position);
  }
  int Close(Handle handle) override { return native::Close(handle); }
  int ListDirectory(const char* path, std::vector<Entry>& entries, FileId* listed) override {
    return native::ListDirectory(path, entries, listed);
  }
  int Locate(const char* path, Located& located) override { return native::Locate(path, located); }
  int MakeDirectory(const char* path, std::size_t typedLength) override {
    return native::MakeDirectory(path, typedLength);
  }
  bool CurrentDirectory(char* buffer, std::size_t size) override {
    return native::CurrentDirectory(buffer, size);
  }
  int ChangeDirectory(const char* path) override { return native::ChangeDirectory(path); }
  void ConsoleWrite(const void* data, std::size_t n) override { native::ConsoleWrite(data, n); }
  ConsoleInput ConsoleRead(unsigned char& byte) override { return native::ConsoleRead(byte); }
};

// The single real session of the process. It has no fields; what the real system's files share is
// in openInputs below.
SystemSession systemSession;

struct OpenInput {
  Handle handle = -1;
  FileId file;
  EntryId entry;           // the directory entry that was opened
  std::string openedPath;  // as opened, to find the entry a link leads to
};
// The inputs now open on the real system, added by RememberInput and removed by ForgetInput.
// ReplacesOpenInput reads them to tell whether a new target would take the place of one.
std::vector<OpenInput> openInputs;

// Names are compared by the system's own rule rather than by ==, and count only within the same
// directory.
bool SameEntry(const EntryId& a, const EntryId& b) {
  return a.directory == b.directory && native::SameEntryName(a.name, b.name);
}

}  // namespace

void RememberInput(Handle handle, const FileId& file, EntryId entry, std::string openedPath) {
  openInputs.push_back({handle, file, std::move(entry), std::move(openedPath)});
}

// To be called when an input closes: the system may give the same handle value to another file,
// and a stale element would go on blocking its target. An unknown handle changes nothing.
void ForgetInput(Handle handle) {
  std::erase_if(openInputs, [&](const OpenInput& input) { return input.handle == handle; });
}

// True when putting a file at target would replace the directory entry that an open input was
// reached by, directly or through a link. Another entry of the same file, such as a hard link
// elsewhere, gives false, since replacing it leaves the input's own entry alone. file is looked at
// only when exists is true.
bool ReplacesOpenInput(const EntryId& target, bool exists, const FileId& file,
                       RealEntryOf realEntry) {
  for (const OpenInput& input : openInputs) {
    if (SameEntry(input.entry, target)) return true;
    // From here on only the same file under another entry is of interest; this also spares the
    // realEntry call for unrelated inputs.
    if (!exists || !(input.file == file)) continue;
    // Without nameOnDisk, differing names do not prove differing entries, so the same file in the
    // same directory is taken as a match.
    if (!input.entry.nameOnDisk && input.entry.directory == target.directory) return true;
    EntryId real;
    // A failed lookup counts as a match: refusing a harmless target is preferred to replacing a
    // source that is still being read.
    if (!realEntry(input.handle, input.openedPath, real) || SameEntry(real, target)) return true;
  }
  return false;
}

// Builds a name of the form .target.zandrel-xxxxxx, at most room bytes long once room is 17 or
// more. The same arguments give the same name, so a caller that meets a name already taken needs
// another seed to get a different one.
std::string TemporaryName(std::string_view target, std::size_t room, std::uint64_t seed) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix = ".zandrel-";
  for (int i = 0; i < 6; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The letter is taken from the high bits, because the low bits of a generator that wraps at a
    // power of two repeat after few steps.
    suffix += letters[(seed >> 33) % 36];
  }
  // The suffix is 9 + 6 = 15 bytes; below 17 there is no room for the leading dot and one byte of
  // target, so the suffix stands alone.
  if (target.empty() || room < suffix.size() + 2) return suffix;
  // The 1 is the leading dot. With room 255, up to 239 bytes of target are kept: 1 + 239 + 15 =
  // 255.
  std::size_t keep = std::min(target.size(), room - suffix.size() - 1);
  std::string name(1, '.');
  name.append(target.substr(0, keep));
  name += suffix;
  return name;
}

Session& System() {
  return systemSession;
}

// An empty directory gives name alone, so that a relative path does not turn into one from the
// root. A separator already at the end is not doubled.
std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (!path.empty() && !IsSeparator(path.back())) path += Separator;
  path += name;
  return path;
}

std::string JoinRelative(std::string_view directory, std::string_view relative) {
  std::string path = JoinPath(directory, relative);
  // JoinPath puts relative unchanged at the end, so its length marks where it begins. Only that
  // part is converted; the directory keeps its slashes as they were given.
  std::replace(path.end() - static_cast<std::ptrdiff_t>(relative.size()), path.end(), '/',
               Separator);
  return path;
}

std::string_view FaultReport(Fault fault) {
  // Kept as whole texts, so that a signal handler writes one without putting it together.
  static constexpr std::string_view reports[] = {
      "Exception occured: invalid memory access\r\nProgram is terminated.\r\n",
      "Exception occured: bus error\r\nProgram is terminated.\r\n",
      "Exception occured: arithmetic fault\r\nProgram is terminated.\r\n",
      "Exception occured: illegal instruction\r\nProgram is terminated.\r\n",
      "Exception occured: out of memory\r\nProgram is terminated.\r\n",
  };
  // The value of fault is the index, so the texts must stand in the order of the enumerators, and
  // a new fault needs its text at the same place. The view stays valid, as the texts are static.
  return reports[static_cast<int>(fault)];
}

// This and the functions below dispatch on the session given: System() leads to the native
// functions, while a MemorySession answers from memory or, over a Capture, passes on what it does
// not hold.
int OpenExisting(Session& session, const char* path, Handle& handle) {
  return session.OpenExisting(path, handle);
}

int CreateOutput(Session& session, const char* path, std::size_t typedLength, Handle& handle) {
  return session.CreateOutput(path, typedLength, handle);
}

int CommitOutput(Session& session, Handle handle) {
  return session.CommitOutput(handle);
}

void ProtectSourceDirectory(Session& session, const char* directory) {
  session.ProtectSourceDirectory(directory);
}

void DiscardOutput(Session& session, Handle handle) {
  session.DiscardOutput(handle);
}

int ReadAt(Session& session, Handle handle, std::uint64_t offset, void* data, std::size_t n,
           std::size_t& count) {
  return session.ReadAt(handle, offset, data, n, count);
}

int ReadWholeFile(Session& session, const char* path, std::string& bytes, std::string* realPath,
                  const FileId* walked) {
  return session.ReadWholeFile(path, bytes, realPath, walked);
}

int WriteAt(Session& session, Handle handle, std::uint64_t offset, const void* data,
            std::size_t n) {
  return session.WriteAt(handle, offset, data, n);
}

int Seek(Session& session, Handle handle, std::int64_t offset, SeekFrom from,
         std::uint64_t& position) {
  return session.Seek(handle, offset, from, position);
}

int Close(Session& session, Handle handle) {
  return session.Close(handle);
}

int ListDirectory(Session& session, const char* path, std::vector<Entry>& entries, FileId* listed) {
  return session.ListDirectory(path, entries, listed);
}

int Locate(Session& session, const char* path, Located& located) {
  return session.Locate(path, located);
}

int MakeDirectory(Session& session, const char* path, std::size_t typedLength) {
  return session.MakeDirectory(path, typedLength);
}

bool CurrentDirectory(Session& session, char* buffer, std::size_t size) {
  return session.CurrentDirectory(buffer, size);
}

int ChangeDirectory(Session& session, const char* path) {
  return session.ChangeDirectory(path);
}

// Takes no session: a code is put into words by the system, whichever session returned it.
std::string ErrorText(int code) {
  return native::ErrorText(code);
}

void ConsoleWrite(Session& session, const void* data, std::size_t n) {
  session.ConsoleWrite(data, n);
}

ConsoleInput ConsoleRead(Session& session, unsigned char& byte) {
  return session.ConsoleRead(byte);
}

}  // namespace platform
