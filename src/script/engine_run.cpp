#include "script/engine_run.h"

#include "patch/run.h"
#include "platform/memory.h"

namespace {

// Names that the run sees for the script and the targets: never opened on disk, since capture
// mode serves the script from memory and creates targets in memory.
const char ScriptDir[] = "/zandrel-script";
const char ScriptPath[] = "/zandrel-script/zandrel.dat";
const char TargetDir[] = "/zandrel-script/target";

bool HoldsLines(const std::string& bytes, const FileLines& lines) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < lines.Count(); ++i) {
    std::string_view line = lines.Line(i);
    if (bytes.compare(at, line.size(), line) != 0) return false;
    at += line.size();
    if (bytes.compare(at, 2, "\r\n") != 0) return false;
    at += 2;
  }
  return at == bytes.size();
}

}  // namespace

bool EngineMakes(const std::string& sourceDir, const std::string& script, const FileLines& expected,
                 const std::pair<std::string, std::string>* served) {
  platform::Capture capture;
  capture.inputs[ScriptPath] = script;
  if (served != nullptr) capture.inputs.insert(*served);
  platform::MemorySession session(capture);
  int status = RunScript(session, LineString(ScriptDir), LineString(ScriptPath),
                         LineString(sourceDir), LineString(TargetDir));
  return status == 0 && capture.console == "SUCCESS !\r\n" && capture.outputs.size() == 1 &&
         capture.outputs[0].committed && HoldsLines(capture.outputs[0].bytes, expected);
}

FileLines TargetLines(const std::string& bytes) {
  FileLines lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) end = bytes.size();
    lines.text.append(bytes, at, end - at);
    lines.starts.push_back(lines.text.size());
    at = end + 2;
  }
  return lines;
}

int ReadAllBytes(const std::string& path, std::string& bytes) {
  platform::Handle handle;
  if (int code = platform::OpenExisting(platform::System(), path.c_str(), handle); code != 0)
    return code;
  std::uint64_t length = 0;
  int code = platform::Seek(platform::System(), handle, 0, platform::SeekFrom::End, length);
  if (code == 0) {
    bytes.resize(length);
    std::size_t count = 0;
    if (length > 0)
      code = platform::ReadAt(platform::System(), handle, 0, bytes.data(), length, count);
    if (code == 0 && count != length) bytes.resize(count);
  }
  int closed = platform::Close(platform::System(), handle);
  return code != 0 ? code : closed;
}
