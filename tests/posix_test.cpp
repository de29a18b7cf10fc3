// The POSIX platform on a real temporary directory: names looked up ignoring case, targets
// that must not replace an open input, and the report of a processor fault.
#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix_calls.h"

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
  // Files "real" ("r") and "other" ("o"), and "link" leading to real; real's resolved path.
  std::string LinkToReal() const {
    Put("real", "r");
    Put("other", "o");
    EXPECT_EQ(symlink("real", At("link").c_str()), 0);
    char resolved[PATH_MAX];
    if (realpath(At("real").c_str(), resolved) == nullptr) {
      ADD_FAILURE() << "realpath: " << std::strerror(errno);
      return "";
    }
    return resolved;
  }
  std::size_t Entries(const std::string& dir) const {
    std::vector<platform::Entry> entries;
    platform::ListDirectory(platform::System(), At(dir).c_str(), entries);
    return entries.size();
  }
  // Writes bytes as a whole new target at name, the root being the typed directory.
  int Replace(const std::string& name, const std::string& bytes) const {
    platform::Handle handle = -1;
    int code = platform::CreateOutput(platform::System(), At(name).c_str(), root.size(), handle);
    if (code != 0) return code;
    code = platform::WriteAt(platform::System(), handle, 0, bytes.data(), bytes.size());
    if (code != 0) return code;
    return platform::CommitOutput(platform::System(), handle);
  }
};

// A whole file in one call, and every kind of name that holds no readable length refused
// with the code of the system, without waiting for a FIFO's writer.
TEST_F(PosixTest, WholeFileReadOrRefused) {
  Put("text", std::string("a\r\nb\0c\x1a", 7));
  Put("empty", "");
  ASSERT_EQ(mkdir(At("dir").c_str(), 0777), 0);
  ASSERT_EQ(mkfifo(At("fifo").c_str(), 0666), 0);
  struct Case {
    const char* name;
    int code;
    std::string bytes;
  };
  const Case cases[] = {
      {"text", 0, std::string("a\r\nb\0c\x1a", 7)},
      {"empty", 0, ""},
      {"missing", ENOENT, ""},
      {"dir", EISDIR, ""},
      {"fifo", ESPIPE, ""},
  };
  for (const Case& c : cases) {
    std::string bytes = "held before";
    EXPECT_EQ(platform::ReadWholeFile(platform::System(), At(c.name).c_str(), bytes), c.code)
        << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
  }
}

// The real path of the file that was opened, through a link: named by the kernel, or, where
// /proc cannot name it, by the path resolved again, and then only where that still leads to
// the file that is open (a link swapped in between is refused, not named).
TEST_F(PosixTest, WholeFileGivesTheRealPathOfWhatItOpened) {
  const std::string resolved = LinkToReal();
  ASSERT_FALSE(HasFailure());
  const platform::PosixCalls real = platform::os;
  static std::string swapTo;  // where the link leads once the path is resolved again
  struct Case {
    const char* what;
    bool proc;
    const char* swap;
    int code;
  };
  for (const Case& c : {Case{"/proc", true, nullptr, 0}, Case{"no /proc", false, nullptr, 0},
                        Case{"no /proc, swapped", false, "other", EAGAIN}}) {
    SCOPED_TRACE(c.what);
    swapTo = c.swap != nullptr ? At("link") + "\n" + c.swap : "";
    if (!c.proc) {
      platform::os.readlink = [](const char*, char*, size_t) -> ssize_t {
        return errno = ENOENT, -1;
      };
    }
    platform::os.realpath = [](const char* path, char* into) -> char* {
      if (!swapTo.empty()) {
        const std::string link = swapTo.substr(0, swapTo.find('\n'));
        unlink(link.c_str());
        if (symlink(swapTo.substr(swapTo.find('\n') + 1).c_str(), link.c_str()) != 0) {
          return nullptr;
        }
      }
      return ::realpath(path, into);
    };
    std::string bytes, opened;
    int code = platform::ReadWholeFile(platform::System(), At("link").c_str(), bytes, &opened);
    platform::os = real;
    unlink(At("link").c_str());
    ASSERT_EQ(symlink("real", At("link").c_str()), 0);
    EXPECT_EQ(code, c.code);
    if (c.code == 0) {
      EXPECT_EQ(opened, resolved);
      EXPECT_EQ(bytes, "r");
    }
  }
}

