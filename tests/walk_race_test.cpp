// The tree walk against a directory swapped for a link while it is walked: the system calls
// go through the table, so that the swap falls between a directory's admission and its listing.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/posix_calls.h"
#include "script/tree_walk.h"

namespace {

namespace fs = std::filesystem;

fs::path swapRoot;  // the tree whose directory sub is swapped at its listing
decltype(platform::os.open) realOpen = nullptr;

// Opens path, first putting a link to a directory outside the tree in the place of old/sub
// the moment that the walk opens it to list it.
int OpenSwappingSub(const char* path, int flags, mode_t mode) {
  if ((flags & O_DIRECTORY) != 0 && fs::path(path) == swapRoot / "old/sub" &&
      !fs::is_symlink(swapRoot / "old/sub")) {
    fs::rename(swapRoot / "old/sub", swapRoot / "old/sub.real");
    fs::create_directory_symlink("../outside", swapRoot / "old/sub");
  }
  return realOpen(path, flags, mode);
}

// A directory admitted in the tree and then swapped for a link out of it, before its
// listing, gives the walk another directory's entries: none of them may keep an identity
// that would let its file be read unchecked, and nothing below it is walked from outside.
TEST(TreeWalkRace, DirectorySwappedForALinkOutBeforeItsListing) {
  char pattern[] = "/tmp/zandrel-walk-race-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  swapRoot = pattern;
  fs::create_directories(swapRoot / "old/sub");
  fs::create_directories(swapRoot / "outside/deeper");
  std::ofstream(swapRoot / "old/sub/x.txt") << "in\r\n";
  std::ofstream(swapRoot / "outside/x.txt") << "SECRET\r\n";
  std::ofstream(swapRoot / "outside/deeper/y.txt") << "SECRET\r\n";

  realOpen = platform::os.open;
  platform::os.open = OpenSwappingSub;
  Tree tree;
  std::vector<std::string> problems;
  std::string failedPath;
  const std::string old = (swapRoot / "old").string();
  int code = WalkTree(old, {}, 4096, tree, problems, failedPath);
  platform::os.open = realOpen;

  ASSERT_EQ(code, 0) << failedPath;
  ASSERT_TRUE(fs::is_symlink(swapRoot / "old/sub"));  // the swap took place
  std::vector<std::string> names;
  for (std::size_t i = 0; i < tree.Count(); ++i) {
    names.emplace_back(tree.Name(i));
    if (tree.Name(i) == "sub/x.txt") {
      EXPECT_FALSE(tree.Identity(i)) << "sub/x.txt";
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"sub", "sub/deeper", "sub/x.txt"}));
  EXPECT_EQ(problems,
            std::vector<std::string>{old + "/sub/deeper:0: a symbolic link out of the tree"});
  fs::remove_all(swapRoot);
}

}  // namespace
