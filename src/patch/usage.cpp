// zandrel --help and --version: the only arguments zandrel reads.
#include <string_view>

#include "linefile/console.h"
#include "patch/run.h"

bool AnswersOption(const char* argument) {
  const std::string_view option = argument;
  if (option == "--version") {
    WriteConsoleLine("zandrel " ZANDREL_VERSION);
    return true;
  }
  if (option != "--help") return false;
  WriteConsoleLine("Usage: zandrel [--help | --version]");
  WriteConsoleLine("");
  WriteConsoleLine("Patches a tree of text files with the script zandrel.dat of the current");
  WriteConsoleLine("directory. zandrel asks two questions on standard input: the directory of");
  WriteConsoleLine("the original sources, then the destination directory. It writes every file");
  WriteConsoleLine("that the script names, edited, under the same name below the destination");
  WriteConsoleLine("directory, whose subdirectories must exist; sources are never written.");
  WriteConsoleLine("");
  WriteConsoleLine("Without the questions, from a script, a Makefile or CI:");
  WriteConsoleLine("  zandrel-script apply [--mkdir] SRC DEST [SCRIPT]");
  WriteConsoleLine("");
  WriteConsoleLine("Exit status: 0 SUCCESS !, 1 a failure report, 2 a processor fault or out of");
  WriteConsoleLine("memory. Any other argument is ignored.");
  return true;
}
