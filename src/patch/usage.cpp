// zandrel --help and --version: the only arguments zandrel reads.
#include <string_view>

#include "linefile/console.h"
#include "patch/run.h"

// Compares the whole argument byte for byte, so "--help" matches while "--Help" and "--help=x"
// give false and write nothing. argument must not be null, since the view measures it up to its
// zero byte. True means that the text has gone to session through WriteConsoleLine.
bool AnswersOption(platform::Session& session, const char* argument) {
  const std::string_view option = argument;
  if (option == "--version") {
    // ZANDREL_VERSION must expand to a string literal: the two literals are joined at compile
    // time, and a number or a variable here would not compile.
    WriteConsoleLine(session, "zandrel " ZANDREL_VERSION);
    return true;
  }
  if (option != "--help") return false;
  WriteConsoleLine(session, "Usage: zandrel [--help | --version]");
  WriteConsoleLine(session, "");
  WriteConsoleLine(session,
                   "Patches a tree of text files with the script zandrel.dat of the current");
  WriteConsoleLine(session,
                   "directory. zandrel asks two questions on standard input: the directory of");
  WriteConsoleLine(session,
                   "the original sources, then the destination directory. It writes every file");
  WriteConsoleLine(session,
                   "that the script names, edited, under the same name below the destination");
  WriteConsoleLine(session,
                   "directory, whose subdirectories must exist; sources are never written.");
  WriteConsoleLine(session, "");
  WriteConsoleLine(session, "Without the questions, from a script, a Makefile or CI:");
  WriteConsoleLine(session, "  zandrel-script apply [--mkdir] SRC DEST [SCRIPT]");
  WriteConsoleLine(session, "");
  WriteConsoleLine(session,
                   "Exit status: 0 SUCCESS !, 1 a failure report, 2 a processor fault or out of");
  WriteConsoleLine(session, "memory. Any other argument is ignored.");
  return true;
}
