// The patch run in-process over the in-memory platform: the dialogue, the failure report and
// the paths it builds. The golden cases in cases/ run the real binary over real files.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "patch/run.h"
#include "platform/memory.h"
#include "support/in_process.h"
#include "support/memory_platform.h"

namespace {

// The prompts stand back to back with no line end between them, since the typed answers are not
// part of the captured console output. A change to either prompt's text must be made here too, or
// RunProgram no longer finds where the dialogue ends.
const std::string Prompts =
    "Please enter the directory of the original TV sources:"
    "Please enter the destination directory:";

struct Outcome {
  int status;
  std::string output;  // what follows the two prompts
};

// Tests work in two ways: RunProgram carries out the whole program and looks at its status and
// output, while ReadAnswer drives only the answer reader of the Run held in dialogue. Both rest on
// the global in-memory platform, so files, input and the call log have to be set up after SetUp
// and before the run.
class PatchRunTest : public ::testing::Test {
 protected:
  // The platform is emptied before the new Run is made over its session. Tests with a table call
  // this again for each row, because gtest itself calls it just once per test and unread input or
  // logged calls would otherwise carry over.
  void SetUp() override {
    memory::Reset();
    dialogue = std::make_unique<::Run>(memory::TestSession());
  }

  // Whatever precedes the prompts, such as the banner, is cut off with them. If the prompts are
  // missing, the test is marked failed and the whole output is returned, so the position npos
  // never enters the arithmetic.
  static Outcome RunProgram(const std::string& input) {
    int status = RunInProcess(input);
    const std::string& out = memory::ConsoleOutput();
    std::size_t at = out.find(Prompts);
    EXPECT_NE(at, std::string::npos) << out;
    return {status, at == std::string::npos ? out : out.substr(at + Prompts.size())};
  }

  // Builds the uncut report: a message long enough to be shortened to 255 bytes has to be cut by
  // the test itself.
  static std::string Report(const std::string& message, int script, int source) {
    return "Error occured:" + message + "\r\nPatchline:" + std::to_string(script) +
           "   Sourceline:" + std::to_string(source) + "\r\nPatch program aborted\r\n";
  }

  // The leading :: is needed because this member hides the free function of the same name inside
  // the class.
  LineString ReadAnswer() { return ::ReadAnswer(*dialogue); }

  std::unique_ptr<::Run> dialogue;  // the run whose answers a test reads alone

  // Counts over the log since the last Reset; each comparison adds 0 or 1.
  static std::size_t ConsoleReads() {
    std::size_t n = 0;
    for (const memory::Call& call : memory::Calls()) n += call.name == "ConsoleRead";
    return n;
  }
};

TEST_F(PatchRunTest, AnswerForms) {
  const std::string x300(300, 'x');
  // The literal after \x1A is split because a hex escape swallows every hex digit that follows,
  // and C and D are such digits. The last row gives its lengths, 7 and 4, because a plain C string
  // would end at the embedded zero byte.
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
    SetUp();
    memory::SetConsoleInput(c.input);
    EXPECT_EQ(ReadAnswer().View(), c.first) << c.name;
    EXPECT_EQ(ReadAnswer().View(), c.second) << c.name;
  }
}

// At a terminal Enter sends a lone LF: the answer is complete without another keystroke.
TEST_F(PatchRunTest, AnswerEndsAtItsLineEndWithoutWaiting) {
  memory::SetConsoleInput("ab\nrest");
  ReadAnswer();
  // One read per byte: a, b and LF. After CR LF below it is four, since the LF belongs to the same
  // line end.
  EXPECT_EQ(ConsoleReads(), 3u);
  // Empties the call log so that the next count starts at zero; dialogue is kept.
  memory::Reset();
  memory::SetConsoleInput("ab\r\nrest");
  ReadAnswer();
  EXPECT_EQ(ConsoleReads(), 4u);
  memory::Reset();
  memory::SetConsoleInput("ab\rrest\n");
  EXPECT_EQ(ReadAnswer().View(), "ab");
  // The four reads are a, b, CR and r. The r is no LF, so it has to be held for the next answer,
  // or that answer would be "est".
  EXPECT_EQ(ConsoleReads(), 4u) << "after a lone CR the next byte is looked at";
  EXPECT_EQ(ReadAnswer().View(), "rest") << "and begins the next answer";
}

