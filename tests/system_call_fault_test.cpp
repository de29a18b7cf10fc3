// A fault at every system call of a run on the real system: a patch run of three sections over
// a temporary directory is made once with every system call counted through the platform's
// table of calls, then once for every call K with call K failing. Each run must leave every
// target complete or as it was, no new file beside a target, and the sources and the script
// as they were; a failed step of a target's commit (owner, permissions, flush, attributes,
// move) must end the run with the failure report.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "linefile/line_file.h"
#include "patch/run.h"
#include "platform/platform.h"
#include "support/counted_calls.h"

namespace {

namespace fs = std::filesystem;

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
  fs::path root;

  void SetUp() override {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root = fs::temp_directory_path() / ("zandrel-syscalls-" + std::to_string(stamp));
    for (const char* dir : {"work", "src/sub", "dst/sub", "scratch"}) {
      fs::create_directories(root / dir);
    }
    Put("work/zandrel.dat", Script);
    for (const auto& [name, bytes] : Sources) Put("src/" + name, bytes);
  }
  void TearDown() override { fs::remove_all(root); }

  std::string At(const std::string& name) const { return (root / name).make_preferred().string(); }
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
    EXPECT_TRUE(counted::GiveToAnotherUser(At("dst/FILE1.TXT")));
  }

  // The run of the script, with call number fail (from 1) failing.
  counted::Record RunWithFault(std::size_t fail) {
    ResetDestination();
    auto run = [this] {
      return RunScript(platform::System(),
                       {LineString(At("work")), LineString(At("work/zandrel.dat")),
                        LineString(At("src")), LineString(At("dst"))})
          .status;
    };
    return counted::RunCounted(fail, run, At("scratch"));
  }

  // The files of the destination that are no target: new files left behind.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(At("dst"))) {
      std::string name = fs::relative(entry.path(), At("dst")).generic_string();
      if (entry.is_regular_file() && Complete.count(name) == 0) left.push_back(name);
    }
    return left;
  }
};

TEST_F(SystemCallFaultTest, EveryCallOfARunFailsInTurn) {
  counted::Record clean = RunWithFault(0);
  ASSERT_EQ(clean.status, 0) << clean.console;
  ASSERT_EQ(clean.console, "SUCCESS !\r\n");
  for (const auto& [name, bytes] : Complete) ASSERT_EQ(Get("dst/" + name), bytes) << name;
  const std::vector<std::string> calls = clean.calls;
  std::set<std::string> names(calls.begin(), calls.end());
  const counted::CommitChain chain = counted::TargetCommit();
  for (const std::string& step : chain.made) {
    EXPECT_EQ(names.count(step), 1u) << step << " never made";
  }

  std::set<std::string> reported(chain.reported.begin(), chain.reported.end());
  std::set<std::string> handedOn(chain.handedOn.begin(), chain.handedOn.end());
  std::set<std::string> failedSteps;
  for (std::size_t k = 1; k <= calls.size(); ++k) {
    SCOPED_TRACE("call " + std::to_string(k) + " (" + calls[k - 1] + ") fails");
    counted::Record run = RunWithFault(k);
    ASSERT_TRUE(run.status == 0 || run.status == 1) << run.status;
    // A failed write to the console is ignored: its piece of the text is missing, the run
    // goes on.
    if (run.status == 0) {
      EXPECT_TRUE(run.console == "SUCCESS !\r\n" || run.console == "SUCCESS !" ||
                  run.console == "\r\n")
          << run.console;
    }
    if (run.status == 1) {
      EXPECT_EQ(run.console.rfind("Error occured:", 0), 0u) << run.console;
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
    if (reported.count(calls[k - 1]) != 0) {
      EXPECT_EQ(run.status, 1) << "a failed commit is reported";
      failedSteps.insert(calls[k - 1]);
    }
    if (handedOn.count(calls[k - 1]) != 0) {
      EXPECT_EQ(run.status, 0) << "what cannot be handed on is left out";
      for (const auto& [name, bytes] : Complete) EXPECT_EQ(Get("dst/" + name), bytes) << name;
    }
  }
  EXPECT_EQ(failedSteps, reported);
}

}  // namespace
