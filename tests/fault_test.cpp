// A fault at every platform call: each scenario runs once fault-free, then once for every call
// index K with call K failing, and once more with call K coming up short where it is a read or
// a write. Every run must end as the fault at K demands: the failure report that names the
// failed operation (or, for a fault that is ignored, the run as it would have gone), exit
// status 1 after a report, the sources and the script untouched, every target either complete
// or as it was before the run, and no new file anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linefile/line_file.h"
#include "patch/run.h"
#include "support/in_process.h"
#include "support/memory_platform.h"

namespace {

const std::string ScriptPath = "/work/zandrel.dat";
const std::string Answers = "/src\n/dst\n";

struct Scenario {
  const char* name;
  std::uint32_t blockSize;
  std::string script;
  std::vector<std::pair<std::string, std::string>> sources;   // name under /src, bytes
  std::vector<std::string> targets;                           // names under /dst, section order
  std::vector<std::pair<std::string, std::string>> existing;  // files already in /dst
};

std::string Lines(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + end;
  return bytes;
}

// Two sections, one in a subdirectory: a replaced line, a range, inserts around a kept line;
// both targets exist already, in older versions.
Scenario TwoSections(const char* name, std::uint32_t blockSize) {
  return {name,
          blockSize,
          Lines({"!FILE1.TXT", "#line two", ">line 2a", ">line 2b", "#line four", "#line six",
                 ">lines 4 to 6 replaced", "#line eight  ", ">line eight", ">after eight",
                 "!sub\\FILE2.TXT", "#beta", ">alpha 2", ">beta", "!!", "not read"}),
          {{"FILE1.TXT", Lines({"line one", "line two", "line three  ", "line four", "line five",
                                "line six", "line seven", "line eight", "line nine"})},
           {"sub/FILE2.TXT", Lines({"alpha", "beta", "gamma"}, "\n")}},
          {"FILE1.TXT", "sub/FILE2.TXT"},
          {{"FILE1.TXT", "an older first target\r\n"}, {"sub/FILE2.TXT", "older\r\n"}}};
}

// A source of four blocks patched into a target of three, by a script of more than one block;
// then a second section whose target already exists and is replaced.
Scenario LargeFiles() {
  std::vector<std::string> source;
  for (int i = 0; i < 2400; ++i) {
    source.push_back("source line " + std::to_string(i) + std::string(i % 70, '.'));
  }
  std::vector<std::string> script = {
      "!BIG.TXT",         "#source line 100" + std::string(30, '.'), ">replaced 100",
      "#source line 700", "#source line 900" + std::string(60, '.'), ">range gone"};
  for (int i = 0; i < 400; ++i)
    script.push_back(">insert " + std::to_string(i) + std::string(80, '-'));
  script.push_back("#source line 2300" + std::string(2300 % 70, '.'));
  script.push_back("!SMALL.TXT");
  script.push_back("#two");
  script.push_back(">2");
  script.push_back("!!");
  return {"large files",
          BufferSize,
          Lines(script),
          {{"BIG.TXT", Lines(source)}, {"SMALL.TXT", Lines({"one", "two", "three"})}},
          {"BIG.TXT", "SMALL.TXT"},
          {{"SMALL.TXT", "an older target\r\n"}}};
}

std::vector<Scenario> Scenarios() {
  return {TwoSections("two sections", BufferSize), LargeFiles(),
          TwoSections("two sections, blocks of 8 bytes", 8)};
}

void PrintTo(const Scenario& s, std::ostream* os) {
  *os << s.name;
}

enum class Fault { None, Fail, Short };

struct Outcome {
  int status = -1;
  std::string output;
  std::map<std::string, std::string> files;
  std::vector<memory::Call> calls;
};

Outcome RunScenario(const Scenario& s, Fault fault = Fault::None, std::size_t k = 0,
                    const std::string& answers = Answers) {
  memory::Reset();
  for (const char* dir : {"/src", "/src/sub", "/dst", "/dst/sub"}) memory::AddDirectory(dir);
  memory::AddFile(ScriptPath, s.script);
  for (const auto& [name, bytes] : s.sources) memory::AddFile("/src/" + name, bytes);
  for (const auto& [name, bytes] : s.existing) memory::AddFile("/dst/" + name, bytes);
  if (fault == Fault::Fail) memory::FailCall(k, EIO);
  if (fault == Fault::Short) memory::ShortenCall(k);
  Outcome outcome;
  outcome.status = RunInProcess(answers, s.blockSize);
  outcome.output = memory::ConsoleOutput();
  for (const std::string& path : memory::FilePaths())
    outcome.files[path] = *memory::FileBytes(path);
  outcome.calls = memory::Calls();
  return outcome;
}

// The platform writes that the block rule gives for a target of these bytes: each line is
// stored as its text and then CR LF; a piece that would fill the current block to its end or
// beyond goes to the disk at once, behind the block's stored bytes; what is left in the buffer
// goes at closing.
struct Write {
  std::uint64_t offset;
  std::size_t size;
  bool atClose;
};

std::vector<Write> BlockRuleWrites(const std::string& target, std::uint32_t block) {
  std::vector<Write> writes;
  std::uint64_t stored = 0;
  bool modified = false;
  auto store = [&](std::size_t n) {
    std::uint64_t position = stored % block;
    if (position + n < block) {
      modified = true;
    } else {
      if (position > 0) writes.push_back({stored - position, position, false});
      writes.push_back({stored, n, false});
      modified = false;
    }
    stored += n;
  };
  for (std::size_t at = 0; at < target.size();) {
    std::size_t end = target.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a target line without CR LF";
      break;
    }
    if (end > at) store(end - at);
    store(2);
    at = end + 2;
  }
  if (modified) writes.push_back({stored - stored % block, stored % block, true});
  return writes;
}

