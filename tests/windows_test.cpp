// The Windows platform on a real temporary directory: opening inputs, new files moved over
// their targets, the refusals, reserved names, the current directory and the report of a
// processor fault (in a child process: this program started again with --fault=KIND).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/memory.h"
#include "platform/platform.h"
#include "platform/streams.h"
#include "platform/windows_calls.h"

namespace {

// --- The child that faults --------------------------------------------------------------------

[[noreturn]] void Fault(const std::string& kind, const std::string& target) {
  // Comes before everything else in the child, because the parent expects the platform's own
  // report and status 2 when the fault strikes.
  platform::PrepareProcess();
  if (!target.empty()) {
    platform::Handle handle = -1;
    // The directory is the target up to its last backslash: "C:\T\dst\t.txt" gives "C:\T\dst". Its
    // length goes to CreateOutput as the typed part, so just the file name lies below it.
    std::string directory = target.substr(0, target.rfind('\\'));
    // Status 98 means that the child never got as far as its fault. It differs from the 2 that the
    // parent expects, so the setup failing cannot pass for a reported fault.
    if (platform::CreateOutput(platform::System(), target.c_str(), directory.size(), handle) != 0)
      ExitProcess(98);
    // The output is left open and uncommitted on purpose: the fault then strikes with a
    // half-written new file on disk, and the parent checks that the directory is empty afterwards.
    platform::WriteAt(platform::System(), handle, 0, "partial", 7);
  }
  // Volatile makes the compiler read both values at run time. With plain constants it could see
  // the null address or the division by zero and drop or change the faulting operation.
  volatile int zero = 0;
  volatile int one = 1;
  if (kind == "memory") {
    *reinterpret_cast<volatile int*>(static_cast<std::uintptr_t>(zero)) = 1;
  } else if (kind == "divide") {
    // An integer division by zero traps on x86 processors; a floating-point one would by default
    // just give infinity.
    volatile int quotient = one / zero;
    (void)quotient;
  } else if (kind == "instruction") {
    // On x86 this becomes an instruction that the processor rejects as invalid.
    __builtin_trap();
  } else if (kind == "stack") {
    // Recursion deeper than any stack, which the compiler cannot turn into a loop.
    struct Deep {
      // Each call needs at least 4096 bytes for its frame, so a stack of 1 MiB is used up in at
      // most 256 calls. The addition after the inner call returns, and the pointer handed down to
      // the caller's frame, keep every frame in use.
      static int Down(volatile char* above, std::uint64_t depth) {
        volatile char frame[4096];
        frame[0] = above ? above[0] : 0;
        // Gives the recursion a formal end, which the stack can't reach: it would take 2^64
        // frames.
        if (depth == UINT64_MAX) return frame[0];
        return Down(frame, depth + 1) + frame[1];
      }
    };
    // The first call has no frame above it, so it passes null, and Down then stores 0 instead of
    // reading through the pointer.
    Deep::Down(nullptr, 0);
  }
  // Reached for a kind that matches no branch, or if the operation raised nothing. ExitProcess
  // does not return, which also keeps the promise of [[noreturn]].
  ExitProcess(99);
}

// Runs this program again as the faulting child; gives its exit status and standard output.
DWORD RunFaultingChild(const std::string& kind, const std::string& target, std::string& out) {
  // The child is this same executable, so the path comes from the running module and not from
  // argv, which may hold a bare name.
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  // The quotes keep a path with spaces in one argument. An empty target still gives an argument,
  // "", for which Fault creates no file. The target must not end in a backslash, since that would
  // escape the closing quote.
  std::string command = "\"" + std::string(self) + "\" --fault=" + kind + " \"" + target + "\"";
  // TRUE makes both pipe ends inheritable; the child can use the write end as its output only if
  // it inherits it.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readEnd, writeEnd;
  // 1000 and 1001 stand for a pipe or a process that could not be made. Neither is the status that
  // the caller expects, so its check fails and shows which step it was.
  if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return 1000;
  // The read end stays with the parent alone; the child inherits just the end that it writes to.
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  // Without this flag the three handles set below would be ignored and the child's output would
  // not reach the pipe.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd;
  // Both streams share one pipe, so the text is caught whichever of them the report goes to, and
  // anything unexpected on either makes the comparison fail.
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION child{};
  // CreateProcessA takes the command line as a writable string, so it gets a zero-terminated copy
  // of its own.
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                &startup, &child);
  // The parent's copy of the write end has to go before the reading starts. While it is open the
  // pipe has a writer, and the last ReadFile would wait forever after the child has ended.
  CloseHandle(writeEnd);
  if (!started) {
    CloseHandle(readEnd);
    return 1001;
  }
  // The pipe is read to its end before the wait for the process. The other way round, a child that
  // filled the pipe would block on its write while the parent waited for it to end.
  char buffer[256];
  DWORD n = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  CloseHandle(readEnd);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD status = 0;
  // The status is read after the wait: before the child has ended, the call would give
  // STILL_ACTIVE instead of the exit status.
  GetExitCodeProcess(child.hProcess, &status);
  CloseHandle(child.hProcess);
  CloseHandle(child.hThread);
  return status;
}

