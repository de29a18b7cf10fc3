#include "support/memory_platform.h"

#include <new>

namespace memory {
namespace {

// One object for the whole test program: a run or a line file that holds it keeps it across
// a Reset.
platform::MemorySession session;

}  // namespace

platform::MemorySession& TestSession() {
  return session;
}

void Reset() {
  session.~MemorySession();
  new (&session) platform::MemorySession();
}

void AddDirectory(const std::string& path) {
  session.AddDirectory(path);
}

std::shared_ptr<File> AddFile(const std::string& path, const std::string& bytes) {
  return session.AddFile(path, bytes);
}

void AddLink(const std::string& path, const std::string& existing) {
  session.AddLink(path, existing);
}

const std::string* FileBytes(const std::string& path) {
  return session.FileBytes(path);
}

std::vector<std::string> FilePaths() {
  return session.FilePaths();
}

const std::string* NewFileBytes(const std::string& target) {
  return session.NewFileBytes(target);
}

void SetCurrentDirectory(const std::string& path, bool available) {
  session.SetCurrentDirectory(path, available);
}

void SetConsoleInput(const std::string& bytes) {
  session.SetConsoleInput(bytes);
}

const std::string& ConsoleOutput() {
  return session.ConsoleOutput();
}

const std::vector<Call>& Calls() {
  return session.Calls();
}

void FailCall(std::size_t index, int code) {
  session.FailCall(index, code);
}

void ShortenCall(std::size_t index) {
  session.ShortenCall(index);
}

void OnWrite(void (*observer)()) {
  session.OnWrite(observer);
}

}  // namespace memory
