#include "script/engine_run.h"

#include <algorithm>
#include <cstring>

#include "patch/run.h"
#include "platform/memory.h"
#include "platform/session.h"

namespace {

// Names that the run sees for the script and the targets: never opened on disk, since capture
// mode serves the script from memory and creates targets in memory. The target directory is
// the shortest that zandrel takes, the empty answer, so that every name that a header can
// hold fits into the target's path; the script's path, without a separator, is never that
// of a source.
const char ScriptDir[] = "zandrel-script";
const char ScriptPath[] = "zandrel.dat";
const char TargetDir[] = "";

// The line files read and write alike in blocks of any size; the run's three blocks are
// small here, since every thread of make holds them, and the files all lie in memory.
constexpr std::uint32_t CheckBlockSize = 4096;

// The in-memory session of the engine's run, which compares what the run writes to its one
// target with the expected lines, CR LF after each, as it is written: the target's bytes are
// never kept, so the run needs no memory for them.
class ComparingSession final : public platform::Session {
 public:
  ComparingSession(platform::Capture& capture, const FileLines& expected)
      : memory_(capture), expected_(expected) {}

  // Whether exactly one target was created and it holds the expected lines and nothing else.
  bool Matched() {
    MoveTo(written_);
    return created_ == 1 && matched_ && line_ == expected_.Count() && within_ == 0;
  }

  int CreateOutput(const char* path, std::size_t typedLength, platform::Handle& handle) override {
    int code = memory_.CreateOutput(path, typedLength, handle);
    if (code == 0 && created_++ == 0) target_ = handle;
    return code;
  }
  int WriteAt(platform::Handle handle, std::uint64_t offset, const void* data,
              std::size_t n) override {
    if (handle == target_ && created_ == 1) Compare(offset, static_cast<const char*>(data), n);
    return memory_.WriteAt(handle, offset, data, n);
  }

  int OpenExisting(const char* path, platform::Handle& handle) override {
    return memory_.OpenExisting(path, handle);
  }
  int CommitOutput(platform::Handle handle) override { return memory_.CommitOutput(handle); }
  void DiscardOutput(platform::Handle handle) override { memory_.DiscardOutput(handle); }
  int ReadAt(platform::Handle handle, std::uint64_t offset, void* data, std::size_t n,
             std::size_t& count) override {
    return memory_.ReadAt(handle, offset, data, n, count);
  }
  int ReadWholeFile(const char* path, std::string& bytes, std::string* realPath,
                    const platform::FileId* walked) override {
    return memory_.ReadWholeFile(path, bytes, realPath, walked);
  }
  int Seek(platform::Handle handle, std::int64_t offset, platform::SeekFrom from,
           std::uint64_t& position) override {
    return memory_.Seek(handle, offset, from, position);
  }
  int Close(platform::Handle handle) override { return memory_.Close(handle); }
  void ProtectSourceDirectory(const char* directory) override {
    memory_.ProtectSourceDirectory(directory);
  }
  int ListDirectory(const char* path, std::vector<platform::Entry>& entries,
                    platform::FileId* listed) override {
    return memory_.ListDirectory(path, entries, listed);
  }
  int Locate(const char* path, platform::Located& located) override {
    return memory_.Locate(path, located);
  }
  int MakeDirectory(const char* path, std::size_t typedLength) override {
    return memory_.MakeDirectory(path, typedLength);
  }
  bool CurrentDirectory(char* buffer, std::size_t size) override {
    return memory_.CurrentDirectory(buffer, size);
  }
  int ChangeDirectory(const char* path) override { return memory_.ChangeDirectory(path); }
  void ConsoleWrite(const void* data, std::size_t n) override { memory_.ConsoleWrite(data, n); }
  platform::ConsoleInput ConsoleRead(unsigned char& byte) override {
    return memory_.ConsoleRead(byte);
  }