// A symbolic link to a directory, where the system makes one (wine says it did, and did not).
bool MakeDirectoryLink(const std::string& link, const std::string& target) {
  CreateSymbolicLinkA(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
  DWORD attributes = GetFileAttributesA(link.c_str());
  // INVALID_FILE_ATTRIBUTES has all its bits set, so it must be ruled out first; otherwise a link
  // that was not made would seem to have the reparse bit.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Compares without regard to case, as Windows does for file names. Each char is widened by itself,
// with no code page conversion, which is exact for ASCII paths. The -1 lengths mean that both
// strings end at their zero.
bool EqualPaths(const std::string& a, const std::string& b) {
  return CompareStringOrdinal(std::wstring(a.begin(), a.end()).c_str(), -1,
                              std::wstring(b.begin(), b.end()).c_str(), -1, TRUE) == CSTR_EQUAL;
}

// --- A temporary directory ----------------------------------------------------------------------

class WindowsTest : public ::testing::Test {
 protected:
  std::string root;  // without a trailing backslash

  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
    char name[MAX_PATH];
    // With 0 as its number the call picks an unused name and creates an empty file there. That
    // file is deleted next, so that a directory can take the same name.
    ASSERT_NE(GetTempFileNameA(temp, "zdt", 0, name), 0u);
    DeleteFileA(name);
    ASSERT_TRUE(CreateDirectoryA(name, nullptr));
    root = name;
  }
  void TearDown() override { RemoveTree(root); }

  // Works from the bottom up, because RemoveDirectoryA removes only empty directories. A link to a
  // directory is removed without being entered, so what it points to is not emptied through it.
  static void RemoveTree(const std::string& path) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      // FindFirstFileA has already delivered an entry, so the body runs once before FindNextFileA
      // is asked for more. The continue below jumps to that call, not past it.
      do {
        std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        std::string child = path + "\\" + name;
        // DeleteFileA refuses a read-only file, and some tests leave one behind. The kind of the
        // entry is taken from found, so changing the attributes here does not affect the choice
        // below.
        SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        bool directory = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
        bool link = found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        if (directory && !link) {
          RemoveTree(child);
        } else if (directory) {
          // On a link to a directory this removes the link itself; DeleteFileA would fail on it.
          RemoveDirectoryA(child.c_str());
        } else {
          DeleteFileA(child.c_str());
        }
      } while (FindNextFileA(search, &found));
      // The search is closed before the directory is removed, since an open search keeps the
      // directory in use.
      FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
  }

  // An empty name gives the root with a backslash after it, which is how Names("") lists the root
  // itself.
  std::string At(const std::string& name) const { return root + "\\" + name; }
  // Writes a test file past the platform layer, so that its contents don't depend on the code
  // under test. CREATE_ALWAYS empties a file that is there, but fails on a read-only one. The
  // directory must exist already.
  void Put(const std::string& name, const std::string& bytes) const {
    HANDLE file = CreateFileA(At(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
    DWORD done = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    CloseHandle(file);
  }
  // Reads past the platform layer too. A file that cannot be opened gives the text "<missing>", so
  // that a comparison fails with a readable value instead of looking like an empty file.
  std::string Get(const std::string& name) const {
    HANDLE file = CreateFileA(At(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) bytes.append(buffer, n);
    CloseHandle(file);
    return bytes;
  }
  // Makes one level, directly through Windows: "dst" has to be made before "dst\dir". The function
  // of the same name in platform is the one under test, and makes the levels above as well.
  void MakeDirectory(const std::string& name) const {
    ASSERT_TRUE(CreateDirectoryA(At(name).c_str(), nullptr)) << name;
  }
  // The names in a directory of the tree, sorted, "." and ".." left out.
  std::vector<std::string> Names(const std::string& directory) const {
    std::vector<platform::Entry> entries;
    // An EXPECT, because the ASSERT macros return without a value and can't be used in a function
    // that returns one.
    EXPECT_EQ(platform::ListDirectory(platform::System(), At(directory).c_str(), entries), 0)
        << directory;
    std::vector<std::string> names;
    for (const platform::Entry& entry : entries) names.push_back(entry.name);
    // Sorted by byte value, so that tests can compare with a fixed list whatever order the system
    // gives. Capitals come before small letters: "Lib" stands before "a".
    std::sort(names.begin(), names.end());
    return names;
  }
  // Creates, writes and commits a target; 0 or the first failure's code.
  int Replace(const std::string& name, std::size_t typedLength, const std::string& bytes) const {
    platform::Handle handle = -1;
    // typedLength counts the leading characters of the full path that belong to the directory the
    // user typed. Links are accepted within that part and refused below it.
    int code = platform::CreateOutput(platform::System(), At(name).c_str(), typedLength, handle);
    if (code != 0) return code;
    code = platform::WriteAt(platform::System(), handle, 0, bytes.data(), bytes.size());
    if (code != 0) {
      // An output left open would block the next one, as there is one target at a time. A failed
      // commit gets no discard here: the tests expect CommitOutput to remove the new file by
      // itself.
      platform::DiscardOutput(platform::System(), handle);
      return code;
    }
    return platform::CommitOutput(platform::System(), handle);
  }
  // The length of root + "\" + typed, as the engine gives it for the typed destination.
  std::size_t Typed(const std::string& typed) const { return root.size() + 1 + typed.size(); }
};

// --- Names --------------------------------------------------------------------------------------

TEST(WindowsNames, TheBackslashJoinsAndSlashesStayAsWritten) {
  EXPECT_EQ(platform::Separator, '\\');
  char name[] = "lib/sub\\file.c";
  // The name is an array and not a literal, because the function may write into it. The length
  // leaves out the closing zero.
  platform::UseNativeSeparators(name, std::strlen(name));
  EXPECT_STREQ(name, "lib/sub\\file.c");
}

// The cases show that what counts is the part before the first dot, without trailing spaces and in
// either case: "NUL .txt" is reserved, "NULL.txt" is not. COM and LPT need exactly one digit from
// 1 to 9 or one of the special characters, so COM0 and COM10 are ordinary names. A colon reserves
// the name wherever it stands.
TEST(WindowsNames, DeviceNamesDrivesAndStreamsAreReserved) {
  struct {
    const char* component;
    bool reserved;
  } cases[] = {
      {"CON", true},
      {"con", true},
      {"Prn.txt", true},
      {"aux.tar.gz", true},
      {"NUL", true},
      {"nul ", true},
      {"NUL .txt", true},
      {"COM1", true},
      {"com9.log", true},
      {"LPT1", true},
      {"lpt9", true},
      {"C:", true},
      {"file.txt:stream", true},
      {"a:b", true},
      {"COM\xB9", true},
      {"lpt\xB2.txt", true},
      {"COM\xC2\xB3", true},
      {"COM\xBC", false},
      {"COM\xB9\xB9", false},
      {"COM0", false},
      {"COM10", false},
      {"LPT", false},
      {"CONSOLE", false},
      {"CON_", false},
      {"NULL.txt", false},
      {"xCON", false},
      {"views.pas", false},
      {"", false},
      {".", false},
  };
  for (const auto& c : cases) {
    // The quotes in the message make a trailing space visible, as in "nul ", and the empty name
    // too.
    EXPECT_EQ(platform::IsReservedName(c.component), c.reserved) << '"' << c.component << '"';
  }
}

// A drive, a share or the root of the current drive begins an absolute path and is kept whole
// when a directory and a name are joined.
// "D:x" names x in the current directory of drive D:; a separator after the drive keeps that
// directory while making its end visible. Every other path stays as it is.
TEST(WindowsNames, ADriveAloneBeforeANameGetsItsDirectory) {
  // Only a letter before the colon makes a drive, so "1:x" stays as it is. "D:" alone has no name
  // after it to be set apart, and "D:/x" already has a separator.
  const std::pair<const char*, const char*> cases[] = {
      {"D:zandrel.dat", "D:.\\zandrel.dat"},
      {"d:sub\\x", "d:.\\sub\\x"},
      {"D:\\zandrel.dat", "D:\\zandrel.dat"},
      {"D:/x", "D:/x"},
      {"D:", "D:"},
      {"zandrel.dat", "zandrel.dat"},
      {"1:x", "1:x"},
      {"\\\\server\\share\\x", "\\\\server\\share\\x"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(platform::WithDirectorySeparator(path), expected) << path;
  }
}

// The root includes the separator that follows it. "C:\WORK" has 3 characters of root;
// "\\srv\share\d" has 2 + 3 + 1 + 5 + 1 = 12, and without anything after the share it is 11.
// "C:WORK" has 0, because it depends on the current directory of drive C.
TEST(WindowsNames, PathsAreJoinedAfterTheirRoot) {
  struct {
    const char* path;
    std::size_t root;
  } roots[] = {{"C:\\WORK", 3},        {"C:/WORK", 3}, {"C:\\", 3},  {"\\\\srv\\share\\d", 12},
               {"\\\\srv\\share", 11}, {"\\WORK", 1},  {"/WORK", 1}, {"WORK", 0},
               {"C:WORK", 0},          {"", 0}};
  for (const auto& c : roots) {
    EXPECT_EQ(platform::RootLength(c.path), c.root) << c.path;
    // A path is absolute exactly when it has a root, so the two functions must agree in every
    // case.
    EXPECT_EQ(platform::IsAbsolutePath(c.path), c.root > 0) << c.path;
  }
  // A backslash goes between the parts unless the directory is empty or ends in a separator of
  // either kind. An empty directory must not get one: "\a" would mean the root of the current
  // drive instead of the current directory.
  struct {
    const char* directory;
    const char* name;
    const char* joined;
  } joins[] = {{"C:\\WORK", "zandrel.dat", "C:\\WORK\\zandrel.dat"},
               {"C:\\", "zandrel.dat", "C:\\zandrel.dat"},
               {"C:\\WORK/", "a", "C:\\WORK/a"},
               {"", "a", "a"}};
  for (const auto& c : joins) {
    EXPECT_EQ(platform::JoinPath(c.directory, c.name), c.joined) << c.directory;
  }
}

// Two separators at the start lead to another machine or a device: only an answer that begins
// so may go there.
TEST(WindowsNames, AJoinThatMakesANetworkOrDevicePathLeavesTheAnswer) {
  // The answer "\" has one separator, so the joined "\\host\f" leaves it, while "\\host\share"
  // already leads to that machine and its join does not. Either slash counts, so "\/host/share/f"
  // leaves an empty answer as well.
  struct {
    const char* answer;
    const char* path;
    bool leaves;
  } cases[] = {
      {"", "\\\\?\\unix\\etc\\secret.txt", true},
      {"", "\\\\host\\share\\f", true},
      {"", "\\\\.\\PhysicalDrive0", true},
      {"", "\\/host/share/f", true},
      {"\\", "\\\\host\\f", true},
      {"\\\\host\\share", "\\\\host\\share\\f", false},
      {"//host/share", "//host/share\\f", false},
      {"", "\\f.txt", false},
      {"C:", "C:\\f.txt", false},
      {"src", "src\\f.txt", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::JoinLeavesTheAnswer(c.answer, c.path), c.leaves)
        << '"' << c.answer << "\" \"" << c.path << '"';
  }
}

// --- Inputs -----------------------------------------------------------------------------------

TEST_F(WindowsTest, InputsAreFoundIgnoringCaseAndOthersRefused) {
  // The file is stored as Sub\Views.PAS and asked for in other spellings. A missing name in an
  // existing directory and a missing directory give different codes, and a directory opened as an
  // input is refused.
  MakeDirectory("Sub");
  Put("Sub\\Views.PAS", "v");
  struct {
    const char* name;
    int code;
  } cases[] = {
      {"Sub\\Views.PAS", 0},
      {"SUB\\VIEWS.PAS", 0},
      {"sub/views.pas", 0},
      {"sub\\.\\views.pas", 0},
      {"sub\\missing", ERROR_FILE_NOT_FOUND},
      {"none\\views.pas", ERROR_PATH_NOT_FOUND},
      {"Sub", ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    platform::Handle handle = -1;
    EXPECT_EQ(platform::OpenExisting(platform::System(), At(c.name).c_str(), handle), c.code)
        << c.name;
    // The handle changes from -1 exactly when the call succeeds, so a caller can tell by it
    // whether there is something to close.
    EXPECT_EQ(handle != -1, c.code == 0) << c.name;
    if (handle != -1) {
      EXPECT_EQ(platform::Close(platform::System(), handle), 0);
    }
  }
}

// The file has 10 bytes. A read of 16 from offset 4 gives the 6 that are left, and a read at
// offset 10 succeeds with a count of 0: the end of the file is not an error.
TEST_F(WindowsTest, ReadsAreShortOnlyAtTheEndAndAClosedHandleFails) {
  Put("f", "0123456789");
  platform::Handle handle = -1;
  ASSERT_EQ(platform::OpenExisting(platform::System(), At("f").c_str(), handle), 0);
  char buffer[16];
  std::size_t count = 0;
  EXPECT_EQ(platform::ReadAt(platform::System(), handle, 4, buffer, 16, count), 0);
  EXPECT_EQ(std::string(buffer, count), "456789");
  EXPECT_EQ(platform::ReadAt(platform::System(), handle, 10, buffer, 16, count), 0);
  EXPECT_EQ(count, 0u);
  std::uint64_t length = 0;
  EXPECT_EQ(platform::Seek(platform::System(), handle, 0, platform::SeekFrom::End, length), 0);
  EXPECT_EQ(length, 10u);
  std::uint64_t position = 0;
  // Depends on the seek before it, which left the position at the end: 10 - 3 = 7.
  EXPECT_EQ(platform::Seek(platform::System(), handle, -3, platform::SeekFrom::Current, position),
            0);
  EXPECT_EQ(position, 7u);
  EXPECT_EQ(platform::Close(platform::System(), handle), 0);
  // The number of a closed handle must be turned down and not reach whatever might be open by
  // then.
  EXPECT_EQ(platform::Close(platform::System(), handle), ERROR_INVALID_HANDLE) << "closed already";
}

// A whole file opened with the identity that a walk found (Locate's) is that file, and its
// final path is not asked for; with any other identity it is.
TEST_F(WindowsTest, AWholeFileOfTheWalkedIdentityNeedsNoFinalPath) {
  Put("f", "f");
  Put("g", "g");
  platform::Located f, g;
  ASSERT_EQ(platform::Locate(platform::System(), At("f").c_str(), f), 0);
  ASSERT_EQ(platform::Locate(platform::System(), At("g").c_str(), g), 0);
  // Two files are the same only if volume and index both match, since an index is unique just
  // within its volume. The cases below need two files that differ.
  ASSERT_FALSE(f.volume == g.volume && f.index == g.index);
  struct {
    const char* what;
    platform::FileId walked;
    std::string opened;
  } cases[] = {{"the walked file", {f.volume, f.index}, ""},
               {"another file", {g.volume, g.index}, f.path}};
  for (const auto& c : cases) {
    // The starting text shows that opened is written in both cases: it is emptied when the
    // identity matches and gets the final path when it does not. Without it, an untouched string
    // could pass for an empty answer.
    std::string bytes, opened = "held before";
    EXPECT_EQ(
        platform::ReadWholeFile(platform::System(), At("f").c_str(), bytes, &opened, &c.walked), 0)
        << c.what;
    EXPECT_EQ(bytes, "f") << c.what;
    EXPECT_EQ(opened, c.opened) << c.what;
  }
}

// Where this user may write the file all the same (wine as root) there is nothing to fall
// back from; ctest runs this test once more as an unprivileged user, with
// ZANDREL_UNPRIVILEGED set, where it must not be skipped.
TEST_F(WindowsTest, ReadOnlyInputIsOpenedForReadingOnly) {
  Put("ro.txt", "keep");
  ASSERT_TRUE(SetFileAttributesA(At("ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  // Asks for reading and writing, to find out whether the read-only attribute stops this user at
  // all.
  HANDLE probe = CreateFileA(At("ro.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 7, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    CloseHandle(probe);
    // With no buffer the call returns the size that the value needs, its zero included, so 0 means
    // that the variable is not set.
    ASSERT_EQ(GetEnvironmentVariableA("ZANDREL_UNPRIVILEGED", nullptr, 0), 0u)
        << "an unprivileged user could write a read-only file";
    GTEST_SKIP() << "this user may write a read-only file";
  }
  // The error code still belongs to the failed probe; another system call in between could replace
  // it.
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  platform::Handle handle = -1;
  ASSERT_EQ(platform::OpenExisting(platform::System(), At("ro.txt").c_str(), handle), 0);
  char buffer[8];
  std::size_t count = 0;
  EXPECT_EQ(platform::ReadAt(platform::System(), handle, 0, buffer, sizeof buffer, count), 0);
  EXPECT_EQ(std::string(buffer, count), "keep");
  // The open succeeded although writing is forbidden, so the handle must not accept a write, and
  // the file is compared afterwards.
  EXPECT_NE(platform::WriteAt(platform::System(), handle, 0, "x", 1), 0)
      << "opened for reading only";
  EXPECT_EQ(platform::Close(platform::System(), handle), 0);
  EXPECT_EQ(Get("ro.txt"), "keep");
}

// An input is only read, and shared: another program may write it, rename it or remove it
// while it is open, and nothing is ever written through zandrel's handle.
TEST_F(WindowsTest, AnInputIsOnlyReadAndSharedForWritingAndDeleting) {
  Put("f", "x");
  platform::Handle handle = -1;
  ASSERT_EQ(platform::OpenExisting(platform::System(), At("f").c_str(), handle), 0);
  EXPECT_NE(platform::WriteAt(platform::System(), handle, 0, "y", 1), 0)
      << "opened for reading only";
  // Two openings must agree both ways: the input's handle has to share writing and deleting, and
  // this one has to share the reading that the input already holds. The open succeeds only if both
  // do.
  HANDLE writer = CreateFileA(At("f").c_str(), GENERIC_WRITE | DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE) << "another program may write and delete it meanwhile";
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  EXPECT_EQ(platform::Close(platform::System(), handle), 0);
  EXPECT_EQ(Get("f"), "x");
}

// --- Targets ----------------------------------------------------------------------------------

TEST_F(WindowsTest, ANewTargetAppearsOnlyAtItsCommit) {
  MakeDirectory("dst");
  platform::Handle handle = -1;
  // Typed("dst") covers the root, a backslash and "dst": with a root of "C:\T" that is 4 + 1 + 3 =
  // 8 characters, the length of "C:\T\dst". New.txt lies below the typed part.
  ASSERT_EQ(
      platform::CreateOutput(platform::System(), At("dst\\New.txt").c_str(), Typed("dst"), handle),
      0);
  ASSERT_EQ(platform::WriteAt(platform::System(), handle, 0, "abc\r\n", 5), 0);
  // Until the commit the bytes are in a file of another name in the same directory, so the listing
  // holds one entry and it is not New.txt.
  std::vector<std::string> meanwhile = Names("dst");
  ASSERT_EQ(meanwhile.size(), 1u);
  // rfind with position 0 can match only at the start, so this tests a prefix. What follows the
  // hyphen is left open.
  EXPECT_EQ(meanwhile[0].rfind(".New.txt.zandrel-", 0), 0u) << meanwhile[0];
  EXPECT_EQ(platform::CommitOutput(platform::System(), handle), 0);
  EXPECT_EQ(Names("dst"), std::vector<std::string>{"New.txt"});
  EXPECT_EQ(Get("dst\\New.txt"), "abc\r\n");
  // A freshly created file normally has the archive attribute, and the move into place must not
  // lose it.
  EXPECT_EQ(GetFileAttributesA(At("dst\\New.txt").c_str()) & FILE_ATTRIBUTE_ARCHIVE,
            static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
}

TEST_F(WindowsTest, AnExistingTargetIsReplacedWholeAndKeepsItsName) {
  MakeDirectory("dst");
  Put("dst\\Old.Txt", "old bytes");
  platform::Handle handle = -1;
  // The target is asked for as OLD.TXT but stored as Old.Txt. The commit must take the stored
  // spelling, or the replacement would rename the file.
  ASSERT_EQ(
      platform::CreateOutput(platform::System(), At("dst\\OLD.TXT").c_str(), Typed("dst"), handle),
      0);
  ASSERT_EQ(platform::WriteAt(platform::System(), handle, 0, "new", 3), 0);
  EXPECT_EQ(Get("dst\\Old.Txt"), "old bytes") << "untouched until the commit";
  EXPECT_EQ(platform::CommitOutput(platform::System(), handle), 0);
  EXPECT_EQ(Names("dst"), std::vector<std::string>{"Old.Txt"});
  EXPECT_EQ(Get("dst\\Old.Txt"), "new");
}

TEST_F(WindowsTest, ADiscardedTargetLeavesNothingBehind) {
  MakeDirectory("dst");
  Put("dst\\f", "old bytes");
  platform::Handle handle = -1;
  ASSERT_EQ(platform::CreateOutput(platform::System(), At("dst\\f").c_str(), Typed("dst"), handle),
            0);
  ASSERT_EQ(platform::WriteAt(platform::System(), handle, 0, "new", 3), 0);
  platform::DiscardOutput(platform::System(), handle);
  EXPECT_EQ(Names("dst"), std::vector<std::string>{"f"});
  EXPECT_EQ(Get("dst\\f"), "old bytes");
  // The discard ends the output, so its handle can no longer be committed.
  EXPECT_NE(platform::CommitOutput(platform::System(), handle), 0) << "gone with the discard";
}

// Windows refuses to move a file over a read-only one, so the commit has to deal with the
// attribute, and the file that takes the target's place must carry it again.
TEST_F(WindowsTest, AReadOnlyTargetIsReplacedAndStaysReadOnly) {
  MakeDirectory("dst");
  Put("dst\\f", "old");
  ASSERT_TRUE(SetFileAttributesA(At("dst\\f").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(Replace("dst\\f", Typed("dst"), "new"), 0);
  EXPECT_EQ(Get("dst\\f"), "new");
  EXPECT_TRUE(GetFileAttributesA(At("dst\\f").c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(Names("dst"), std::vector<std::string>{"f"});
}

TEST_F(WindowsTest, AFailedCommitLeavesTheTargetAsItWasAndNoNewFile) {
  MakeDirectory("dst");
  Put("dst\\f", "old");
  ASSERT_TRUE(SetFileAttributesA(At("dst\\f").c_str(), FILE_ATTRIBUTE_READONLY));
  // Another program holds the target open and lets nobody remove it meanwhile.
  HANDLE holder = CreateFileA(At("dst\\f").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_NE(Replace("dst\\f", Typed("dst"), "new"), 0);
  // The holder is closed before the checks. The attribute is checked as well as the bytes, because
  // a commit that clears it before the move must put it back when the move fails.
  CloseHandle(holder);
  EXPECT_EQ(Names("dst"), std::vector<std::string>{"f"});
  EXPECT_EQ(Get("dst\\f"), "old");
  EXPECT_TRUE(GetFileAttributesA(At("dst\\f").c_str()) & FILE_ATTRIBUTE_READONLY);
}

// Each step of a commit failing through the table of calls: the flush of the new bytes, the
// attributes the new file takes, the move over the target.
TEST_F(WindowsTest, EachFailedStepOfACommitLeavesTheTargetAsItWas) {
  using Calls = platform::WindowsCalls;
  struct {
    const char* step;
    // A lambda without captures converts to a plain function pointer, as both this field and the
    // entries of the table need. The replacements therefore can't refer to local variables.
    void (*fail)(Calls&);
  } cases[] = {
      {"FlushFileBuffers",
       [](Calls& calls) {
         calls.FlushFileBuffers = [](HANDLE) -> BOOL {
           SetLastError(ERROR_WRITE_FAULT);
           return FALSE;
         };
       }},
      {"SetFileAttributesA",
       [](Calls& calls) {
         calls.SetFileAttributesA = [](LPCSTR, DWORD) -> BOOL {
           SetLastError(ERROR_WRITE_FAULT);
           return FALSE;
         };
       }},
      {"MoveFileExA",
       [](Calls& calls) {
         calls.MoveFileExA = [](LPCSTR, LPCSTR, DWORD) -> BOOL {
           SetLastError(ERROR_WRITE_FAULT);
           return FALSE;
         };
       }},
  };
  MakeDirectory("dst");
  // The table is global, so a copy of it is kept. It is put back right after Replace and before
  // any check: a replaced call left in place would carry over into the next case and the later
  // tests.
  const Calls real = platform::win;
  for (const auto& c : cases) {
    Put("dst\\f", "old");
    c.fail(platform::win);
    int code = Replace("dst\\f", Typed("dst"), "new");
    platform::win = real;
    EXPECT_NE(code, 0) << c.step;
    EXPECT_EQ(Names("dst"), std::vector<std::string>{"f"}) << c.step;
    EXPECT_EQ(Get("dst\\f"), "old") << c.step;
  }
}

TEST_F(WindowsTest, TargetsThatMustNotBeWrittenAreRefusedUntouched) {
  MakeDirectory("dst");
  MakeDirectory("dst\\dir");
  Put("dst\\dir\\keep", "k");
  MakeDirectory("elsewhere");
  // Where no link could be made, its cases are skipped further down and the others still run.
  bool links = MakeDirectoryLink(At("dst\\link"), At("elsewhere"));
  Put("dst\\plain", "p");
  struct {
    const char* name;
    const char* typed;
  } cases[] = {
      {"dst\\dir", "dst"},         // a directory
      {"dst\\missing\\f", "dst"},  // a directory that does not exist
      {"dst\\plain\\f", "dst"},    // a file where a directory should be
      {"nowhere\\f", "nowhere"},   // the typed directory does not exist
      {"dst\\", "dst"},            // no name at all
      {"dst\\bad*name", "dst"},    // not a name Windows allows
      {"dst\\link\\f", "dst"},     // a link below the typed directory
  };
  for (const auto& c : cases) {
    // Without the link, dst\link\f would be refused just because its directory is missing, which
    // would show nothing about links.
    if (!links && std::strstr(c.name, "link") != nullptr) continue;
    platform::Handle handle = -1;
    EXPECT_NE(
        platform::CreateOutput(platform::System(), At(c.name).c_str(), Typed(c.typed), handle), 0)
        << c.name;
    // A refused creation must leave the handle as it was, so nobody commits or discards an output
    // that does not exist.
    EXPECT_EQ(handle, -1) << c.name;
  }
  EXPECT_EQ(Names("dst\\dir"), std::vector<std::string>{"keep"});
  EXPECT_EQ(Names("elsewhere"), std::vector<std::string>{});
  if (links) {
    // The same path as in the refused case, but now the link belongs to the typed part. It is
    // followed, and f ends up in elsewhere.
    EXPECT_EQ(Replace("dst\\link\\f", Typed("dst\\link"), "x"), 0)
        << "a link that the user typed is used as typed";
    EXPECT_EQ(Get("elsewhere\\f"), "x");
  }
}

TEST_F(WindowsTest, TheOpenInputsOwnEntryIsRefusedButAnotherNameOfItIsReplaced) {
  Put("source", "keep me");
  platform::Handle input = -1;
  ASSERT_EQ(platform::OpenExisting(platform::System(), At("source").c_str(), input), 0);
  // All three spellings name the same directory entry, so case and a "." in the path must not hide
  // that the target is the open input.
  for (const char* name : {"source", "SOURCE", ".\\source"}) {
    platform::Handle handle = -1;
    EXPECT_EQ(platform::CreateOutput(platform::System(), At(name).c_str(), root.size(), handle),
              ERROR_SHARING_VIOLATION)
        << name;
  }
  // A hard link gives the same file a second directory entry. The refusal goes by the entry and
  // not by the file, so hard is accepted while source is open.
  ASSERT_TRUE(CreateHardLinkA(At("hard").c_str(), At("source").c_str(), nullptr));
  EXPECT_EQ(platform::Close(platform::System(), input), 0);
  ASSERT_EQ(platform::OpenExisting(platform::System(), At("source").c_str(), input), 0);
  platform::Handle handle = -1;
  ASSERT_EQ(platform::CreateOutput(platform::System(), At("hard").c_str(), root.size(), handle), 0)
      << "another directory entry of the input";
  EXPECT_EQ(platform::Close(platform::System(), input), 0);
  ASSERT_EQ(platform::WriteAt(platform::System(), handle, 0, "new", 3), 0);
  // The commit puts a new file in the place of the entry hard. The old file stays reachable
  // through source with its bytes unchanged; writing into the file would have changed both.
  EXPECT_EQ(platform::CommitOutput(platform::System(), handle), 0);
  EXPECT_EQ(Get("hard"), "new");
  EXPECT_EQ(Get("source"), "keep me") << "the link stops sharing; the input keeps its bytes";
}

// The second creation is refused while the first is open. After the discard the root must be
// empty: neither the first output's new file nor anything for b remains.
TEST_F(WindowsTest, OneTargetAtATime) {
  platform::Handle first = -1;
  ASSERT_EQ(platform::CreateOutput(platform::System(), At("a").c_str(), root.size(), first), 0);
  platform::Handle second = -1;
  EXPECT_NE(platform::CreateOutput(platform::System(), At("b").c_str(), root.size(), second), 0);
  platform::DiscardOutput(platform::System(), first);
  EXPECT_EQ(Names(""), std::vector<std::string>{});
}

// Capture mode touches nothing on disk and not the console, but checks targets as a real
// creation would where asked to.
TEST_F(WindowsTest, CaptureModeChecksTargetsAndWritesNothing) {
  MakeDirectory("dir");
  platform::Capture capture;
  capture.checkTargets = true;
  // The inputs are keyed by the same full path that is opened below; no such file is on disk. From
  // offset 5, "from memory" leaves "memory".
  capture.inputs[At("in.txt")] = "from memory";
  capture.consoleInput = "A";
  // The session records into capture, which is declared first and so outlives it; the checks at
  // the end read the results from there.
  platform::MemorySession session(capture);
  platform::Handle input = -1;
  EXPECT_EQ(platform::OpenExisting(session, At("in.txt").c_str(), input), 0);
  char buffer[16];
  std::size_t count = 0;
  EXPECT_EQ(platform::ReadAt(session, input, 5, buffer, sizeof buffer, count), 0);
  EXPECT_EQ(std::string(buffer, count), "memory");
  EXPECT_EQ(platform::Close(session, input), 0);
  platform::Handle refused = -1;
  // With checkTargets on, the directory that really exists on disk is refused as a target. The
  // refusal leaves no record: outputs holds one entry in the end.
  EXPECT_NE(platform::CreateOutput(session, At("dir").c_str(), root.size(), refused), 0);
  platform::Handle output = -1;
  ASSERT_EQ(platform::CreateOutput(session, At("new.txt").c_str(), root.size(), output), 0);
  EXPECT_EQ(platform::WriteAt(session, output, 0, "bytes", 5), 0);
  EXPECT_EQ(platform::CommitOutput(session, output), 0);
  platform::ConsoleWrite(session, "shown", 5);
  unsigned char byte = 0;
  EXPECT_EQ(platform::ConsoleRead(session, byte), platform::ConsoleInput::Byte);
  EXPECT_EQ(byte, 'A');
  // The console input had the single byte "A", so the second read reports the end instead of
  // waiting for a key.
  EXPECT_EQ(platform::ConsoleRead(session, byte), platform::ConsoleInput::End);
  ASSERT_EQ(capture.outputs.size(), 1u);
  EXPECT_EQ(capture.outputs[0].path, At("new.txt"));
  EXPECT_EQ(capture.outputs[0].bytes, "bytes");
  EXPECT_TRUE(capture.outputs[0].committed);
  EXPECT_EQ(capture.console, "shown");
  EXPECT_EQ(Names(""), std::vector<std::string>{"dir"}) << "nothing created on disk";
}

// --- Directories and the process -------------------------------------------------------------

// MakeDirectory makes what is missing, the typed directory included; Windows finds an existing
// name in another case; below the typed part no link is followed.
TEST_F(WindowsTest, MissingDirectoriesAreMadeAndNoLinkBelowTheTypedOneFollowed) {
  EXPECT_EQ(platform::MakeDirectory(platform::System(), At("out\\a\\b").c_str(), Typed("out")), 0);
  EXPECT_EQ(Names("out\\a"), std::vector<std::string>{"b"});
  // Directories that exist already count as success, so the call can be repeated.
  EXPECT_EQ(platform::MakeDirectory(platform::System(), At("out\\a\\b").c_str(), Typed("out")),
            0);  // all there

  MakeDirectory("out\\Lib");
  EXPECT_EQ(platform::MakeDirectory(platform::System(), At("out\\lib\\sub").c_str(), Typed("out")),
            0);
  // "lib" was found as the existing Lib, so no second directory appeared and sub was made inside
  // it.
  EXPECT_EQ(Names("out"), (std::vector<std::string>{"Lib", "a"}));
  EXPECT_EQ(Names("out\\Lib"), std::vector<std::string>{"sub"});

  Put("out\\file", "x");
  // A file in the place of a directory makes the call fail, as nothing can be made below it.
  EXPECT_NE(platform::MakeDirectory(platform::System(), At("out\\file\\x").c_str(), Typed("out")),
            0);

  MakeDirectory("elsewhere");
  if (MakeDirectoryLink(At("out\\link"), At("elsewhere"))) {
    // The link lies below the typed "out", so it is refused. In the next call "out\link" is itself
    // typed, so the link is followed. The listing of elsewhere holds just y, which shows that x
    // was not made through the link.
    EXPECT_EQ(platform::MakeDirectory(platform::System(), At("out\\link\\x").c_str(), Typed("out")),
              ERROR_CANT_RESOLVE_FILENAME);
    EXPECT_EQ(
        platform::MakeDirectory(platform::System(), At("out\\link\\y").c_str(), Typed("out\\link")),
        0);
    EXPECT_EQ(Names("elsewhere"), std::vector<std::string>{"y"});
  }
}

TEST_F(WindowsTest, ListingsTellFilesDirectoriesAndLinksApart) {
  Put("file", "f");
  MakeDirectory("dir");
  bool links = MakeDirectoryLink(At("link"), At("dir"));
  std::vector<platform::Entry> entries;
  ASSERT_EQ(platform::ListDirectory(platform::System(), root.c_str(), entries), 0);
  // Sorting gives the fixed order dir, file, link, on which the indexes below rely.
  std::sort(entries.begin(), entries.end(),
            [](const platform::Entry& a, const platform::Entry& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), links ? 3u : 2u);
  EXPECT_EQ(entries[0].name, "dir");
  EXPECT_EQ(entries[0].kind, platform::EntryKind::Directory);
  EXPECT_EQ(entries[1].name, "file");
  EXPECT_EQ(entries[1].kind, platform::EntryKind::File);
  if (links) {
    // The link points to a directory but is not listed as one, so code that goes by the kind does
    // not descend through it.
    EXPECT_EQ(entries[2].kind, platform::EntryKind::Other);
  }
  EXPECT_EQ(platform::ListDirectory(platform::System(), At("missing").c_str(), entries),
            ERROR_PATH_NOT_FOUND);
}

TEST_F(WindowsTest, AListingReplacesWhatTheListHeld) {
  MakeDirectory("outer");
  MakeDirectory("outer\\inner");
  Put("outer\\inner\\f", "f");
  MakeDirectory("empty");
  std::vector<platform::Entry> entries;
  ASSERT_EQ(platform::ListDirectory(platform::System(), At("outer").c_str(), entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  // A walk that lists each subfolder into the list of its parent.
  ASSERT_EQ(platform::ListDirectory(platform::System(), At("outer\\inner").c_str(), entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "f");
  ASSERT_EQ(platform::ListDirectory(platform::System(), At("empty").c_str(), entries), 0);
  EXPECT_TRUE(entries.empty());
  // The listing of the empty directory left nothing in the list, so an entry is put in to show
  // that a failed listing clears it too.
  entries.push_back({"stale", platform::EntryKind::File});
  EXPECT_NE(platform::ListDirectory(platform::System(), At("missing").c_str(), entries), 0);
  EXPECT_TRUE(entries.empty());
}

TEST_F(WindowsTest, TheCurrentDirectoryHasItsDriveAndFitsOrFails) {
  // The current directory belongs to the whole process, so it is kept here and set back at the end
  // for the tests that follow.
  char before[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, before);
  ASSERT_TRUE(SetCurrentDirectoryA(root.c_str()));
  char buffer[250];
  EXPECT_TRUE(platform::CurrentDirectory(platform::System(), buffer, sizeof buffer));
  EXPECT_TRUE(EqualPaths(buffer, root)) << buffer;
  EXPECT_EQ(buffer[1], ':');
  EXPECT_TRUE(buffer[0] >= 'A' && buffer[0] <= 'Z');
  // The path needs root.size() + 1 characters with its zero, so a buffer of root.size() is one too
  // small and the call must fail.
  EXPECT_FALSE(platform::CurrentDirectory(platform::System(), buffer, root.size()))
      << "no room for the zero";
  std::string drive = root.substr(0, 3);  // "X:\"
  // Elsewhere the answer has no trailing backslash, but "X:" without one would mean the current
  // directory of that drive, not its root.
  ASSERT_TRUE(SetCurrentDirectoryA(drive.c_str()));
  EXPECT_TRUE(platform::CurrentDirectory(platform::System(), buffer, sizeof buffer));
  EXPECT_STREQ(buffer, drive.c_str()) << "the root keeps its backslash";
  SetCurrentDirectoryA(before);
}

TEST_F(WindowsTest, AProcessorFaultIsReportedAndTheNewFileRemoved) {
  MakeDirectory("dst");
  struct {
    const char* kind;
    const char* report;
  } cases[] = {
      {"memory", "invalid memory access"},
      {"divide", "arithmetic fault"},
      {"instruction", "illegal instruction"},
      {"stack", "invalid memory access"},
  };
  for (const auto& c : cases) {
    std::string out;
    // Every kind must end with status 2, which tells a reported fault from 98 and 99, the child's
    // own exits, and from 1000 and 1001, where it never ran. The text is compared in full,
    // spelling and line ends included, and running out of stack gives the same report as a bad
    // memory access.
    DWORD status = RunFaultingChild(c.kind, At("dst\\t.txt"), out);
    EXPECT_EQ(status, 2u) << c.kind << ": " << out;
    EXPECT_EQ(out, "Exception occured: " + std::string(c.report) + "\r\nProgram is terminated.\r\n")
        << c.kind;
    // The child had written "partial" to an uncommitted new file before its fault; an empty
    // directory shows that the file was removed on the way out.
    EXPECT_EQ(Names("dst"), std::vector<std::string>{}) << c.kind;
  }
}

// A console shows colours and the clearing of a line only in its terminal mode, which a
// program must ask for. The suite runs this on a terminal too (script(1)); through a pipe
// there is no console to look at.
TEST(WindowsStreams, AConsoleIsSwitchedToTakeEscapes) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD before = 0;
  // The call fails for a handle that is no console, such as a pipe or a file.
  if (!GetConsoleMode(output, &before)) GTEST_SKIP() << "standard output is no console";
  // The bit is cleared first, so that finding it set afterwards proves that IsTerminal switched it
  // on.
  ASSERT_NE(SetConsoleMode(output, before & ~DWORD{ENABLE_VIRTUAL_TERMINAL_PROCESSING}), 0);
  EXPECT_TRUE(platform::IsTerminal(platform::Stream::Output));
  DWORD after = 0;
  ASSERT_NE(GetConsoleMode(output, &after), 0);
  EXPECT_NE(after & ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0u);
}

}  // namespace

// Looks for --fault= before GoogleTest starts, so that a child writes no test output into the
// pipe. "--fault=divide" followed by a path gives the kind "divide", the text after the 8
// characters of the prefix, and the path as target. Fault does not return, so a child runs no
// tests and cannot start children of its own.
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--fault=", 8) == 0) {
      Fault(argv[i] + 8, i + 1 < argc ? argv[i + 1] : "");
    }
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
