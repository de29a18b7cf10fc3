// The patch run in-process over the in-memory platform: the dialogue, the failure report and
// the paths it builds. The golden cases in cases/ run the real binary over real files.
#include <gtest/gtest.h>

#include <string>

#include "patch/run.h"
#include "support/in_process.h"
#include "support/memory_platform.h"

namespace {

const std::string Prompts =
    "Please enter the directory of the original TV sources:"
    "Please enter the destination directory:";

struct Outcome {
  int status;
  std::string output;  // what follows the two prompts
};

class PatchRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    memory::Reset();
    ::Run = RunState{};
    ::Run.Session = &memory::TestSession();
    TakeIoStatus();
  }

  static Outcome RunProgram(const std::string& input) {
    int status = RunInProcess(input);
    const std::string& out = memory::ConsoleOutput();
    std::size_t at = out.find(Prompts);
    EXPECT_NE(at, std::string::npos) << out;
    return {status, at == std::string::npos ? out : out.substr(at + Prompts.size())};
  }

  static std::string Report(const std::string& message, int script, int source) {
    return "Error occured:" + message + "\r\nPatchline:" + std::to_string(script) +
           "   Sourceline:" + std::to_string(source) + "\r\nPatch program aborted\r\n";
  }

  static std::size_t ConsoleReads() {
    std::size_t n = 0;
    for (const memory::Call& call : memory::Calls()) n += call.name == "ConsoleRead";
    return n;
  }
};

TEST_F(PatchRunTest, AnswerForms) {
  const std::string x300(300, 'x');
  struct {
    const char* name;
    std::string input;
    std::string first, second;
  } cases[] = {
      {"CR LF", "A\r\nB\r\n", "A", "B"},
      {"LF", "A\nB\n", "A", "B"},
      {"lone CR", "A\rB\r", "A", "B"},
      {"LF CR is an empty second answer", "A\n\rB\r\n", "A", ""},
      {"empty input", "", "", ""},
      {"end of input without a line end", "A", "A", ""},
      {"blanks and tabs stay", " a\t \r\n\tb \r\n", " a\t ", "\tb "},
      {"26 cuts the answer and drops the line",
       "AB\x1A"
       "CD\r\nE\r\n",
       "AB", "E"},
      {"26 first",
       "\x1A"
       "zz\nE\n",
       "", "E"},
      {"a long answer keeps 255 bytes", x300 + "\r\nB\r\n", x300.substr(0, 255), "B"},
      {"other control bytes stay", std::string("a\0b\x7f\n\x01\n", 7), std::string("a\0b\x7f", 4),
       "\x01"},
  };
  for (const auto& c : cases) {
    memory::Reset();
    ::Run = RunState{};
    ::Run.Session = &memory::TestSession();
    memory::SetConsoleInput(c.input);
    EXPECT_EQ(ReadAnswer().View(), c.first) << c.name;
    EXPECT_EQ(ReadAnswer().View(), c.second) << c.name;
  }
}

// At a terminal Enter sends a lone LF: the answer is complete without another keystroke.
TEST_F(PatchRunTest, AnswerEndsAtItsLineEndWithoutWaiting) {
  memory::SetConsoleInput("ab\nrest");
  ReadAnswer();
  EXPECT_EQ(ConsoleReads(), 3u);
  memory::Reset();
  memory::SetConsoleInput("ab\r\nrest");
  ReadAnswer();
  EXPECT_EQ(ConsoleReads(), 4u);
  memory::Reset();
  memory::SetConsoleInput("ab\rrest\n");
  EXPECT_EQ(ReadAnswer().View(), "ab");
  EXPECT_EQ(ConsoleReads(), 4u) << "after a lone CR the next byte is looked at";
  EXPECT_EQ(ReadAnswer().View(), "rest") << "and begins the next answer";
}

TEST_F(PatchRunTest, FailedConsoleReadGivesAnEmptyAnswer) {
  memory::SetConsoleInput("abc\ndef\n");
  memory::FailCall(1, 5);
  EXPECT_EQ(ReadAnswer().View(), "");
  EXPECT_EQ(ReadAnswer().View(), "bc") << "the failed read took no byte";
}

