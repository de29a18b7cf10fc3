// The directories below a destination that a script's targets need: the script's headers read
// as zandrel reads them, the directories that are missing found as zandrel finds names, and
// their making.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "patch/run.h"
#include "platform/platform.h"

struct Header {
  std::string name;  // as written, tag removed
  std::uint32_t line = 0;
};

// The headers of a script up to its end line, read with zandrel's line rules. problems holds
// "SCRIPT:LINE: reason" for each place where zandrel would stop the run before any source is
// read: a damaged structure, a header name that zandrel refuses, an end of the file before the
// end line; the headers before the first such place are kept.
struct ScriptHeaders {
  std::vector<Header> headers;
  std::vector<std::string> problems;
  std::string unreadable;  // why the script cannot be opened or read; empty where it was read
};
ScriptHeaders ReadHeaders(platform::Session& session, const std::string& path,
                          const std::string& shownPath);

// What a destination lacks for the targets of headers, each target named as zandrel names it:
// the destination, the separator, the header name in the system's separators.
struct DirectoryPlan {
  int destinationError = 0;  // the destination cannot be listed: nothing else was looked at
  // Each directory to make, in the order the headers first need it; the names that exist are
  // spelled as on disk, the others as the first header that needs them spells them.
  std::vector<std::string> missing;
  // "PATH: reason", once each: a link or a file where a directory is needed, a target whose
  // path zandrel cannot open, a directory that cannot be listed.
  std::vector<std::string> problems;
};
// Existing names are found as zandrel finds them: as spelled, else the one name equal ignoring
// ASCII case; no symbolic link below the destination is followed. Nothing is created.
DirectoryPlan PlanDirectories(platform::Session& session, const std::string& destination,
                              const std::vector<Header>& headers, const std::string& shownScript);

// Makes each directory (and what is missing on the way to it) below the typed part
// directories[i][0, typedLength), saying each failure on standard error; the number made
// without failure.
std::size_t MakeDirectories(const std::vector<std::string>& directories, std::size_t typedLength);

// The file that a run of script reads as its script: its name in the current directory,
// where the run entered the script's directory, or else its path.
std::string ScriptFileOf(const ScriptRun& script);

// The lines of check --dest about the directories that the run's destination lacks for the
// targets of its script (named shownScript), before zandrel's closing text: one a directory,
// then how to make them. "" where nothing is missing or the script cannot be read.
std::string MissingDirectoryLines(const ScriptRun& script, const std::string& shownScript);
