// Command-line options by table: each verb lists its options once, and both the parsing and
// the usage text come from that list.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Option {
  enum class Takes {
    Nothing,      // a flag; "--flag=VALUE" is unknown
    Value,        // "-o FILE", "-oFILE", "--name NAME", "--name=NAME"
    InlineValue,  // only as "--name=VALUE"; the next word is never its value
  };
  char shortName = 0;              // 0: none
  std::string_view longName = {};  // without the dashes; empty: none
  Takes takes = Takes::Nothing;
  std::string_view valueName = {};  // FILE, PATTERN, WHEN
  bool repeats = false;             // may be given more than once: "[-x PATTERN]..." in the usage
  std::string_view help = {};       // its lines in the help, '\n' between them
  std::string_view needs = "a value";  // "... needs a value" where the value is missing
  // Takes the option's value, nullopt for a flag or an absent inline value; returns "" or the
  // usage error, which follows "VERB: ".
  std::function<std::string(std::optional<std::string_view> value)> take;
};

struct Verb {
  std::string_view name;
  std::string_view operands;  // as the usage shows them: "OLD NEW"
  std::string_view about;     // its lines in the help, '\n' between them
  std::vector<Option> options;
  std::size_t fewestOperands = 0, mostOperands = 0;
  std::string_view operandsError;  // the usage error for a wrong number of operands
  // Where given: "" or the usage error for operands that are there but cannot be used.
  std::function<std::string(const std::vector<std::string>& operands)> checkOperands = {};
  std::string_view exitStatuses;  // its paragraph in the verb's own help
  // The verb's work, once its options are taken; the exit status.
  std::function<int(const std::vector<std::string>& operands)> run;
};

// "zandrel-script make [-o FILE] [-x PATTERN]... [--name NAME] OLD NEW"
std::string UsageLine(const Verb& verb);
// What the verb does and each of its options, in two columns.
std::string VerbHelp(const Verb& verb);
// One entry of the help: left, then text from column 17, its further lines indented to it.
std::string HelpEntry(std::string_view left, std::string_view text);

struct ParsedArguments {
  enum class Outcome { Run, Help, UsageError } outcome = Outcome::Run;
  std::string error;  // UsageError: the message
  std::vector<std::string> operands;
};
// Parses the words after the verb: each option's take runs as the option comes; "--help"
// stops at once; "--" ends the options, and every other word is an operand.
ParsedArguments ParseArguments(const Verb& verb, const std::vector<std::string>& words);
