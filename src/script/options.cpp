/*
 * Matches command-line words against a verb's option table and builds the usage and help text from
 * the same table. ParseArguments goes through the words once: Split parts an option from a value
 * in the same word, Find looks the name up, and the option's take gets the value at once. Operands
 * are gathered on the way and checked after the last word.
 */
#include "script/options.h"

namespace {

constexpr std::size_t HelpColumn = 17;

// The option as the usage and the help show it: its short name where it has one.
std::string Shown(const Option& option) {
  std::string shown = option.shortName != 0 ? std::string{'-', option.shortName}
                                            : std::string("--").append(option.longName);
  if (option.takes == Option::Takes::Value) shown.append(" ").append(option.valueName);
  if (option.takes == Option::Takes::InlineValue) {
    shown.append("[=").append(option.valueName).append("]");
  }
  return shown;
}

// A word that starts an option: "--name", "--name=VALUE", "-c" or "-cVALUE".
struct OptionWord {
  std::string name;  // with its dashes
  std::optional<std::string> inlineValue;
};

OptionWord Split(const std::string& word) {
  if (word.starts_with("--")) {
    // Only the first '=' splits: "--name=a=b" gives the value "a=b", and "--name=" gives an empty
    // value, which still counts as given.
    std::size_t equals = word.find('=');
    if (equals == std::string::npos) return {word, std::nullopt};
    return {word.substr(0, equals), word.substr(equals + 1)};
  }
  if (word.size() > 2) return {word.substr(0, 2), word.substr(2)};
  return {word, std::nullopt};
}

const Option* Find(const Verb& verb, const std::string& name) {
  for (const Option& option : verb.options) {
    bool isShort = name.size() == 2 && option.shortName != 0 && name[1] == option.shortName;
    // Without the check for an empty long name, "--=x", whose name part is just "--", would match
    // an option that has none.
    bool isLong = name.starts_with("--") && !option.longName.empty() &&
                  std::string_view(name).substr(2) == option.longName;
    if (isShort || isLong) return &option;
  }
  return nullptr;
}

}  // namespace

std::string HelpEntry(std::string_view left, std::string_view text) {
  std::string entry(left);
  // A left part of 9 characters gets 8 spaces; one of 17 or more gets 2, so its text starts
  // further right.
  entry.append(entry.size() < HelpColumn ? HelpColumn - entry.size() : 2, ' ');
  // The <= lets an empty text run once, so that its entry still ends in a newline.
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = std::min(text.find('\n', at), text.size());
    if (at > 0) entry.append(HelpColumn, ' ');
    entry.append(text.substr(at, end - at)).append("\n");
    at = end + 1;
  }
  return entry;
}

std::string UsageLine(const Verb& verb) {
  std::string line = "zandrel-script " + std::string(verb.name);
  for (const Option& option : verb.options) {
    line += " [" + Shown(option) + "]";
    if (option.repeats) line += "...";
  }
  return line + " " + std::string(verb.operands);
}

std::string VerbHelp(const Verb& verb) {
  std::string help =
      HelpEntry(std::string(verb.name) + " " + std::string(verb.operands), verb.about);
  for (const Option& option : verb.options) help += HelpEntry("  " + Shown(option), option.help);
  return help;
}

ParsedArguments ParseArguments(const Verb& verb, const std::vector<std::string>& words) {
  ParsedArguments parsed;
  auto fail = [&](const std::string& message) {
    parsed.outcome = ParsedArguments::Outcome::UsageError;
    parsed.error = message;
    return parsed;
  };
  const std::string prefix = std::string(verb.name) + ": ";
  for (std::size_t at = 0; at < words.size();) {
    const std::string& word = words[at++];
    if (word == "--") {
      parsed.operands.insert(parsed.operands.end(), words.begin() + static_cast<long>(at),
                             words.end());
      break;
    }
    if (word.size() < 2 || word[0] != '-') {
      parsed.operands.push_back(word);
      continue;
    }
    OptionWord split = Split(word);
    if (split.name == "--help" && !split.inlineValue) {
      parsed.outcome = ParsedArguments::Outcome::Help;
      return parsed;
    }
    const Option* option = Find(verb, split.name);
    // A flag with text attached is refused, so "-ab" is not read as "-a -b" where -a is a flag.
    if (option == nullptr || (option->takes == Option::Takes::Nothing && split.inlineValue)) {
      return fail(prefix + "unknown option " + split.name);
    }
    std::optional<std::string> value = split.inlineValue;
    if (option->takes == Option::Takes::Value && !value) {
      // The next word is taken whatever it looks like: after "-o", even "--" is the value.
      if (at == words.size())
        return fail(prefix + split.name + " needs " + std::string(option->needs));
      value = words[at++];
    }
    // take gets a view into value, which is gone after this pass of the loop, so a take that keeps
    // the text must copy it.
    if (std::string error = option->take(value); !error.empty()) return fail(prefix + error);
  }
  std::size_t count = parsed.operands.size();
  // The count is checked first, so checkOperands can rely on having at least fewestOperands
  // entries.
  if (count < verb.fewestOperands || count > verb.mostOperands) {
    return fail(std::string(verb.operandsError));
  }
  if (verb.checkOperands) {
    if (std::string error = verb.checkOperands(parsed.operands); !error.empty()) return fail(error);
  }
  return parsed;
}
