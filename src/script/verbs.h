// The verbs of zandrel-script: each returns the exit status, and each file of a verb gives
// its command line as a table.
#pragma once

#include <string>
#include <vector>

#include "script/options.h"

struct MakeOptions {
  std::string oldPath, newPath;
  std::string outputPath;  // empty: standard output
  std::string name;        // the header name where OLD and NEW are files; empty: NEW's name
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
