/*
 * Hands the patch run's console, directory, naming and process calls on to the platform layer,
 * turning string views and line strings into the pointers and lengths it takes.
 */
#include "linefile/console.h"

#include <cstring>

void WriteConsoleText(platform::Session& session, std::string_view text) {
  platform::ConsoleWrite(session, text.data(), text.size());
}

void WriteConsoleLine(platform::Session& session, std::string_view text) {
  WriteConsoleText(session, text);
  WriteConsoleText(session, "\r\n");
}

ConsoleInput ReadConsoleByte(platform::Session& session, unsigned char& byte) {
  return platform::ConsoleRead(session, byte);
}

bool QueryCurrentDirectory(platform::Session& session, LineString& directory) {
  char path[250];
  // On failure the caller's directory keeps its old value.
  if (!platform::CurrentDirectory(session, path, sizeof path)) return false;
  // The text ends at the terminating zero, so it has at most 249 characters.
  directory = LineString(std::string_view(path, std::strlen(path)));
  return true;
}

char PathSeparator() {
  return platform::Separator;
}

void UseNativeSeparators(LineString& name) {
  // The length goes along because a line string is counted, not zero-terminated.
  platform::UseNativeSeparators(name.text, name.length);
}

bool IsReservedName(std::string_view component) {
  return platform::IsReservedName(component);
}

void PrepareProcess() {
  platform::PrepareProcess();
}

void EndProcess(int status) {
  platform::EndProcess(status);
}