TEST_F(PatchRunTest, FailedConsoleReadGivesAnEmptyAnswer) {
  memory::SetConsoleInput("abc\ndef\n");
  // The first read succeeds and takes the a, the second fails. The answer is then empty rather
  // than "a", and the next one goes on at b, so the a is lost.
  memory::FailCall(1, 5);
  EXPECT_EQ(ReadAnswer().View(), "");
  EXPECT_EQ(ReadAnswer().View(), "bc") << "the failed read took no byte";
}

TEST_F(PatchRunTest, BannerAndSuccess) {
  // The script holds its end mark alone, so no source or target is opened and src and dst need not
  // exist.
  memory::AddFile("/work/zandrel.dat", "!!\r\n");
  Outcome run = RunProgram("src\ndst\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, "SUCCESS !\r\n");
  const std::string& out = memory::ConsoleOutput();
  // Searching backwards from position 0 can match only there, so this tests that the output starts
  // with the banner.
  EXPECT_EQ(out.rfind("Patch utility for Turbo Vision 2.0\r\n", 0), 0u);
  std::size_t third = out.find("\r\nMay not run with Turbo Pascal 7.01\r\n\r\n" + Prompts);
  EXPECT_NE(third, std::string::npos);
  // In the text before the third line, the first and the last line end are the same one: it closes
  // the banner, and the notice after it holds none.
  EXPECT_EQ(out.substr(0, third).find("\r\n"), out.substr(0, third).rfind("\r\n"))
      << "the notice is one line";
}

TEST_F(PatchRunTest, ScriptIsLookedForInTheCurrentDirectory) {
  // One slash at the end is removed and "/zandrel.dat" is added. The root therefore becomes an
  // empty directory name, which gives the same path as having no current directory.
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
    // Both counters are still 0, as the run ends before a script line is read.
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
  // The limit covers the whole first line, prefix included: "Error occured:" takes 14 bytes and
  // "Could not open " 15, which leaves 226 of the 255 d's. The counters that follow are not cut,
  // so they are added by hand.
  EXPECT_EQ(run.output, Report("Could not open " + fits + "/name !", 1, 0).substr(0, 255) +
                            "\r\nPatchline:1   Sourceline:0\r\nPatch program aborted\r\n");
  // The output cannot show whether the open was tried, because the file does not exist and the
  // message is cut before its name. The call log can.
  bool opened = false;
  for (const memory::Call& call : memory::Calls()) opened |= call.path == fits + "/name";
  EXPECT_TRUE(opened) << "a path of exactly 255 bytes is opened";

  SetUp();
  memory::AddFile("/work/zandrel.dat", "!name\r\n#x\r\n!!\r\n");
  // 251 bytes and "/nam" make exactly 255, so an open of the shortened path would succeed here and
  // show up.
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
  // The script is the first file a run needs, so no open at all may be logged, whatever its path.
  for (const memory::Call& call : memory::Calls()) EXPECT_NE(call.name, "OpenExisting");
}

TEST_F(PatchRunTest, CountersRunOverAllFilesAndWrap) {
  memory::AddDirectory("/s");
  memory::AddDirectory("/t");
  memory::AddFile("/s/one", "a\r\nb\r\nc\r\n");
  std::string many;
  // 65537 is one more than a 16-bit counter can tell apart, so the count passes zero within this
  // one file.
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
  // The destination is the script's own directory, so the section's target is the script that is
  // still being read. The source count of 0 in the report shows that the refusal comes before a
  // source line is read.
  Outcome run = RunProgram("/s\n/work\n");
  EXPECT_EQ(run.output, Report("Could not open /work/zandrel.dat !", 1, 0));
  EXPECT_EQ(*memory::FileBytes("/work/zandrel.dat"), script);
}

// Two runs alive at once, one over the test session and one over a session in memory of its
// own, each stepped in turn: a status, a counter, a report or a file of one never reaches the
// other.
TEST(RunsInOneProcess, InterleavedRunsDoNotSeeEachOther) {
  // These tests have no fixture, so the global session must be emptied here.
  memory::Reset();
  memory::AddDirectory("/a");
  memory::AddFile("/a/zandrel.dat", "!one\r\n#x\r\n!!\r\n");
  platform::Capture capture;
  capture.inputs["/b/zandrel.dat"] = "!two\r\n#p\r\n!!\r\n";
  platform::MemorySession own(capture);
  ::Run a(memory::TestSession());
  ::Run b(own);

  OpenForInput(a.ScriptFile, "/a/zandrel.dat");
  OpenForInput(b.ScriptFile, "/b/zandrel.dat");
  ASSERT_EQ(TakeIoStatus(a.Io), 0);
  ASSERT_EQ(TakeIoStatus(b.Io), 0);
  // With a shared counter these three reads would leave 3 in both runs, not 1 and 2.
  EXPECT_EQ(ReadScriptLine(a).View(), "!one");
  EXPECT_EQ(ReadScriptLine(b).View(), "!two");
  EXPECT_EQ(ReadScriptLine(b).View(), "#p");
  EXPECT_EQ(a.ScriptLineNo, 1);
  EXPECT_EQ(b.ScriptLineNo, 2);

  CloseLineFile(a.SourceFile);  // not open: leaves 6 in a's status, untaken
  // This goes past ReadScriptLine, so b's counter stays at 2, the number its report gives below.
  ReadLine(b.ScriptFile);       // sets b's status, and b's only
  EXPECT_EQ(TakeIoStatus(b.Io), 0);
  EXPECT_EQ(TakeIoStatus(a.Io), 6);

  // AbortPatch ends the body given to CarryOutRun, which turns that into status 1; a body that
  // simply returns gives 0, as for a at the end.
  EXPECT_EQ(CarryOutRun(b, [&] { AbortPatch(b, "stop"); }), 1);
  EXPECT_EQ(capture.console,
            "Error occured:stop\r\nPatchline:2   Sourceline:0\r\n"
            "Patch program aborted\r\n");
  EXPECT_EQ(memory::ConsoleOutput(), "") << "the report went to b's console only";
  EXPECT_EQ(b.ScriptFile.handle, -1) << "b's end abandons b's files";
  ASSERT_NE(a.ScriptFile.handle, -1) << "and none of a's";
  EXPECT_EQ(ReadScriptLine(a).View(), "#x");
  EXPECT_EQ(a.ScriptLineNo, 2);
  EXPECT_EQ(CarryOutRun(a, [] {}), 0);
}

// A run that fails and one after it, each over a session of its own: each result and each
// session holds that run's outcome alone.
TEST(RunsInOneProcess, RunAfterAFailedRunStartsClean) {
  platform::Capture first;
  first.inputs["/a/zandrel.dat"] = "!f\r\n#never\r\n!!\r\n";
  first.inputs["/a/src/f"] = "1\r\n2\r\n3\r\n";
  platform::Capture second;
  // Traced: 1 is copied, 2 is dropped with "two" inserted in its place, and 3 is found and written
  // again by ">3". Copied, dropped and kept add up to the 3 source lines read; the inserted line
  // counts in none of them.
  second.inputs["/b/zandrel.dat"] = "!g\r\n#2\r\n>two\r\n#3\r\n>3\r\n!!\r\n";
  second.inputs["/b/src/g"] = "1\r\n2\r\n3\r\n";
  platform::MemorySession firstSession(first);
  platform::MemorySession secondSession(second);

  RunResult failed = RunScript(firstSession, {"/a", "/a/zandrel.dat", "/a/src", "/a/dst", 2});
  // A copy, not a reference, so that the comparison after the second run can notice a later write.
  const std::string report = first.console;
  RunResult done = RunScript(secondSession, {"/b", "/b/zandrel.dat", "/b/src", "/b/dst"});

  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.failure.View(), "Unexpected end of source:/a/src/f !");
  EXPECT_EQ(failed.scriptLineNo, 2);
  EXPECT_EQ(failed.sourceLineNo, 3);
  ASSERT_EQ(failed.sections.size(), 1u);
  EXPECT_EQ(failed.sections[0].copied, 3u);
  EXPECT_FALSE(failed.sections[0].finished);
  EXPECT_EQ(report,
            "Error occured:Unexpected end of source:/a/src/f !\r\n"
            "Patchline:2   Sourceline:3\r\nPatch program aborted\r\n");

  EXPECT_EQ(done.status, 0);
  EXPECT_TRUE(done.failure.Empty());
  EXPECT_EQ(done.scriptLineNo, 6);
  EXPECT_EQ(done.sourceLineNo, 3);
  ASSERT_EQ(done.sections.size(), 1u);
  EXPECT_EQ(done.sections[0].name.View(), "g");
  EXPECT_EQ(done.sections[0].copied, 1u);
  // ">3" writes its block's anchor again: kept, not dropped and inserted.
  EXPECT_EQ(done.sections[0].dropped, 1u);
  EXPECT_EQ(done.sections[0].kept, 1u);
  EXPECT_EQ(done.sections[0].inserted, 1u);
  EXPECT_TRUE(done.sections[0].finished);
  EXPECT_EQ(second.console, "SUCCESS !\r\n");
  ASSERT_EQ(second.outputs.size(), 1u);
  EXPECT_EQ(second.outputs[0].path, "/b/dst/g");
  EXPECT_TRUE(second.outputs[0].committed);
  EXPECT_EQ(second.outputs[0].bytes, "1\r\ntwo\r\n3\r\n");

  EXPECT_EQ(first.console, report) << "the second run wrote nothing into the first's session";
  ASSERT_EQ(first.outputs.size(), 1u);
  // The capture shows the bytes written before the failure, but the target was never committed.
  EXPECT_FALSE(first.outputs[0].committed);
  EXPECT_EQ(first.outputs[0].bytes, "1\r\n2\r\n3\r\n") << "block size 2 as asked";
}