TEST_F(PatchRunTest, BannerAndSuccess) {
  memory::AddFile("/work/zandrel.dat", "!!\r\n");
  Outcome run = RunProgram("src\ndst\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "SUCCESS !\r\n");
  const std::string& out = memory::ConsoleOutput();
  EXPECT_EQ(out.rfind("Patch utility for Turbo Vision 2.0\r\n", 0), 0u);
  std::size_t third = out.find("\r\nMay not run with Turbo Pascal 7.01\r\n\r\n" + Prompts);
  EXPECT_NE(third, std::string::npos);
  EXPECT_EQ(out.substr(0, third).find("\r\n"), out.substr(0, third).rfind("\r\n"))
      << "the notice is one line";
}

TEST_F(PatchRunTest, ScriptIsLookedForInTheCurrentDirectory) {
  struct {
    const char* name;
    std::string directory;
    bool available;
    std::string message;
  } cases[] = {
      {"a directory", "/work", true, "Could not open /work/zandrel.dat !"},
      {"a trailing slash is removed once", "/work/", true, "Could not open /work/zandrel.dat !"},
      {"the root", "/", true, "Could not open /zandrel.dat !"},
      {"no current directory", "/work", false, "Could not open /zandrel.dat !"},
  };
  for (const auto& c : cases) {
    SetUp();
    memory::SetCurrentDirectory(c.directory, c.available);
    EXPECT_EQ(RunProgram("a\nb\n").output, Report(c.message, 0, 0)) << c.name;
  }
  SetUp();
  memory::SetCurrentDirectory("/");
  memory::AddFile("/zandrel.dat", "!!\r\n");
  EXPECT_EQ(RunProgram("a\nb\n").status, 0) << "found at the root";
}

// A path that does not fit in 255 bytes is never opened cut short; its message is cut.
TEST_F(PatchRunTest, OverlongPathsAreNotOpened) {
  memory::AddFile("/work/zandrel.dat", "!name\r\n#x\r\n!!\r\n");
  const std::string fits(255 - 5, 'd');     // dir + "/name" is 255 bytes
  const std::string tooLong(255 - 4, 'd');  // 256 bytes
  Outcome run = RunProgram(fits + "\nt\n");
  EXPECT_EQ(run.output, Report("Could not open " + fits + "/name !", 1, 0).substr(0, 255) +
                            "\r\nPatchline:1   Sourceline:0\r\nPatch program aborted\r\n");
  bool opened = false;
  for (const memory::Call& call : memory::Calls()) opened |= call.path == fits + "/name";
  EXPECT_TRUE(opened) << "a path of exactly 255 bytes is opened";

  SetUp();
  memory::AddFile("/work/zandrel.dat", "!name\r\n#x\r\n!!\r\n");
  memory::AddFile(tooLong + "/nam", "x\r\n");  // what a cut path would name
  run = RunProgram(tooLong + "\nt\n");
  std::string first = run.output.substr(0, run.output.find("\r\n"));
  EXPECT_EQ(first.size(), 255u);
  EXPECT_EQ(first, ("Error occured:Could not open " + tooLong).substr(0, 255));
  for (const memory::Call& call : memory::Calls()) {
    EXPECT_NE(call.path, tooLong + "/nam") << call.name << " of a cut path";
  }

  SetUp();
  memory::SetCurrentDirectory(std::string(1, '/') +
                              std::string(244, 'w'));  // + "/zandrel.dat" is 257
  run = RunProgram("a\nb\n");
  EXPECT_EQ(run.output.substr(0, 29), "Error occured:Could not open ");
  for (const memory::Call& call : memory::Calls()) EXPECT_NE(call.name, "OpenExisting");
}

TEST_F(PatchRunTest, CountersRunOverAllFilesAndWrap) {
  memory::AddDirectory("/s");
  memory::AddDirectory("/t");
  memory::AddFile("/s/one", "a\r\nb\r\nc\r\n");
  std::string many;
  for (int i = 0; i < 65537; ++i) many += "x\r\n";
  memory::AddFile("/s/two", many);
  memory::AddFile("/work/zandrel.dat", "!one\r\n#b\r\n!two\r\n#never\r\n!!\r\n");
  Outcome run = RunProgram("/s\n/t\n");
  EXPECT_EQ(run.status, 1);
  // 2 lines of one, then 65537 of two: 65539 wraps to 3.
  EXPECT_EQ(run.output, Report("Unexpected end of source:/s/two !", 4, 3));
  EXPECT_EQ(*memory::FileBytes("/t/one"), "a\r\n");
}

TEST_F(PatchRunTest, TargetNeverReplacesTheOpenScript) {
  memory::AddDirectory("/s");
  memory::AddFile("/s/zandrel.dat", "unused\r\n");
  const std::string script = "!zandrel.dat\r\n#x\r\n!!\r\n";
  memory::AddFile("/work/zandrel.dat", script);
  Outcome run = RunProgram("/s\n/work\n");
  EXPECT_EQ(run.output, Report("Could not open /work/zandrel.dat !", 1, 0));
  EXPECT_EQ(*memory::FileBytes("/work/zandrel.dat"), script);
}

}  // namespace