// A file opened with the identity that a walk found for it is that file: its real path is
// not looked up at all. Any other identity (the file was swapped since) gets the real path.
TEST_F(PosixTest, WholeFileOfTheWalkedIdentityNeedsNoRealPath) {
  const std::string resolved = LinkToReal();
  ASSERT_FALSE(HasFailure());
  platform::Located real, other;
  ASSERT_EQ(platform::Locate(platform::System(), At("real").c_str(), real), 0);
  ASSERT_EQ(platform::Locate(platform::System(), At("other").c_str(), other), 0);
  const platform::PosixCalls calls = platform::os;
  static int lookups;
  platform::os.readlink = [](const char* path, char* into, size_t n) {
    lookups++;
    return ::readlink(path, into, n);
  };
  platform::os.realpath = [](const char* path, char* into) {
    lookups++;
    return ::realpath(path, into);
  };
  struct Case {
    const char* what;
    platform::FileId walked;
    const char* opened;  // the real path given; "" where none is looked up
  };
  for (const Case& c : {Case{"the walked file", {real.volume, real.index}, ""},
                        Case{"another file", {other.volume, other.index}, resolved.c_str()}}) {
    SCOPED_TRACE(c.what);
    lookups = 0;
    std::string bytes, opened = "held before";
    EXPECT_EQ(
        platform::ReadWholeFile(platform::System(), At("link").c_str(), bytes, &opened, &c.walked),
        0);
    EXPECT_EQ(bytes, "r");
    EXPECT_EQ(opened, c.opened);
    EXPECT_EQ(lookups > 0, *c.opened != '\0');
  }
  platform::os = calls;
}

// A separator is added only where the directory has none at its end.
TEST(PosixNames, PathsAreJoinedWithOneSeparator) {
  struct {
    const char* directory;
    const char* name;
    const char* joined;
  } joins[] = {{"/work", "zandrel.dat", "/work/zandrel.dat"},
               {"/", "a", "/a"},
               {"dir/", "a/b", "dir/a/b"},
               {"dir\\", "a", "dir\\/a"},  // a backslash is part of a name here
               {"", "a", "a"}};
  for (const auto& c : joins) {
    EXPECT_EQ(platform::JoinPath(c.directory, c.name), c.joined) << c.directory;
  }
  EXPECT_EQ(platform::RootLength("/work"), 1u);
  EXPECT_EQ(platform::RootLength("work"), 0u);
  EXPECT_FALSE(platform::IsAbsolutePath("C:\\work"));
}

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
    EXPECT_EQ(platform::OpenExisting(platform::System(), At(c.name).c_str(), handle), c.code)
        << c.name;
    if (handle >= 0) platform::Close(platform::System(), handle);
  }
}

TEST_F(PosixTest, TargetsReplaceACaseVariantInPlaceOrAreCreatedAsSpelled) {
  ASSERT_EQ(mkdir(At("Dst").c_str(), 0777), 0);
  Put("Dst/Old.Txt", "old contents");
  Put("Dst/twin", "a");
  Put("Dst/TWIN", "b");
  for (const char* name : {"dst/OLD.TXT", "dst/New.txt", "dst/Twin"}) {
    ASSERT_EQ(Replace(name, "x"), 0) << name;
  }
  EXPECT_EQ(Get("Dst/Old.Txt"), "x") << "replaced in place, keeping its name";
  EXPECT_FALSE(Exists("Dst/OLD.TXT"));
  EXPECT_EQ(Get("Dst/New.txt"), "x") << "created as spelled";
  EXPECT_EQ(Get("Dst/Twin"), "x") << "two case variants: created as spelled";
  EXPECT_EQ(Get("Dst/twin") + Get("Dst/TWIN"), "ab");
  EXPECT_FALSE(Exists("dst")) << "no directory is ever created";
  EXPECT_EQ(Entries("Dst"), 5u) << "no new file left beside the targets";
}

