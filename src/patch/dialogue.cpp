// The run driver: banner, the two questions, the script, and the success text.
#include "linefile/console.h"
#include "patch/run.h"

RunState Run;

namespace {

constexpr unsigned char CR = 13;
constexpr unsigned char LF = 10;
constexpr unsigned char EndOfFile = 26;

ConsoleInput NextInputByte(unsigned char& byte) {
  if (Run.PendingInput >= 0) {
    byte = static_cast<unsigned char>(Run.PendingInput);
    Run.PendingInput = -1;
    return ConsoleInput::Byte;
  }
  return ReadConsoleByte(*Run.Session, byte);
}

// After a CR: an LF completes the line end; any other byte begins the next answer.
void ConsumeLineEndAfterCR() {
  unsigned char byte;
  if (ReadConsoleByte(*Run.Session, byte) == ConsoleInput::Byte && byte != LF)
    Run.PendingInput = byte;
}

// Drops the rest of a line that a 26 or the 255-byte limit cut short.
void DropRestOfLine() {
  unsigned char byte;
  while (NextInputByte(byte) == ConsoleInput::Byte) {
    if (byte == LF) return;
    if (byte == CR) return ConsumeLineEndAfterCR();
  }
}

}  // namespace

// An LF ends the answer at once, so that Enter at a terminal never waits for another key.
LineString ReadAnswer() {
  char text[LineString::MaxLength];
  std::size_t length = 0;
  unsigned char byte;
  while (true) {
    ConsoleInput got = NextInputByte(byte);
    if (got == ConsoleInput::Failed) return LineString();
    if (got == ConsoleInput::End) break;
    if (byte == LF) break;
    if (byte == CR) {
      ConsumeLineEndAfterCR();
      break;
    }
    if (byte == EndOfFile) {
      DropRestOfLine();
      break;
    }
    if (length < sizeof text) text[length++] = static_cast<char>(byte);
  }
  LineString answer;
  answer.Assign(text, length);
  return answer;
}

namespace {

// Opens the script, carries it out and writes the success text.
void PatchWithScript(const LineString& scriptPath) {
  OpenForInput(*Run.Session, Run.ScriptFile, scriptPath);
  if (TakeIoStatus() != 0) AbortPatch("Could not open " + scriptPath + " !");
  PatchAllFiles();
  CloseLineFile(Run.ScriptFile);
  WriteConsoleLine(*Run.Session, "SUCCESS !");
}

void Dialogue() {
  WriteConsoleLine(*Run.Session, "Patch utility for Turbo Vision 2.0");
  WriteConsoleLine(*Run.Session,
                   "zandrel " ZANDREL_VERSION ", free software under the MIT License");
  WriteConsoleLine(*Run.Session, "May not run with Turbo Pascal 7.01");
  WriteConsoleLine(*Run.Session, "");
  WriteConsoleText(*Run.Session, "Please enter the directory of the original TV sources:");
  Run.SourceDir = ReadAnswer();
  WriteConsoleText(*Run.Session, "Please enter the destination directory:");
  Run.TargetDir = ReadAnswer();
  Run.ScriptLineNo = 0;
  Run.SourceLineNo = 0;
  if (QueryCurrentDirectory(*Run.Session, Run.ScriptDir) && !Run.ScriptDir.Empty() &&
      Run.ScriptDir.Last() == PathSeparator()) {
    Run.ScriptDir.length--;
  }
  LineString scriptPath = InScriptDir("zandrel.dat");
  // A path cut at 255 bytes would name another file.
  if (Run.ScriptDir.length + sizeof "/zandrel.dat" - 1 > LineString::MaxLength) {
    AbortPatch("Could not open " + scriptPath + " !");
  }
  PatchWithScript(scriptPath);
}

}  // namespace

LineString InScriptDir(const char* rest) {
  const char separator = PathSeparator();
  return Run.ScriptDir + std::string_view(&separator, 1) + rest;
}

int RunPatch(platform::Session& session) {
  Run = RunState{};
  Run.Session = &session;
  return EndOfRun(Dialogue);
}

int RunScript(platform::Session& session, const LineString& scriptDir, const LineString& scriptPath,
              const LineString& sourceDir, const LineString& targetDir, bool countTails) {
  Run = RunState{};
  Run.Session = &session;
  Run.CountTails = countTails;
  Run.ScriptDir = scriptDir;
  Run.SourceDir = sourceDir;
  Run.TargetDir = targetDir;
  return EndOfRun([&] { PatchWithScript(scriptPath); });
}