bool SameCall(const memory::Call& a, const memory::Call& b) {
  return a.name == b.name && a.path == b.path && a.offset == b.offset && a.size == b.size;
}

std::string FirstReportLine(const std::string& message) {
  return "Error occured:" + message + "\r\n";
}

// Exactly the three lines of a failure report.
bool IsOneReport(const std::string& text) {
  auto digits = [](const std::string& t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
  };
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) return false;
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  if (lines.size() != 3 || !lines[0].starts_with("Error occured:")) return false;
  const std::string script = "Patchline:";
  const std::string source = "   Sourceline:";
  std::size_t middle = lines[1].find(source);
  return lines[1].starts_with(script) && middle != std::string::npos &&
         digits(lines[1].substr(script.size(), middle - script.size())) &&
         digits(lines[1].substr(middle + source.size())) && lines[2] == "Patch program aborted";
}

// The failure-report message that a fault at this call must give; nothing where the fault is
// ignored and the run goes on.
std::optional<std::string> ExpectedMessage(const memory::Call& call, bool writtenAtClose) {
  const std::string& name = call.name;
  if (name == "ConsoleWrite") return std::nullopt;
  if (name == "CurrentDirectory") return "Could not open /zandrel.dat !";
  if (name == "OpenExisting" || name == "CreateOutput" || name == "Seek" ||
      (name == "ReadAt" && call.offset == 0)) {
    return "Could not open " + call.path + " !";
  }
  if (name == "ReadAt") {
    return "Read error from " + (call.path == ScriptPath ? "/work/zandrel" : call.path) + " !";
  }
  if (name == "WriteAt") {
    return (writtenAtClose ? "Could not write " : "Write error to ") + call.path + " !";
  }
  if (name == "CommitOutput") return "Could not write " + call.path + " !";
  if (name == "Close") {
    if (call.path == ScriptPath) return std::nullopt;  // its status is not taken
    return "Could not close " + call.path + " !";
  }
  ADD_FAILURE() << "no expectation for a fault at " << name;
  return std::nullopt;
}

// The two answers when console read number failing fails: that answer is empty, and the byte
// it did not get begins what follows.
std::string AnswersWithFailedRead(std::size_t failing) {
  std::string answers;
  std::size_t at = 0;
  std::size_t reads = 0;
  for (int answer = 0; answer < 2; ++answer) {
    std::string text;
    while (true) {
      if (reads++ == failing) {
        text.clear();
        break;
      }
      if (at >= Answers.size()) break;
      char c = Answers[at++];
      if (c == '\n') break;
      text += c;
    }
    answers += text + "\n";
  }
  return answers;
}

