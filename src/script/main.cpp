// zandrel-script: makes zandrel scripts from two trees, and checks them before they run.
#include <string>
#include <string_view>
#include <vector>

#include "patch/run.h"
#include "script/output.h"
#include "script/verbs.h"

namespace {

const char Usage[] =
    "Usage: zandrel-script make [-o FILE] [-x PATTERN]... [--name NAME] OLD NEW\n"
    "       zandrel-script check [--dest DIR] [--diff] [--color[=WHEN]] SRC [SCRIPT]\n"
    "       zandrel-script apply [--mkdir] SRC DEST [SCRIPT]\n";

const char Help[] =
    "Makes zandrel scripts, and checks or previews them before they run.\n"
    "\n"
    "make OLD NEW     writes a script that zandrel, run with OLD as the source directory,\n"
    "                 turns into NEW: every file that differs, as NEW has it, in zandrel's\n"
    "                 output form. OLD and NEW are two directories or two files.\n"
    "  -o FILE        write the script to FILE instead of standard output\n"
    "  -x PATTERN     leave out files and directories whose name matches PATTERN\n"
    "                 (*, ?, [...]; may be given more than once)\n"
    "  --name NAME    the header name where OLD and NEW are files (default: NEW's name)\n"
    "\n"
    "check SRC [SCRIPT]  runs SCRIPT (default ./zandrel.dat) over the sources in SRC with\n"
    "                 zandrel's own engine, writing nothing, and prints for each section the\n"
    "                 lines copied, kept, dropped and inserted, the target's lines and those\n"
    "                 after the last block, which are not copied; then \"SUCCESS !\" or the\n"
    "                 failure report that zandrel would print.\n"
    "  --dest DIR     also make every check of creating each target under DIR\n"
    "  --diff         also show each section's changes as a unified diff\n"
    "  --color[=WHEN] colour the diff: auto (where standard output is a terminal; the\n"
    "                 default), always or never\n"
    "\n"
    "apply SRC DEST [SCRIPT]  runs SCRIPT (default ./zandrel.dat) as zandrel, run from the\n"
    "                 script's directory with the answers SRC and DEST, would: the same\n"
    "                 targets, texts and exit status, without the banner and the questions.\n"
    "  --mkdir        first create the directories of DEST that the targets need\n"
    "\n"
    "  --help         show this help\n"
    "  --version      show the version\n"
    "\n"
    "Exit status: 0 done (check: zandrel would succeed), 1 (check, apply) zandrel's\n"
    "failure report, 2 a usage error, a problem that stops make, an internal error, or\n"
    "(apply) zandrel's report of a processor fault or of memory running out.\n";

int UsageError(const std::string& message) {
  ErrorLine(message);
  ErrorText(Usage);
  ErrorText("Try 'zandrel-script --help' for more information.\n");
  return 2;
}

void Print(std::string_view text) {
  OutputBuffer out;
  out.Add(text);
}

// Options and operands of one verb: "-o FILE", "-oFILE", "--name NAME", "--name=NAME";
// "--" ends the options.
class Arguments {
 public:
  Arguments(int argc, char** argv)
      : args_(argc > 2 ? argv + 2 : argv, argc > 2 ? argv + argc : argv) {}

  // The next option, or empty at the end; operands are collected on the way.
  std::string NextOption() {
    while (at_ < args_.size()) {
      const std::string& arg = args_[at_++];
      if (arg == "--") {
        operands_.insert(operands_.end(), args_.begin() + static_cast<long>(at_), args_.end());
        at_ = args_.size();
        break;
      }
      if (arg.size() > 1 && arg[0] == '-') {
        std::size_t equals = arg.find('=');
        if (arg.starts_with("--") && equals != std::string::npos) {
          inlineValue_ = arg.substr(equals + 1);
          hasInline_ = true;
          return arg.substr(0, equals);
        }
        hasInline_ = false;
        if (!arg.starts_with("--") && arg.size() > 2) {
          inlineValue_ = arg.substr(2);
          hasInline_ = true;
          return arg.substr(0, 2);
        }
        return arg;
      }
      operands_.push_back(arg);
    }
    return "";
  }
  bool HasInlineValue() const { return hasInline_; }
  // The option's value; false where there is none.
  bool Value(std::string& value) {
    if (hasInline_) {
      value = inlineValue_;
      hasInline_ = false;
      return true;
    }
    if (at_ >= args_.size()) return false;
    value = args_[at_++];
    return true;
  }
  const std::vector<std::string>& Operands() const { return operands_; }

