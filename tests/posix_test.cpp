// The POSIX platform on a real temporary directory: names looked up ignoring case, targets
// that must not replace an open input, and the report of a processor fault.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"

namespace {

class PosixTest : public ::testing::Test {
 protected:
  std::string root;

  void SetUp() override {
    char pattern[] = "/tmp/zandrel-posix-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
  }
  void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }

  std::string At(const std::string& name) const { return root + "/" + name; }
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(At(name), std::ios::binary) << bytes;
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(At(name), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  bool Exists(const std::string& name) const {
    struct stat info;
    return lstat(At(name).c_str(), &info) == 0;
  }
};

TEST_F(PosixTest, ExistingNamesAreFoundIgnoringCase) {
  ASSERT_EQ(mkdir(At("Sub").c_str(), 0777), 0);
  Put("Sub/Views.PAS", "v");
  Put("both", "1");
  Put("BOTH", "2");
  struct {
    const char* name;
    int code;
  } cases[] = {
      {"Sub/Views.PAS", 0},    {"SUB/VIEWS.PAS", 0},       {"sub/views.pas", 0},
      {"sub/./views.pas", 0},  {"Both", ENOENT},           {"both", 0},
      {"sub/missing", ENOENT}, {"none/views.pas", ENOENT},
  };
  for (const auto& c : cases) {
    platform::Handle handle = -1;
    EXPECT_EQ(platform::OpenExisting(At(c.name).c_str(), handle), c.code) << c.name;
    if (handle >= 0) platform::Close(handle);
  }
}

TEST_F(PosixTest, TargetsReplaceACaseVariantInPlaceOrAreCreatedAsSpelled) {
  ASSERT_EQ(mkdir(At("Dst").c_str(), 0777), 0);
  Put("Dst/Old.Txt", "old contents");
  Put("Dst/twin", "a");
  Put("Dst/TWIN", "b");
  for (const char* name : {"dst/OLD.TXT", "dst/New.txt", "dst/Twin"}) {
    platform::Handle handle = -1;
    ASSERT_EQ(platform::CreateOrReplace(At(name).c_str(), handle), 0) << name;
    EXPECT_EQ(platform::WriteAt(handle, 0, "x", 1), 0);
    EXPECT_EQ(platform::Close(handle), 0);
  }
  EXPECT_EQ(Get("Dst/Old.Txt"), "x") << "replaced in place, keeping its name";
  EXPECT_FALSE(Exists("Dst/OLD.TXT"));
  EXPECT_EQ(Get("Dst/New.txt"), "x") << "created as spelled";
  EXPECT_EQ(Get("Dst/Twin"), "x") << "two case variants: created as spelled";
  EXPECT_EQ(Get("Dst/twin") + Get("Dst/TWIN"), "ab");
  EXPECT_FALSE(Exists("dst")) << "no directory is ever created";
}

TEST_F(PosixTest, TargetThatIsAnOpenInputIsRefusedUntouched) {
  ASSERT_EQ(mkdir(At("dst").c_str(), 0777), 0);
  Put("source", "keep me");
  ASSERT_EQ(link(At("source").c_str(), At("dst/hard").c_str()), 0);
  ASSERT_EQ(symlink(At("source").c_str(), At("dst/soft").c_str()), 0);
  platform::Handle input = -1;
  ASSERT_EQ(platform::OpenExisting(At("source").c_str(), input), 0);
  for (const char* name : {"source", "dst/hard", "dst/soft", "dst/../source"}) {
    platform::Handle handle = -1;
    EXPECT_NE(platform::CreateOrReplace(At(name).c_str(), handle), 0) << name;
    EXPECT_EQ(handle, -1);
  }
  EXPECT_EQ(Get("source"), "keep me");
  EXPECT_EQ(platform::Close(input), 0);
  platform::Handle handle = -1;
  EXPECT_EQ(platform::CreateOrReplace(At("dst/hard").c_str(), handle), 0)
      << "once the input is closed, a link is replaced like any target";
  platform::Close(handle);
  EXPECT_EQ(Get("source"), "");
}

TEST_F(PosixTest, ReadsAndWritesAreWholeOrFail) {
  Put("f", "0123456789");
  platform::Handle handle = -1;
  ASSERT_EQ(platform::OpenExisting(At("f").c_str(), handle), 0);
  char buffer[16];
  std::size_t count = 0;
  EXPECT_EQ(platform::ReadAt(handle, 4, buffer, 16, count), 0);
  EXPECT_EQ(std::string(buffer, count), "456789") << "short only at the end of the file";
  std::uint64_t length = 0;
  EXPECT_EQ(platform::Seek(handle, 0, platform::SeekFrom::End, length), 0);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(platform::Close(handle), 0);
  EXPECT_NE(platform::Close(handle), 0) << "closed already";
  EXPECT_NE(platform::WriteAt(handle, 0, "x", 1), 0);

  ASSERT_EQ(mkfifo(At("fifo").c_str(), 0666), 0);
  ASSERT_EQ(platform::OpenExisting(At("fifo").c_str(), handle), 0);
  EXPECT_NE(platform::Seek(handle, 0, platform::SeekFrom::End, length), 0)
      << "a file whose position cannot move has no length";
  platform::Close(handle);
}

// The process writes the fault report to standard output and ends with status 2.
TEST_F(PosixTest, ProcessorFaultIsReported) {
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(pipeEnds[1], 1);
      platform::PrepareProcess();
      raise(signal);
      _exit(99);
    }
    close(pipeEnds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << signal;
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(out.rfind("Exception occured: ", 0), 0u) << out;
    EXPECT_GT(out.size(), sizeof "Exception occured: \r\nProgram is terminated.\r\n");
    const std::string tail = "\r\nProgram is terminated.\r\n";
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
  }
}

}  // namespace