 private:
  // The line files write a target from its start on, each write ending at or after the one
  // before and starting at or before its end: a write may give the last bytes again.
  void Compare(std::uint64_t offset, const char* data, std::size_t n) {
    if (offset > written_) matched_ = false;
    if (!matched_) return;
    MoveTo(offset);
    written_ = std::max<std::uint64_t>(written_, offset + n);
    while (matched_ && n > 0) {
      if (line_ == expected_.Count()) {
        matched_ = false;
        break;
      }
      if (std::size_t run = within_ == 0 ? TakeVerbatim(n) : 0; run > 0) {
        matched_ = std::memcmp(data, expected_.bytes.data() + runStart_, run) == 0;
        data += run;
        n -= run;
        continue;
      }
      std::string_view line = expected_.Line(line_);
      std::size_t take = std::min<std::size_t>(n, line.size() + 2 - within_);
      std::size_t textEnd = std::min(line.size(), within_ + take);
      if (within_ < textEnd) {
        matched_ = std::memcmp(data, line.data() + within_, textEnd - within_) == 0;
      }
      for (std::size_t k = std::max(within_, line.size()); matched_ && k < within_ + take; ++k) {
        matched_ = data[k - within_] == (k == line.size() ? '\r' : '\n');
      }
      data += take;
      n -= take;
      Forward(take);
    }
  }

  // Most expected lines stand in the expected bytes as they are written, their text and CR LF
  // one after another: moves past those whole lines from the current one on that fit in n
  // bytes, and gives how many bytes they take from runStart_ on, to compare at once.
  std::size_t TakeVerbatim(std::size_t n) {
    const std::string& bytes = expected_.bytes;
    runStart_ = line_ < expected_.Count() ? expected_.Start(line_) : 0;
    std::uint64_t end = runStart_;
    while (line_ < expected_.Count()) {
      std::uint64_t start = expected_.Start(line_);
      std::uint64_t textEnd = start + expected_.Length(line_);
      if (start != end || textEnd + 2 > bytes.size() || textEnd + 2 - runStart_ > n ||
          bytes[textEnd] != '\r' || bytes[textEnd + 1] != '\n') {
        break;
      }
      end = textEnd + 2;
      line_++;
    }
    at_ += end - runStart_;
    return end - runStart_;
  }

  // Moves the place of the next byte to position, a line at a time.
  void MoveTo(std::uint64_t position) {
    while (at_ > position) {
      if (within_ == 0) within_ = expected_.Length(--line_) + 2;
      std::size_t back = std::min<std::uint64_t>(within_, at_ - position);
      within_ -= back;
      at_ -= back;
    }
    while (at_ < position && line_ < expected_.Count()) {
      Forward(std::min<std::uint64_t>(expected_.Length(line_) + 2 - within_, position - at_));
    }
  }

  // Moves on by count bytes, at most to the end of the current line.
  void Forward(std::size_t count) {
    at_ += count;
    within_ += count;
    if (within_ == expected_.Length(line_) + 2) {
      line_++;
      within_ = 0;
    }
  }

  platform::MemorySession memory_;
  const FileLines& expected_;
  int created_ = 0;
  platform::Handle target_ = -1;
  bool matched_ = true;
  std::uint64_t written_ = 0;   // the end of the bytes written so far
  std::uint64_t at_ = 0;        // the place in the target of the next byte compared,
  std::size_t line_ = 0;        // the expected line that it belongs to,
  std::size_t within_ = 0;      // and its place in that line and its CR LF
  std::uint64_t runStart_ = 0;  // in the expected bytes, of the lines that TakeVerbatim passed
};

}  // namespace

bool EngineMakes(const std::string& sourceDir, const std::string& script, const FileLines& expected,
                 std::pair<std::string, std::string>* served) {
  platform::Capture capture;
  capture.inputs[ScriptPath] = script;
  if (served != nullptr) capture.inputs.insert(std::move(*served));
  capture.keepBytes = false;  // the session compares them as they come
  ComparingSession session(capture, expected);
  RunResult run =
      RunScript(session, {LineString(ScriptDir), LineString(ScriptPath), LineString(sourceDir),
                          LineString(TargetDir), CheckBlockSize});
  return run.status == 0 && capture.console == "SUCCESS !\r\n" && capture.outputs.size() == 1 &&
         capture.outputs[0].committed && session.Matched();
}

FileLines TargetLines(std::string bytes) {
  FileLines lines;
  lines.bytes = std::move(bytes);
  const std::string& held = lines.bytes;
  for (std::size_t at = 0; at < held.size();) {
    std::size_t end = held.find("\r\n", at);
    if (end == std::string::npos) end = held.size();
    lines.Add(at, end - at);
    at = end + 2;
  }
  return lines;
}