 private:
  std::vector<std::string> args_;
  std::vector<std::string> operands_;
  std::size_t at_ = 0;
  std::string inlineValue_;
  bool hasInline_ = false;
};

int RunMake(Arguments& args) {
  MakeOptions options;
  for (std::string option = args.NextOption(); !option.empty(); option = args.NextOption()) {
    std::string* value = option == "-o" || option == "--output" ? &options.outputPath
                         : option == "--name"                   ? &options.name
                                                                : nullptr;
    if (option == "-x" || option == "--exclude") {
      options.excluded.emplace_back();
      value = &options.excluded.back();
    }
    if (value == nullptr) return UsageError("make: unknown option " + option);
    if (!args.Value(*value)) return UsageError("make: " + option + " needs a value");
  }
  if (args.Operands().size() != 2) return UsageError("make needs OLD and NEW");
  options.oldPath = args.Operands()[0];
  options.newPath = args.Operands()[1];
  return Make(options);
}

int RunCheck(Arguments& args) {
  CheckOptions options;
  for (std::string option = args.NextOption(); !option.empty(); option = args.NextOption()) {
    if (option == "--dest") {
      if (!args.Value(options.destination) || options.destination.empty()) {
        return UsageError("check: --dest needs a directory");
      }
    } else if (option == "--diff" && !args.HasInlineValue()) {
      options.diff = true;
    } else if (option == "--color") {
      std::string when = "auto";
      if (args.HasInlineValue()) args.Value(when);
      if (when == "auto") {
        options.color = CheckOptions::Color::Auto;
      } else if (when == "always") {
        options.color = CheckOptions::Color::Always;
      } else if (when == "never") {
        options.color = CheckOptions::Color::Never;
      } else {
        return UsageError("check: --color takes auto, always or never");
      }
    } else {
      return UsageError("check: unknown option " + option);
    }
  }
  const std::vector<std::string>& operands = args.Operands();
  if (operands.empty() || operands.size() > 2)
    return UsageError("check needs SRC and at most one SCRIPT");
  options.sourceDir = operands[0];
  if (operands.size() == 2) options.scriptPath = operands[1];
  return Check(options);
}

const char ApplyHelp[] =
    "Usage: zandrel-script apply [--mkdir] SRC DEST [SCRIPT]\n"
    "\n"
    "Runs SCRIPT (default ./zandrel.dat) as zandrel, run from the script's directory with the\n"
    "answers SRC and DEST, would: the same targets, texts and exit status, without the banner\n"
    "and the questions. Relative SRC and DEST are taken from the script's directory.\n"
    "\n"
    "  --mkdir        first create the directories of DEST that the targets need\n"
    "  --help         show this help\n"
    "\n"
    "Exit status: 0 SUCCESS !, 1 zandrel's failure report, 2 a usage error or zandrel's\n"
    "report of a processor fault or of memory running out.\n";

int RunApply(Arguments& args) {
  ApplyOptions options;
  for (std::string option = args.NextOption(); !option.empty(); option = args.NextOption()) {
    if (option == "--help" && !args.HasInlineValue()) {
      Print(ApplyHelp);
      return 0;
    }
    if (option != "--mkdir" || args.HasInlineValue()) {
      return UsageError("apply: unknown option " + option);
    }
    options.makeDirectories = true;
  }
  const std::vector<std::string>& operands = args.Operands();
  if (operands.size() < 2 || operands.size() > 3) {
    return UsageError("apply needs SRC, DEST and at most one SCRIPT");
  }
  options.sourceDir = operands[0];
  options.destination = operands[1];
  if (operands.size() == 3) options.scriptPath = operands[2];
  // An empty answer (an unset variable) would name the root: zandrel's dialogue is the place
  // to mean that.
  if (AnswerOf(options.sourceDir).Empty() || AnswerOf(options.destination).Empty()) {
    return UsageError("apply: SRC and DEST must not be empty");
  }
  if (!NamesAFile(options.scriptPath)) {
    return UsageError("apply: SCRIPT must name a file, not '" + options.scriptPath + "'");
  }
  return Apply(options);
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view verb = argc > 1 ? argv[1] : "";
  if (verb == "--help" || verb == "-h") {
    Print(std::string(Usage) + "\n" + Help);
    return 0;
  }
  if (verb == "--version") {
    Print("zandrel-script " ZANDREL_VERSION "\n");
    return 0;
  }
  Arguments args(argc, argv);
  if (verb == "make") return RunMake(args);
  if (verb == "check") return RunCheck(args);
  if (verb == "apply") return RunApply(args);
  if (verb.empty()) return UsageError("a verb is needed: make, check or apply");
  return UsageError("unknown verb " + std::string(verb));
}
