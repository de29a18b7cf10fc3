// The verbs of zandrel-script: each returns the exit status, and each file of a verb gives
// its command line as a table.
#pragma once

#include <string>
#include <vector>

#include "script/options.h"

// The exit status of every verb.
namespace ExitStatus {
constexpr int Done = 0;
constexpr int LeftOut = 1;   // make: the script written, some files left out; check: a failure
constexpr int Stopped = 2;   // a usage error, or a problem that stops the run
constexpr int Internal = 3;  // zandrel-script's own fault
}  // namespace ExitStatus

struct MakeOptions {
  std::string oldPath, newPath;
  std::string outputPath;   // empty: standard output
  std::string leftOutPath;  // where NEW's files that the script does not produce are listed
  bool keepGoing = false;   // a script for what can be made, the rest left out
  std::string name;         // the header name where OLD and NEW are files; empty: NEW's name
  std::vector<std::string> excluded;
};
int Make(const MakeOptions& options);
Verb MakeVerb();

struct CheckOptions {
  std::string sourceDir;
  std::string scriptPath = "zandrel.dat";
  std::string destination;  // empty: no target is checked
  bool diff = false;
  enum class Color { Auto, Always, Never } color = Color::Auto;
};
int Check(const CheckOptions& options);
Verb CheckVerb();

struct ApplyOptions {
  std::string sourceDir;  // the two answers, as if typed
  std::string destination;
  std::string scriptPath = "zandrel.dat";
  bool makeDirectories = false;  // first create the directories that the targets need
};
int Apply(const ApplyOptions& options);
Verb ApplyVerb();

struct PrepareOptions {
  std::string destination;  // as if typed as zandrel's second answer
  std::string scriptPath = "zandrel.dat";
};
int Prepare(const PrepareOptions& options);
Verb PrepareVerb();