// Until its commit a target keeps its bytes; the new file beside it is removed on discard.
TEST_F(PosixTest, TargetIsReplacedOnlyAtCommit) {
  ASSERT_EQ(mkdir(At("dst").c_str(), 0777), 0);
  Put("dst/t", "old");
  ASSERT_EQ(chmod(At("dst/t").c_str(), 0640), 0);
  for (bool commit : {false, true}) {
    platform::Handle handle = -1;
    ASSERT_EQ(platform::CreateOutput(platform::System(), At("dst/t").c_str(), root.size(), handle),
              0);
    EXPECT_EQ(platform::WriteAt(platform::System(), handle, 0, "new", 3), 0);
    EXPECT_EQ(Get("dst/t"), "old");
    EXPECT_EQ(Entries("dst"), 2u) << "the new file stands beside the target";
    if (commit) {
      EXPECT_EQ(platform::CommitOutput(platform::System(), handle), 0);
    } else {
      platform::DiscardOutput(platform::System(), handle);
    }
    EXPECT_EQ(Get("dst/t"), commit ? "new" : "old");
    EXPECT_EQ(Entries("dst"), 1u);
  }
  struct stat info;
  ASSERT_EQ(stat(At("dst/t").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u) << "the replaced target's permissions";
  if (geteuid() == 0) {
    // Its owner too, and the owner is set first, which would otherwise clear these bits.
    ASSERT_EQ(chown(At("dst/t").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(At("dst/t").c_str(), 06755), 0);
    ASSERT_EQ(Replace("dst/t", "again"), 0);
    ASSERT_EQ(stat(At("dst/t").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 06755u);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
  }
  ASSERT_EQ(Replace("dst/fresh", "n"), 0);
  mode_t mask = umask(0);
  umask(mask);
  ASSERT_EQ(stat(At("dst/fresh").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask) << "a new target: 0666 less the umask";
}

// A link's target hands its permission bits to a new file of the runner; where that file's
// group is another, its group bits become no more than the other bits.
TEST_F(PosixTest, BitsFromALinkTargetOfAnotherGroupGiveThatGroupNoMoreThanOthers) {
  if (geteuid() != 0) GTEST_SKIP() << "not run as root: the link's target must be another group's";
  ASSERT_EQ(mkdir(At("dst").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(At("outside").c_str(), 0777), 0);
  const struct {
    const char* name;
    gid_t group;
    mode_t expected;
  } cases[] = {
      {"the runner's group", 0, 0674},
      {"another group", 65534, 0644},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    Put("outside/f", "theirs");
    ASSERT_EQ(chown(At("outside/f").c_str(), 65534, row.group), 0);
    ASSERT_EQ(chmod(At("outside/f").c_str(), 0674), 0);
    unlink(At("dst/l").c_str());
    ASSERT_EQ(symlink(At("outside/f").c_str(), At("dst/l").c_str()), 0);
    ASSERT_EQ(Replace("dst/l", "new"), 0);
    struct stat info;
    ASSERT_EQ(lstat(At("dst/l").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_gid, 0u);
    EXPECT_EQ(info.st_mode & 07777, row.expected);
    EXPECT_EQ(Get("outside/f"), "theirs");
  }
}

// The access ACL of a file as text, without comments; "" where it has none to read.
std::string AclText(const std::string& path) {
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) return "";
  char* text = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
  std::string result = text != nullptr ? text : "";
  acl_free(text);
  acl_free(acl);
  return result;
}

std::string UserAttribute(const std::string& path) {
  char value[64];
  ssize_t n = getxattr(path.c_str(), "user.note", value, sizeof value);
  return n < 0 ? "" : std::string(value, static_cast<std::size_t>(n));
}

// Every step of a commit fails in turn, the copying of the ACL and of the attributes
// included: a failed copy or change of owner leaves the target complete without what that
// step hands on (and without the set-user-ID bit where the owner could not be kept), any
// other failed step leaves it as it was; never a new file beside it.
TEST_F(PosixTest, EachStepOfACommitFailsInTurnLeavingTheTargetCompleteOrOld) {
  ASSERT_EQ(mkdir(At("dst").c_str(), 0777), 0);
  const bool root = geteuid() == 0;
  const platform::PosixCalls real = platform::os;
  struct Step {
    const char* call;
    void (*fail)(platform::PosixCalls&);
    bool reported;  // the commit fails and the target stays as it was
  } steps[] = {
      {"none", [](platform::PosixCalls&) {}, false},
      {"fchown",
       [](platform::PosixCalls& t) {
         t.fchown = [](int, uid_t, gid_t) { return errno = EPERM, -1; };
       },
       false},
      {"acl_get_fd",
       [](platform::PosixCalls& t) {
         t.acl_get_fd = [](int) -> acl_t { return errno = EIO, nullptr; };
       },
       false},
      {"acl_set_fd",
       [](platform::PosixCalls& t) { t.acl_set_fd = [](int, acl_t) { return errno = EIO, -1; }; },
       false},
      {"attr_copy_fd",
       [](platform::PosixCalls& t) {
         t.attr_copy_fd = [](const char*, int, const char*, int,
                             int (*)(const char*, struct error_context*),
                             struct error_context*) { return errno = EIO, -1; };
       },
       false},
      {"fchmod",
       [](platform::PosixCalls& t) { t.fchmod = [](int, mode_t) { return errno = EIO, -1; }; },
       true},
      {"fdatasync",
       [](platform::PosixCalls& t) { t.fdatasync = [](int) { return errno = EIO, -1; }; }, true},
      {"renameat",
       [](platform::PosixCalls& t) {
         t.renameat = [](int, const char*, int, const char*) { return errno = EIO, -1; };
       },
       true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.call);
    Put("dst/t", "old");
    const std::string target = At("dst/t");
    if (root) {
      ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    }
    acl_t acl = acl_from_text("u::rwx,u:1234:rw-,g::r--,m::rw-,o::---");
    ASSERT_NE(acl, nullptr);
    const bool acls = acl_set_file(target.c_str(), ACL_TYPE_ACCESS, acl) == 0;
    acl_free(acl);
    ASSERT_EQ(chmod(target.c_str(), 04760), 0);  // after the owner: a change clears 04000
    const bool attributes = setxattr(target.c_str(), "user.note", "kept", 4, 0) == 0;
    const std::string aclBefore = AclText(target);
    platform::os = real;
    step.fail(platform::os);
    int code = Replace("dst/t", "new");
    platform::os = real;
    EXPECT_EQ(Entries("dst"), 1u) << "no new file is left";
    if (step.reported) {
      EXPECT_NE(code, 0);
      EXPECT_EQ(Get("dst/t"), "old");
      continue;
    }
    ASSERT_EQ(code, 0);
    EXPECT_EQ(Get("dst/t"), "new");
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    // A refused fchown leaves root's owner and group on the new file: no set-user-ID bit,
    // and the group class (the bits and the ACL's mask) no more than others had.
    const bool ownerKept = !root || std::string(step.call) != "fchown";
    EXPECT_EQ(info.st_mode & 07777, ownerKept ? 04760u : 0700u);
    if (root) {
      EXPECT_EQ(info.st_uid, ownerKept ? 65534u : 0u);
    }
    const bool aclCopied = std::string(step.call).rfind("acl_", 0) != 0;
    if (acls && ownerKept) {
      EXPECT_EQ(AclText(target) == aclBefore, aclCopied) << AclText(target);
    } else if (acls) {
      EXPECT_EQ(AclText(target), "u::rwx,u:1234:rw-,g::r--,m::---,o::---");
    }
    const bool attributeCopied = std::string(step.call) != "attr_copy_fd";
    if (attributes) {
      EXPECT_EQ(UserAttribute(target), attributeCopied ? "kept" : "");
    }
  }
}

// What a target's name holds is replaced, never written through; what would write outside
// the destination or over an open input's own entry is refused untouched.
// No target replaces an untouched original: a target in the source directory or below it is
// refused, however its path reaches there, unless the typed destination itself lies there.
TEST_F(PosixTest, TargetsAmongTheOriginalsAreRefusedUnlessTheDestinationLiesThere) {
  for (const char* dir : {"S", "S/sub", "S/sub/deep", "S/out"}) {
    ASSERT_EQ(mkdir(At(dir).c_str(), 0777), 0);
  }
  Put("S/sub/x", "original");
  Put("S/sub/deep/y", "original");
  ASSERT_EQ(symlink("S/sub", At("link").c_str()), 0);
  const std::size_t typedS = At("S").size();
  for (const char* source : {"S/sub", "link"}) {
    platform::ProtectSourceDirectory(platform::System(), At(source).c_str());
    for (const char* target : {"S/sub/x", "S/sub/deep/y", "S/sub/new"}) {
      platform::Handle handle = -1;
      EXPECT_NE(platform::CreateOutput(platform::System(), At(target).c_str(), typedS, handle), 0)
          << target << ", sources in " << source;
    }
    EXPECT_EQ(Replace("S/elsewhere", "fine"), 0) << "beside the source directory";
  }
  EXPECT_EQ(Get("S/sub/x"), "original");
  EXPECT_EQ(Get("S/sub/deep/y"), "original");
  EXPECT_FALSE(Exists("S/sub/new"));
  // Sources in S, destination S/out: the destination lies among the originals by choice.
  platform::ProtectSourceDirectory(platform::System(), At("S").c_str());
  platform::Handle handle = -1;
  ASSERT_EQ(
      platform::CreateOutput(platform::System(), At("S/out/x").c_str(), At("S/out").size(), handle),
      0);
  EXPECT_EQ(platform::CommitOutput(platform::System(), handle), 0);
  platform::ProtectSourceDirectory(platform::System(), At("none").c_str());
}

// The directory of the last target is kept open, but a path that now names another
// directory is walked again: a directory moved away must not take the next target with it.
TEST_F(PosixTest, TheKeptDirectoryServesOnlyWhileThePathStillNamesIt) {
  ASSERT_EQ(mkdir(At("dst").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(At("dst/sub").c_str(), 0777), 0);
  ASSERT_EQ(Replace("dst/sub/a", "1"), 0);
  ASSERT_EQ(rename(At("dst/sub").c_str(), At("moved").c_str()), 0);
  ASSERT_EQ(mkdir(At("dst/sub").c_str(), 0777), 0);
  ASSERT_EQ(Replace("dst/sub/b", "2"), 0);
  EXPECT_EQ(Get("dst/sub/b"), "2");
  EXPECT_FALSE(Exists("moved/b")) << "the target went outside the destination";
}

// A kept listing of a directory that another process changed while a target was written is
// not stamped as current after zandrel's own rename: the name made meanwhile is found.
TEST_F(PosixTest, ANameMadeWhileATargetIsWrittenIsFoundIgnoringCase) {
  ASSERT_EQ(mkdir(At("dst").c_str(), 0777), 0);
  platform::Handle handle = -1;
  ASSERT_EQ(
      platform::CreateOutput(platform::System(), At("dst/a.txt").c_str(), root.size(), handle),
      0);  // a new name: the listing of dst is read and kept
  Put("dst/B.TXT", "another's");
  // The clock may not have moved since the new file was made: move dst's time as it would.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, At("dst").c_str(), times, 0), 0);
  ASSERT_EQ(platform::CommitOutput(platform::System(), handle), 0);
  ASSERT_EQ(Replace("dst/b.txt", "replaced"), 0);
  EXPECT_EQ(Get("dst/B.TXT"), "replaced");
  EXPECT_FALSE(Exists("dst/b.txt")) << "B.TXT was not seen";
}

TEST_F(PosixTest, TargetsAreNeverWrittenThroughALink) {
  ASSERT_EQ(mkdir(At("dst").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(At("outside").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(At("dst/sub").c_str(), 0777), 0);
  Put("source", "keep me");
  Put("outside/file", "outside");
  ASSERT_EQ(link(At("source").c_str(), At("dst/hard").c_str()), 0);
  ASSERT_EQ(symlink(At("source").c_str(), At("dst/soft").c_str()), 0);
  ASSERT_EQ(symlink(At("outside/file").c_str(), At("dst/out").c_str()), 0);
  ASSERT_EQ(symlink(At("outside/none").c_str(), At("dst/dangling").c_str()), 0);
  ASSERT_EQ(symlink(At("outside").c_str(), At("dst/linkdir").c_str()), 0);
  ASSERT_EQ(symlink(At("dst").c_str(), At("typed").c_str()), 0);
  ASSERT_EQ(mkfifo(At("dst/fifo").c_str(), 0666), 0);
  Put("dst/real", "the data of a source opened through a link");
  ASSERT_EQ(symlink(At("dst/real").c_str(), At("through").c_str()), 0);
  platform::Handle input = -1;
  ASSERT_EQ(platform::OpenExisting(platform::System(), At("source").c_str(), input), 0);
  platform::Handle linked = -1;
  ASSERT_EQ(platform::OpenExisting(platform::System(), At("through").c_str(), linked), 0);
  struct {
    const char* path;
    bool allowed;
  } cases[] = {
      {"dst/real", false},   {"through", false},       {"dst/hard", true},
      {"dst/soft", true},    {"dst/out", true},        {"dst/dangling", true},
      {"typed/sub/f", true}, {"dst/linkdir/f", false}, {"dst/LINKDIR/f", false},
      {"dst/sub", false},    {"dst/fifo", false},      {"source", false},
      {"SOURCE", false},     {"dst/missing/f", false},
  };
  for (const auto& c : cases) {
    std::string path = At(c.path);
    std::size_t typed = path.find('/', root.size() + 1);  // the first component is typed
    if (std::string(c.path).find('/') == std::string::npos) typed = root.size();
    platform::Handle handle = -1;
    int code = platform::CreateOutput(platform::System(), path.c_str(), typed, handle);
    EXPECT_EQ(code == 0, c.allowed) << c.path << ": code " << code;
    if (code == 0) {
      EXPECT_EQ(platform::CommitOutput(platform::System(), handle), 0) << c.path;
    }
  }
  EXPECT_EQ(Get("source"), "keep me");
  EXPECT_EQ(Get("outside/file"), "outside");
  EXPECT_FALSE(Exists("outside/none"));
  EXPECT_FALSE(Exists("outside/f"));
  EXPECT_EQ(Get("dst/hard"), "") << "a file of its own now";
  struct stat info;
  ASSERT_EQ(lstat(At("dst/soft").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode)) << "the link itself is replaced";
  EXPECT_TRUE(Exists("dst/sub/f")) << "a typed directory may be a link";
  EXPECT_EQ(Get("dst/real"), "the data of a source opened through a link");
  EXPECT_EQ(platform::Close(platform::System(), input), 0);
  EXPECT_EQ(platform::Close(platform::System(), linked), 0);
}

// MakeDirectory makes what is missing, the typed directory included; below the typed part it
// uses an existing name found ignoring case (several such names: none) and follows no link.
TEST_F(PosixTest, MissingDirectoriesAreMadeAndNoLinkBelowTheTypedOneFollowed) {
  EXPECT_EQ(platform::MakeDirectory(platform::System(), At("out/a/b").c_str(), At("out").size()),
            0);
  EXPECT_TRUE(Exists("out/a/b"));
  EXPECT_EQ(platform::MakeDirectory(platform::System(), At("out/a/b").c_str(), At("out").size()),
            0);  // all there

  ASSERT_EQ(mkdir(At("out/Lib").c_str(), 0777), 0);
  EXPECT_EQ(
      platform::MakeDirectory(platform::System(), At("out/lib/sub").c_str(), At("out").size()), 0);
  EXPECT_TRUE(Exists("out/Lib/sub"));
  EXPECT_FALSE(Exists("out/lib"));
  ASSERT_EQ(mkdir(At("out/Dup").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(At("out/DUP").c_str(), 0777), 0);
  EXPECT_EQ(platform::MakeDirectory(platform::System(), At("out/dup").c_str(), At("out").size()),
            0);
  EXPECT_TRUE(Exists("out/dup"));

  Put("out/file", "x");  // a file in the way is no link
  EXPECT_EQ(platform::MakeDirectory(platform::System(), At("out/file/x").c_str(), At("out").size()),
            ENOTDIR);

  ASSERT_EQ(mkdir(At("elsewhere").c_str(), 0777), 0);
  ASSERT_EQ(symlink(At("elsewhere").c_str(), At("out/link").c_str()), 0);
  EXPECT_EQ(platform::MakeDirectory(platform::System(), At("out/link/x").c_str(), At("out").size()),
            ELOOP);
  EXPECT_FALSE(Exists("elsewhere/x"));
  EXPECT_EQ(
      platform::MakeDirectory(platform::System(), At("out/link/y").c_str(), At("out/link").size()),
      0);
  EXPECT_TRUE(Exists("elsewhere/y"));
}

TEST_F(PosixTest, ADirectoryIsListedWithTheKindOfEachEntry) {
  ASSERT_EQ(mkdir(At("d").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(At("d/sub").c_str(), 0777), 0);
  Put("d/f", "");
  ASSERT_EQ(symlink("f", At("d/l").c_str()), 0);
  std::vector<platform::Entry> entries;
  ASSERT_EQ(platform::ListDirectory(platform::System(), At("d").c_str(), entries), 0);
  std::map<std::string, platform::EntryKind> kinds;
  for (const auto& entry : entries) kinds[entry.name] = entry.kind;
  EXPECT_EQ(kinds,
            (std::map<std::string, platform::EntryKind>{{"f", platform::EntryKind::File},
                                                        {"l", platform::EntryKind::Other},
                                                        {"sub", platform::EntryKind::Directory}}));
  // A file or directory comes with the identity that Locate finds for it; a link with none,
  // since the listing does not follow it. An overlay gives its files the device of a layer
  // below it, not the directory's: there a file's listed identity is not its own, and only
  // costs the read its check by path.
  struct statfs system;
  ASSERT_EQ(statfs(At("d").c_str(), &system), 0);
  const bool overlay = system.f_type == 0x794c7630;  // OVERLAYFS_SUPER_MAGIC
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.identified, entry.kind != platform::EntryKind::Other);
    if (!entry.identified || (overlay && entry.kind == platform::EntryKind::File)) continue;
    platform::Located located;
    ASSERT_EQ(platform::Locate(platform::System(), At("d/" + entry.name).c_str(), located), 0);
    EXPECT_EQ(entry.id, (platform::FileId{located.volume, located.index}));
  }
  // Each listing replaces the last, as a walk that reuses one list needs.
  ASSERT_EQ(platform::ListDirectory(platform::System(), At("d/sub").c_str(), entries), 0);
  EXPECT_TRUE(entries.empty());
  EXPECT_NE(platform::ListDirectory(platform::System(), At("none").c_str(), entries), 0);
}

TEST_F(PosixTest, ReadsAndWritesAreWholeOrFail) {
  Put("f", "0123456789");
  platform::Handle handle = -1;
  ASSERT_EQ(platform::OpenExisting(platform::System(), At("f").c_str(), handle), 0);
  char buffer[16];
  std::size_t count = 0;
  EXPECT_EQ(platform::ReadAt(platform::System(), handle, 4, buffer, 16, count), 0);
  EXPECT_EQ(std::string(buffer, count), "456789") << "short only at the end of the file";
  std::uint64_t length = 0;
  EXPECT_EQ(platform::Seek(platform::System(), handle, 0, platform::SeekFrom::End, length), 0);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(platform::Close(platform::System(), handle), 0);
  EXPECT_NE(platform::Close(platform::System(), handle), 0) << "closed already";
  EXPECT_NE(platform::WriteAt(platform::System(), handle, 0, "x", 1), 0);

  ASSERT_EQ(mkfifo(At("fifo").c_str(), 0666), 0);
  ASSERT_EQ(platform::OpenExisting(platform::System(), At("fifo").c_str(), handle), 0);
  EXPECT_NE(platform::Seek(platform::System(), handle, 0, platform::SeekFrom::End, length), 0)
      << "a file whose position cannot move has no length";
  platform::Close(platform::System(), handle);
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
