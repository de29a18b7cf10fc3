// Fuzz target: the whole run over an in-memory tree built from the input. The run must end
// with "SUCCESS !" or with exactly one failure report, leave the script and the sources as
// they were, create nothing but targets named in the script, and, when it succeeds, have
// created every target that the script names.
//
// Input: one byte that picks the block size, then parts separated by "\n@@\n": the answers
// (empty: "/src" and "/dst"), the script, and up to four pairs of a source name (relative to
// /src, directories made as needed under /src and /dst) and its bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/reference.h"
#include "linefile/line_file.h"
#include "patch/run.h"
#include "support/in_process.h"
#include "support/memory_platform.h"

namespace {

constexpr std::uint32_t BlockSizes[] = {BufferSize, 1, 2, 3, 8, 64, 255, 256, 4096};
constexpr std::string_view Separator = "\n@@\n";
const std::string ScriptPath = "/work/zandrel.dat";

[[noreturn]] void Fail(const char* what, const std::string& output) {
  std::fprintf(stderr, "run: %s\n--- output ---\n%s\n", what, output.c_str());
  std::abort();
}

std::vector<std::string> Split(std::string_view input) {
  std::vector<std::string> parts;
  while (true) {
    std::size_t at = input.find(Separator);
    parts.emplace_back(input.substr(0, at));
    if (at == std::string_view::npos) return parts;
    input.remove_prefix(at + Separator.size());
  }
}

struct Ended {
  int status = -1;
  std::string output;
};

Ended RunProgram(const std::string& answers, std::uint32_t block = BufferSize) {
  Ended ended;
  ended.status = RunInProcess(answers, block);
  ended.output = memory::ConsoleOutput();
  return ended;
}

// Banner and prompts: what every run writes before its ending.
const std::string& Header() {
  static const std::string header = [] {
    memory::Reset();
    memory::AddFile(ScriptPath, "!!\r\n");
    std::string output = RunProgram("").output;
    const std::string success = "SUCCESS !\r\n";
    if (!output.ends_with(success)) Fail("the empty script does not succeed", output);
    return output.substr(0, output.size() - success.size());
  }();
  return header;
}

bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The three lines of a failure report and nothing else.
bool IsOneReport(std::string_view tail) {
  std::vector<std::string_view> lines;
  while (!tail.empty()) {
    std::size_t end = tail.find("\r\n");
    if (end == std::string_view::npos) return false;
    lines.push_back(tail.substr(0, end));
    tail.remove_prefix(end + 2);
  }
  if (lines.size() != 3) return false;
  if (!lines[0].starts_with("Error occured:") || lines[0].size() > 255) return false;
  std::string_view counters = lines[1];
  const std::string_view script = "Patchline:";
  const std::string_view source = "   Sourceline:";
  std::size_t middle = counters.find(source);
  if (!counters.starts_with(script) || middle == std::string_view::npos) return false;
  return IsDigits(counters.substr(script.size(), middle - script.size())) &&
         IsDigits(counters.substr(middle + source.size())) && lines[2] == "Patch program aborted";
}

// The path the platform is handed for a target: the join, ending at a zero byte.
std::string TargetPath(const std::string& dir, std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  std::string path = dir + "/" + name;
  return path.substr(0, path.find('\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string& header = Header();
  std::uint32_t block = BlockSizes[data[0] % (sizeof BlockSizes / sizeof BlockSizes[0])];
  std::vector<std::string> parts =
      Split(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  std::string answers = parts[0].empty() ? "/src\n/dst\n" : parts[0];
  std::string script = parts.size() > 1 ? parts[1] : "";

  memory::Reset();
  for (const char* dir : {"/src", "/dst"}) memory::AddDirectory(dir);
  memory::AddFile(ScriptPath, script);
  std::map<std::string, std::string> sources;
  for (std::size_t i = 2; i + 1 < parts.size() && i < 10; i += 2) {
    const std::string& name = parts[i];
    if (name.empty() || name.size() > 100 || name.front() == '/') continue;
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      memory::AddDirectory("/src/" + name.substr(0, slash));
      memory::AddDirectory("/dst/" + name.substr(0, slash));
    }
    sources["/src/" + name] = parts[i + 1];
  }
  for (const auto& [path, bytes] : sources) memory::AddFile(path, bytes);
  const std::vector<std::string> before = memory::FilePaths();

  Ended ended = RunProgram(answers, block);

  if (!ended.output.starts_with(header)) Fail("the banner and prompts differ", ended.output);
  std::string_view tail = std::string_view(ended.output).substr(header.size());
  if (ended.status == 0) {
    if (tail != "SUCCESS !\r\n") Fail("status 0 without exactly SUCCESS !", ended.output);
  } else if (ended.status == 1) {
    if (!IsOneReport(tail)) Fail("status 1 without exactly one failure report", ended.output);
  } else {
    Fail("an exit status other than 0 and 1", ended.output);
  }

  if (const std::string* bytes = memory::FileBytes(ScriptPath); !bytes || *bytes != script) {
    Fail("the script changed", ended.output);
  }

  // The targets that the script names: its header lines before the end line.
  const std::vector<std::string> dirs = reference::SplitAnswers(answers);
  const std::string& targetDir = dirs[1];
  std::set<std::string> targets;
  std::set<std::string> replaceable;  // targets that may be another source file of the tree
  std::vector<std::string> named;
  for (std::string line : reference::SplitLines(script)) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty() || line[0] != '!') continue;
    if (line.size() > 1 && line[1] == '!') break;
    named.push_back(line.substr(1));
    std::string target = TargetPath(targetDir, named.back());
    targets.insert(target);
    // Typed directories may make a target of a source that is not the one being read.
    if (target != TargetPath(dirs[0], named.back())) replaceable.insert(target);
  }
  for (const auto& [path, bytes] : sources) {
    const std::string* now = memory::FileBytes(path);
    if (!now || (*now != bytes && !replaceable.count(path))) {
      Fail("a source changed", ended.output);
    }
  }
  std::set<std::string> old(before.begin(), before.end());
  for (const std::string& path : memory::FilePaths()) {
    if (!old.count(path) && !targets.count(path)) {
      Fail("a file was created that is no target of the script", ended.output);
    }
  }
  if (ended.status == 0) {
    for (const std::string& name : named) {
      if (targetDir.size() + 1 + name.size() > 255) {
        Fail("success with a target path over 255 bytes", ended.output);
      }
      if (!memory::FileBytes(TargetPath(targetDir, name))) {
        Fail("success without a named target", ended.output);
      }
    }
  }
  return 0;
}