// The directories of the in-memory system: made on the way down, refused where a file stands
// in the way, entered by a relative or an absolute name; capture mode makes none.
TEST(MemoryDirectories, MadeAndEnteredInItsOwnFileSystemOnly) {
  platform::MemorySession session;
  session.AddFile("/work/file", "x");
  // The 5 is the length of "/work", the part of the path that counts as typed; the 8 further down
  // is that of "/nowhere".
  EXPECT_EQ(platform::MakeDirectory(session, "/work/a/b", 5), 0);
  std::vector<platform::Entry> entries;
  ASSERT_EQ(platform::ListDirectory(session, "/work/a", entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "b");
  EXPECT_EQ(entries[0].kind, platform::EntryKind::Directory);
  EXPECT_EQ(platform::MakeDirectory(session, "/work/file/x", 5), ENOTDIR);

  char current[64];
  // The relative name is resolved from /work, where the session starts.
  EXPECT_EQ(platform::ChangeDirectory(session, "a"), 0);
  ASSERT_TRUE(platform::CurrentDirectory(session, current, sizeof current));
  EXPECT_STREQ(current, "/work/a");
  EXPECT_EQ(platform::ChangeDirectory(session, "/missing"), ENOENT);
  EXPECT_EQ(platform::ChangeDirectory(session, "/work/file"), ENOTDIR);
  EXPECT_EQ(platform::ChangeDirectory(session, "/work/a/b"), 0);
  ASSERT_TRUE(platform::CurrentDirectory(session, current, sizeof current));
  EXPECT_STREQ(current, "/work/a/b");

  platform::Capture capture;
  platform::MemorySession captured(capture);
  EXPECT_EQ(platform::MakeDirectory(captured, "/nowhere/x", 8), EROFS);
}

}  // namespace
