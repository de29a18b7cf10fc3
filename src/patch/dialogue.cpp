// The dialogue: the banner, the two questions and how an answer is read.
#include "linefile/console.h"
#include "patch/run.h"

namespace {

using lines::CR;
using lines::LF;

ConsoleInput NextInputByte(Run& run, unsigned char& byte) {
  if (run.PendingInput >= 0) {
    byte = static_cast<unsigned char>(run.PendingInput);
    run.PendingInput = -1;
    return ConsoleInput::Byte;
  }
  return ReadConsoleByte(run.Session(), byte);
}

// After a CR: an LF completes the line end; any other byte begins the next answer.
void ConsumeLineEndAfterCR(Run& run) {
  unsigned char byte;
  if (ReadConsoleByte(run.Session(), byte) == ConsoleInput::Byte && byte != LF) {
    run.PendingInput = byte;
  }
}

// Drops the rest of a line that a 26 or the 255-byte limit cut short.
void DropRestOfLine(Run& run) {
  unsigned char byte;
  while (NextInputByte(run, byte) == ConsoleInput::Byte) {
    if (byte == LF) return;
    if (byte == CR) return ConsumeLineEndAfterCR(run);
  }
}

}  // namespace

LineString AnswerOf(std::string_view line) {
  const std::size_t end = line.find_first_of(std::string_view("\r\n\x1a", 3));
  return LineString(line.substr(0, end));
}

// An LF ends the answer at once, so that Enter at a terminal never waits for another key.
LineString ReadAnswer(Run& run) {
  char text[LineString::MaxLength];
  std::size_t length = 0;
  unsigned char byte;
  while (true) {
    ConsoleInput got = NextInputByte(run, byte);
    if (got == ConsoleInput::Failed) return LineString();
    if (got == ConsoleInput::End) break;
    if (byte == LF) break;
    if (byte == CR) {
      ConsumeLineEndAfterCR(run);
      break;
    }
    if (byte == lines::EndOfFile) {
      DropRestOfLine(run);
      break;
    }
    if (length < sizeof text) text[length++] = static_cast<char>(byte);
  }
  LineString answer;
  answer.Assign(text, length);
  return answer;
}

void AskForDirectories(Run& run) {
  platform::Session& console = run.Session();
  WriteConsoleLine(console, "Patch utility for Turbo Vision 2.0");
  WriteConsoleLine(console, "zandrel " ZANDREL_VERSION ", free software under the MIT License");
  WriteConsoleLine(console, "May not run with Turbo Pascal 7.01");
  WriteConsoleLine(console, "");
  WriteConsoleText(console, "Please enter the directory of the original TV sources:");
  run.SourceDir = ReadAnswer(run);
  WriteConsoleText(console, "Please enter the destination directory:");
  run.TargetDir = ReadAnswer(run);
}
