// zandrel-script: makes zandrel scripts from two trees, and checks them before they run.
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "script/options.h"
#include "script/output.h"
#include "script/verbs.h"

namespace {

// Every verb, in the order of the usage and the help.
std::vector<Verb> AllVerbs() {
  // Building the vector from an initializer list copies each Verb. The copy still works because
  // MakeVerb's option callbacks and its run hold one MakeOptions through a shared_ptr.
  return {MakeVerb(), CheckVerb(), ApplyVerb(), PrepareVerb()};
}

std::string Usage(const std::vector<Verb>& verbs) {
  std::string usage;
  for (const Verb& verb : verbs) {
    // The first verb finds usage empty and gets the label; later ones get seven spaces, the width
    // of "Usage: ", so the verbs line up.
    usage += (usage.empty() ? "Usage: " : "       ") + UsageLine(verb) + "\n";
  }
  return usage;
}

std::string Help(const std::vector<Verb>& verbs) {
  std::string help = "Makes zandrel scripts, and checks or previews them before they run.\n\n";
  for (const Verb& verb : verbs) help += VerbHelp(verb) + "\n";
  return help + HelpEntry("  --help", "show this help") +
         HelpEntry("  --version", "show the version") +
         "\n"
         "Exit status: 0 done (check: zandrel would succeed), 1 done with files left out\n"
         "(make -k) or zandrel's failure report (check, apply), 2 a usage error or a problem\n"
         "that stops the run (an unreadable tree, a refusal without -k, a problem of\n"
         "prepare; apply: zandrel's report of a processor fault or of memory running out),\n"
         "3 an internal error.\n";
}

// Returns the exit status, so that a caller can report and leave in one statement.
int UsageError(const std::vector<Verb>& verbs, const std::string& message) {
  ErrorLine(message);
  ErrorText(Usage(verbs));
  ErrorText("Try 'zandrel-script --help' for more information.\n");
  return ExitStatus::Stopped;
}

void Print(std::string_view text) {
  OutputBuffer out;
  out.Add(text);
}

int RunVerb(const std::vector<Verb>& verbs, const Verb& verb,
            const std::vector<std::string>& words) {
  ParsedArguments parsed = ParseArguments(verb, words);
  switch (parsed.outcome) {
    case ParsedArguments::Outcome::Help:
      Print("Usage: " + UsageLine(verb) + "\n\n" + VerbHelp(verb) + "\n" +
            HelpEntry("  --help", "show this help") + "\n" + std::string(verb.exitStatuses));
      return 0;
    case ParsedArguments::Outcome::UsageError:
      return UsageError(verbs, parsed.error);
    case ParsedArguments::Outcome::Run:
      break;
  }
  // Only operands are passed: option values already lie in the state the verb's callbacks share,
  // as make's take functions fill the MakeOptions that its run reads.
  return verb.run(parsed.operands);
}

}  // namespace

// The whole program; a fault of its own that throws ends it with status 3.
int Main(int argc, char** argv) {
  // Without arguments the name is empty, matches no option or verb below, and ends at the "a verb
  // is needed" message, as an explicit empty argument does.
  std::string_view name = argc > 1 ? argv[1] : "";
  if (name == "--version") {
    // ZANDREL_VERSION must be a string literal, since it is joined to its neighbours at compile
    // time.
    Print("zandrel-script " ZANDREL_VERSION "\n");
    return 0;
  }
  const std::vector<Verb> verbs = AllVerbs();
  if (name == "--help" || name == "-h") {
    Print(Usage(verbs) + "\n" + Help(verbs));
    return 0;
  }
  for (const Verb& verb : verbs) {
    // A match means argv[1] exists, so argv + 2 is at most argv + argc; "make" alone gives an
    // empty list.
    if (verb.name == name)
      return RunVerb(verbs, verb, std::vector<std::string>(argv + 2, argv + argc));
  }
  if (name.empty()) return UsageError(verbs, "a verb is needed: make, check, apply or prepare");
  return UsageError(verbs, "unknown verb " + std::string(name));
}

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so its handler must stand first, or running out of
    // memory would be reported as an internal error.
    ErrorLine("out of memory");
    return ExitStatus::Stopped;
  } catch (const std::exception& fault) {
    ErrorLine(std::string("internal error: ") + fault.what());
    return ExitStatus::Internal;
  }
}
