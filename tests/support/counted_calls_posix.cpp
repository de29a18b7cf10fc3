// The POSIX calls counted: each run in a child process, since the platform keeps the listings
// of directories and the directory of the last target from one run to the next.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <type_traits>

#include "platform/posix_calls.h"
#include "support/counted_calls.h"

namespace counted {
namespace {

// The lambdas of the table capture nothing, so what they need sits at namespace scope. They call
// through this copy because platform::os leads back to them while a run is on.
platform::PosixCalls real;
std::size_t failing = 0;
std::vector<std::string> called;
std::string console;

// The name is added before the comparison, so calls count from 1 and a failing of 0 matches none.
// With failing 3, the third call fails and the fourth goes through again.
bool Fails(const char* name) {
  called.push_back(name);
  return called.size() == failing;
}

template <typename R>
R Failure() {
  // A null pointer from readdir also marks the end of a directory; the errno that COUNTED sets
  // beforehand tells the two apart.
  if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else {
    return R(-1);
  }
}

// On the failing call the real one is not made: a failed renameat leaves both names as they were.
#define COUNTED(call)                                 \
  table.call = [](auto... args) {                     \
    if (Fails(#call)) {                               \
      errno = EIO;                                    \
      return Failure<decltype(real.call(args...))>(); \
    }                                                 \
    return real.call(args...);                        \
  }

platform::PosixCalls CountedCalls() {
  platform::PosixCalls table = real;
  COUNTED(open);
  COUNTED(openat);
  COUNTED(close);
  COUNTED(read);
  COUNTED(pread);
  COUNTED(pwrite);
  COUNTED(lseek);
  COUNTED(fstat);
  COUNTED(fstatat);
  COUNTED(lstat);
  COUNTED(stat);
  COUNTED(fchown);
  COUNTED(fchmod);
  COUNTED(fdatasync);
  COUNTED(renameat);
  COUNTED(unlinkat);
  COUNTED(mkdirat);
  COUNTED(fdopendir);
  COUNTED(readdir);
  COUNTED(closedir);
  COUNTED(getcwd);
  COUNTED(chdir);
  COUNTED(realpath);
  COUNTED(acl_get_fd);
  COUNTED(acl_get_file);
  COUNTED(acl_set_fd);
  COUNTED(attr_copy_fd);
  // Standard output is kept here, so that the test sees the report.
  table.write = [](int fd, const void* data, size_t n) -> ssize_t {
    if (Fails("write")) {
      errno = EIO;
      return -1;
    }
    if (fd != STDOUT_FILENO) return real.write(fd, data, n);
    console.append(static_cast<const char*>(data), n);
    return static_cast<ssize_t>(n);
  };
  return table;
}

#undef COUNTED

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Get(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

Record RunCounted(std::size_t failAt, const std::function<int()>& run, const std::string& scratch) {
  Record record;
  // The parent never fills called or console, so each child starts with both empty and with its
  // own copy of the platform's state.
  pid_t child = fork();
  if (child == 0) {
    real = platform::os;
    failing = failAt;
    platform::os = CountedCalls();
    int status = run();
    platform::os = real;
    std::string names;
    for (const std::string& name : called) names += name + "\n";
    Put(scratch + "/console", console);
    Put(scratch + "/calls", names);
    // _exit skips the exit handlers and stream buffers copied from the parent. Only the low eight
    // bits of status arrive.
    _exit(status);
  }
  int status = -1;
  // A child that was killed may have left no results, so record goes back with status -1 before
  // the files of an earlier run could be read as its own.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return record;
  record.status = WEXITSTATUS(status);
  record.console = Get(scratch + "/console");
  std::istringstream names(Get(scratch + "/calls"));
  for (std::string name; std::getline(names, name);) record.calls.push_back(name);
  return record;
}

bool GiveToAnotherUser(const std::string& path) {
  return geteuid() != 0 || chown(path.c_str(), 65534, 65534) == 0;
}

CommitChain TargetCommit() {
  // close is in made alone: the chain promises nothing about how a run ends when it fails.
  CommitChain chain{
      {"acl_get_fd", "acl_set_fd", "attr_copy_fd", "fchmod", "fdatasync", "close", "renameat"},
      {"fchmod", "fdatasync", "renameat"},
      {"acl_get_fd", "acl_set_fd", "attr_copy_fd"}};
  // Root changes the owner of a new file that replaces another user's: best effort.
  if (geteuid() == 0) {
    chain.made.insert(chain.made.begin(), "fchown");
    chain.handedOn.insert(chain.handedOn.begin(), "fchown");
  }
  return chain;
}

}  // namespace counted
