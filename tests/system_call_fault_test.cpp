// A fault at every system call of a run on the real system: a patch run of three sections over
// a temporary directory is made once with every POSIX call counted through the platform's
// table of calls, then once for every call K with call K failing. Each run must leave every
// target complete or as it was, no new file beside a target, and the sources and the script
// as they were; a failed step of a target's commit (owner, permissions, flush, rename) must
// end the run with the failure report.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "linefile/line_file.h"
#include "patch/run.h"
#include "platform/posix_calls.h"

namespace {

namespace fs = std::filesystem;

// --- Counting every call of the table
// -------------------------------------------------------------

platform::PosixCalls real;        // the table as the platform had it
std::size_t failAt = 0;           // the number of the call that fails, from 1; 0: none
std::vector<std::string> called;  // the name of every call, in order
std::string console;              // what the run wrote to standard output

bool Fails(const char* name) {
  called.push_back(name);
  return called.size() == failAt;
}

template <typename R>
R Failure() {
  if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else {
    return R(-1);
  }
}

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
  COUNTED(flistxattr);
  COUNTED(fgetxattr);
  COUNTED(fsetxattr);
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

// --- The run
// ----------------------------------------------------------------------------------------

std::string Lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

const std::string Script =
    Lines({"!FILE1.TXT", "#two", ">2", "#four", "#five", ">4 and 5", "#six", ">six",
           "!sub\\FILE2.TXT", "#beta", ">BETA", "!NEW.TXT", "#x", ">y", "!!"});
const std::map<std::string, std::string> Sources = {
    {"FILE1.TXT", Lines({"one", "two", "three", "four", "five", "six"})},
    {"sub/FILE2.TXT", Lines({"alpha", "beta"})},
    {"NEW.TXT", Lines({"x"})}};
const std::map<std::string, std::string> Complete = {
    {"FILE1.TXT", Lines({"one", "2", "three", "4 and 5", "six"})},
    {"sub/FILE2.TXT", Lines({"alpha", "BETA"})},
    {"NEW.TXT", Lines({"y"})}};
// NEW.TXT does not exist before the run.
const std::map<std::string, std::string> Old = {{"FILE1.TXT", "an older first target\r\n"},
                                                {"sub/FILE2.TXT", "older\r\n"}};

class SystemCallFaultTest : public ::testing::Test {
 protected:
  std::string root;

  void SetUp() override {
    char pattern[] = "/tmp/zandrel-syscalls-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    for (const char* dir : {"work", "src/sub", "dst/sub"}) fs::create_directories(At(dir));
    Put("work/zandrel.dat", Script);
    for (const auto& [name, bytes] : Sources) Put("src/" + name, bytes);
    real = platform::os;
  }
  void TearDown() override {
    platform::os = real;
    fs::remove_all(root);
  }

  std::string At(const std::string& name) const { return root + "/" + name; }
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(At(name), std::ios::binary) << bytes;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(At(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The destination as it was before any run: the old targets and nothing else.
  void ResetDestination() const {
    for (const char* dir : {"dst", "dst/sub"}) {
      for (const auto& entry : fs::directory_iterator(At(dir))) {
        if (entry.is_regular_file()) fs::remove(entry.path());
      }
    }
    for (const auto& [name, bytes] : Old) Put("dst/" + name, bytes);
  }

  // Runs the script in a child process, so that each run starts from the same state of the
  // process, with call number fail (from 1) failing; gives the exit status, and the console
  // and the names of the calls in those of this process.
  int RunWithFault(std::size_t fail) {
    ResetDestination();
    pid_t child = fork();
    if (child == 0) {
      called.clear();
      console.clear();
      failAt = fail;
      platform::os = CountedCalls();
      int status =
          RunScript(platform::System(), {LineString(At("work")), LineString(At("work/zandrel.dat")),
                                         LineString(At("src")), LineString(At("dst"))})
              .status;
      platform::os = real;
      std::string names;
      for (const std::string& name : called) names += name + "\n";
      Put("console", console);
      Put("calls", names);
      _exit(status);
    }
    int status = -1;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    console = Get("console");
    called.clear();
    std::istringstream names(Get("calls"));
    for (std::string name; std::getline(names, name);) called.push_back(name);
    return WEXITSTATUS(status);
  }

  // The files of the destination that are no target: new files left behind.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(At("dst"))) {
      std::string name = fs::relative(entry.path(), At("dst")).string();
      if (entry.is_regular_file() && Complete.count(name) == 0) left.push_back(name);
    }
    return left;
  }
};

TEST_F(SystemCallFaultTest, EveryCallOfARunFailsInTurn) {
  ASSERT_EQ(RunWithFault(0), 0) << console;
  ASSERT_EQ(console, "SUCCESS !\r\n");
  for (const auto& [name, bytes] : Complete) ASSERT_EQ(Get("dst/" + name), bytes) << name;
  const std::vector<std::string> calls = called;
  std::set<std::string> names(calls.begin(), calls.end());
  std::set<std::string> chain = {"fchmod", "fdatasync", "close", "renameat"};
  if (geteuid() == 0) chain.insert("fchown");  // the owner is kept only by root
  for (const std::string& step : chain) EXPECT_EQ(names.count(step), 1u) << step << " never made";

  std::set<std::string> failedSteps;
  for (std::size_t k = 1; k <= calls.size(); ++k) {
    SCOPED_TRACE("call " + std::to_string(k) + " (" + calls[k - 1] + ") fails");
    int status = RunWithFault(k);
    ASSERT_TRUE(status == 0 || status == 1) << status;
    // A failed write to the console is ignored: the text is missing, the run goes on.
    if (status == 0 && calls[k - 1] != "write") {
      EXPECT_EQ(console, "SUCCESS !\r\n");
    }
    if (status == 1) {
      EXPECT_EQ(console.rfind("Error occured:", 0), 0u) << console;
    }
    for (const auto& [name, bytes] : Complete) {
      std::string now = fs::exists(At("dst/" + name)) ? Get("dst/" + name) : "(none)";
      auto old = Old.find(name);
      std::string before = old == Old.end() ? "(none)" : old->second;
      EXPECT_TRUE(now == bytes || now == before) << name << " holds " << now;
    }
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    EXPECT_EQ(Get("work/zandrel.dat"), Script);
    for (const auto& [name, bytes] : Sources) EXPECT_EQ(Get("src/" + name), bytes) << name;
    const std::string& step = calls[k - 1];
    if (step == "fchown" || step == "fchmod" || step == "fdatasync" || step == "renameat") {
      EXPECT_EQ(status, 1) << "a failed commit is reported";
      failedSteps.insert(step);
    }
  }
  chain.erase("close");
  EXPECT_EQ(failedSteps, chain);
}

}  // namespace