class FaultTest : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    const Scenario& s = GetParam();
    clean = RunScenario(s);
    ASSERT_EQ(clean.status, 0) << clean.output;
    ASSERT_TRUE(clean.output.ends_with("SUCCESS !\r\n")) << clean.output;
    for (const std::string& name : s.targets) {
      const std::string path = "/dst/" + name;
      ASSERT_TRUE(clean.files.count(path)) << path;
      // The block rule, call by call, in the fault-free run.
      std::vector<Write> expected = BlockRuleWrites(clean.files[path], s.blockSize);
      std::vector<std::size_t> recorded;
      for (std::size_t i = 0; i < clean.calls.size(); ++i) {
        if (clean.calls[i].name == "WriteAt" && clean.calls[i].path == path) recorded.push_back(i);
      }
      ASSERT_EQ(recorded.size(), expected.size()) << path;
      for (std::size_t j = 0; j < recorded.size(); ++j) {
        const memory::Call& call = clean.calls[recorded[j]];
        EXPECT_EQ(call.offset, expected[j].offset) << path << " write " << j;
        EXPECT_EQ(call.size, expected[j].size) << path << " write " << j;
        writtenAtClose[recorded[j]] = expected[j].atClose;
      }
    }
  }

  // Checks the run with call k failing (or short); false when the run never reached call k.
  bool CheckFault(Fault fault, std::size_t k) {
    const Scenario& s = GetParam();
    Outcome run = RunScenario(s, fault, k);
    if (run.calls.size() <= k) return false;
    const memory::Call& call = clean.calls.at(k);
    SCOPED_TRACE(std::string(fault == Fault::Fail ? "failing" : "short") + " call " +
                 std::to_string(k) + ": " + call.name + " " + call.path + " at " +
                 std::to_string(call.offset) + ", " + std::to_string(call.size) + " bytes");
    for (std::size_t i = 0; i <= k; ++i) {
      if (!SameCall(run.calls[i], clean.calls[i])) {
        ADD_FAILURE() << "call " << i << " differs from the fault-free run";
        return true;
      }
    }

    // The sources and the script, byte for byte.
    EXPECT_EQ(run.files[ScriptPath], s.script);
    for (const auto& [name, bytes] : s.sources) EXPECT_EQ(run.files["/src/" + name], bytes);

    if (call.name == "ConsoleRead") {
      // A failed read is an empty answer: the run goes as it goes with that answer typed.
      std::size_t reads = 0;
      for (std::size_t i = 0; i < k; ++i) reads += clean.calls[i].name == "ConsoleRead";
      Outcome typed = RunScenario(s, Fault::None, 0, AnswersWithFailedRead(reads));
      EXPECT_EQ(run.status, typed.status);
      EXPECT_EQ(run.output, typed.output);
      EXPECT_EQ(run.files, typed.files);
      return true;
    }

    std::optional<std::string> message = ExpectedMessage(call, writtenAtClose[k]);
    if (!message) {
      // Ignored: the run is the fault-free one, less what a console write did not write.
      std::string output = clean.output;
      if (call.name == "ConsoleWrite") {
        std::size_t at = 0;
        for (std::size_t i = 0; i < k; ++i) {
          if (clean.calls[i].name == "ConsoleWrite") at += clean.calls[i].size;
        }
        std::size_t kept = fault == Fault::Short ? call.size / 2 : 0;
        output.erase(at + kept, call.size - kept);
      }
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.output, output);
      EXPECT_EQ(run.files, clean.files);
      return true;
    }

    ++reported;
    // The report follows exactly what was written before the fault, and nothing is closed or
    // written out on its way.
    std::size_t before = 0;
    for (std::size_t i = 0; i < k; ++i) {
      if (clean.calls[i].name == "ConsoleWrite") before += clean.calls[i].size;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output.substr(0, before), clean.output.substr(0, before));
    std::string report = run.output.substr(std::min(before, run.output.size()));
    EXPECT_TRUE(IsOneReport(report)) << report;
    EXPECT_TRUE(report.starts_with(FirstReportLine(*message))) << report;
    std::size_t next = k + 1;
    if (call.name == "CurrentDirectory") {
      // Without a current directory the script is looked for at the root.
      EXPECT_TRUE(next < run.calls.size() && run.calls[next].name == "OpenExisting" &&
                  run.calls[next].path == "/zandrel.dat");
      ++next;
    }
    if (call.name == "Seek" && next < run.calls.size() && run.calls[next].name == "Close" &&
        run.calls[next].path == call.path) {
      ++next;  // an input file whose length cannot be had is let go at once; it writes nothing
    }
    // After the report nothing is written out: the new file of the target is removed and the
    // inputs are let go.
    for (std::size_t i = next; i < run.calls.size(); ++i) {
      const std::string& name = run.calls[i].name;
      EXPECT_TRUE(name == "ConsoleWrite" || name == "DiscardOutput" || name == "Close")
          << "call " << i << " after the fault: " << name;
    }

    // Every target: as it was before the run until its new file replaces it, complete after.
    std::map<std::string, std::string> files = run.files;
    for (const std::string& name : s.targets) {
      const std::string path = "/dst/" + name;
      std::size_t committed = clean.calls.size();
      for (std::size_t i = 0; i < clean.calls.size(); ++i) {
        if (clean.calls[i].path == path && clean.calls[i].name == "CommitOutput") committed = i;
      }
      auto existing = std::find_if(s.existing.begin(), s.existing.end(),
                                   [&](const auto& file) { return file.first == name; });
      if (k > committed) {
        EXPECT_EQ(files[path], clean.files.at(path)) << path << " of an earlier section";
      } else if (existing == s.existing.end()) {
        EXPECT_EQ(files.count(path), 0u) << path << " exists after a failed run";
      } else {
        EXPECT_EQ(files[path], existing->second) << path << " changed by a failed run";
      }
      files.erase(path);
    }
    // Nothing else: the script, the sources and the files that were already there.
    std::vector<std::string> others = {ScriptPath};
    for (const auto& [name, bytes] : s.sources) others.push_back("/src/" + name);
    for (const auto& [name, bytes] : s.existing) {
      if (std::find(s.targets.begin(), s.targets.end(), name) == s.targets.end()) {
        others.push_back("/dst/" + name);
      }
    }
    std::sort(others.begin(), others.end());
    std::vector<std::string> left;
    for (const auto& [path, bytes] : files) left.push_back(path);
    EXPECT_EQ(left, others) << "a file was left besides the targets";
    return true;
  }

  Outcome clean;
  std::size_t reported = 0;  // runs that ended with the failure report
  std::map<std::size_t, bool> writtenAtClose;
};

TEST_P(FaultTest, EveryCallFailsAndEveryReadOrWriteComesUpShort) {
  std::size_t failed = 0;
  while (CheckFault(Fault::Fail, failed) && !HasFailure()) ++failed;
  std::size_t shortened = 0;
  std::size_t reachable = 0;
  for (std::size_t k = 0; k < clean.calls.size() && !HasFailure(); ++k) {
    const std::string& name = clean.calls[k].name;
    if (name != "ReadAt" && name != "WriteAt" && name != "ConsoleWrite") continue;
    ++reachable;
    shortened += CheckFault(Fault::Short, k);
  }
  // Enumeration must cover every call of the fault-free run, and only those.
  EXPECT_EQ(failed, clean.calls.size());
  EXPECT_EQ(shortened, reachable);
  RecordProperty("calls", static_cast<int>(clean.calls.size()));
  RecordProperty("failed", static_cast<int>(failed));
  RecordProperty("shortened", static_cast<int>(shortened));
  RecordProperty("reported", static_cast<int>(reported));
  std::cout << "[ faults   ] " << GetParam().name << ": " << clean.calls.size()
            << " platform calls; " << failed << " runs with one call failing, " << shortened
            << " with one read or write short; " << reported << " of them ended with the report\n";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultTest, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

}  // namespace
