// check: what zandrel would do with a script, from zandrel's own engine, writing nothing.
#include <memory>
#include <optional>
#include <vector>

#include "patch/run.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "script/case_names.h"
#include "script/directories.h"
#include "script/engine_run.h"
#include "script/output.h"
#include "script/script_path.h"
#include "script/unified_diff.h"
#include "script/verbs.h"

namespace {

// What the texts name the target directory by when no --dest is given; nothing is created.
const char NoDestination[] = "DEST";

// The name of a header as the platform joins it.
std::string NativeName(const LineString& header) {
  std::string name(header.View());
  platform::UseNativeSeparators(name.data(), name.size());
  return name;
}

std::string Lines(std::uint32_t count) {
  return std::to_string(count) + (count == 1 ? " line" : " lines");
}

// One line per section: what became of its source lines, and what the target holds.
std::string Tally(const SectionTally& section) {
  std::string line = Visible(section.name.View());
  line += ": " + std::to_string(section.copied) + " copied, " + std::to_string(section.kept) +
          " kept, " + std::to_string(section.dropped) + " dropped, " +
          std::to_string(section.inserted) + " inserted";
  if (!section.finished) return line + " (the run ends in this section)\n";
  line += "; " + Lines(section.copied + section.kept + section.inserted) + " in the target";
  if (section.tail > 0) line += "; " + Lines(section.tail) + " after the last block not copied";
  return line + "\n";
}

// Whether a later finished section writes the same target again: zandrel finds the first one's
// target ignoring case and replaces it, so what the first one cut is not what the run leaves.
bool ReplacedLater(const std::vector<SectionTally>& sections, std::size_t index) {
  const std::string name = NativeName(sections[index].name);
  for (std::size_t later = index + 1; later < sections.size(); ++later) {
    if (sections[later].finished &&
        EqualIgnoringAsciiCase(NativeName(sections[later].name), name)) {
      return true;
    }
  }
  return false;
}

// A summary of the sections that end before their source does: a run that cuts a file short
// succeeds all the same. A section whose target a later one replaces leaves no cut file.
std::string TailSummary(const std::vector<SectionTally>& sections) {
  std::uint32_t cut = 0;
  std::uint32_t lines = 0;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const SectionTally& section = sections[i];
    if (!section.finished || section.tail == 0 || ReplacedLater(sections, i)) continue;
    cut++;
    lines += section.tail;
  }
  if (cut == 0) return "";
  return std::to_string(cut) + " of " + std::to_string(sections.size()) +
         (sections.size() == 1 ? " section" : " sections") +
         (cut == 1 ? " ends before its source: " : " end before their sources: ") + Lines(lines) +
         " after the last block not copied\n";
}

// On a terminal every line ends as zandrel's own report does, in CR LF.
std::string WithLineEnds(const std::string& text, bool crlf) {
  if (!crlf) return text;
  std::string converted;
  converted.reserve(text.size() + text.size() / 32);
  for (char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

// The diff of one section, the source read as the run read it: its path from the answer, taken
// from the script's directory, which is the current one.
std::string SectionDiff(const ScriptRun& script, const SectionTally& section,
                        const platform::CapturedFile& output, DiffStyle style) {
  std::string name = NativeName(section.name);
  std::string sourcePath = std::string(script.sourceDir.View()) + platform::Separator + name;
  LoadedFile source;
  if (int code = LoadFile(platform::System(), sourcePath, source); code != 0) {
    ErrorLine("cannot read " + sourcePath + " for the diff: " + platform::ErrorText(code));
    return "";
  }
  return UnifiedDiff(sourcePath, source.lines,
                     std::string(script.targetDir.View()) + platform::Separator + name,
                     TargetLines(output.bytes), style);
}

}  // namespace

int Check(const CheckOptions& options) {
  // The run of zandrel in the script's directory with the operands typed as its answers.
  ScriptRun script;
  script.sourceDir = AnswerOf(options.sourceDir);
  script.targetDir =
      options.destination.empty() ? LineString(NoDestination) : AnswerOf(options.destination);
  script.countTails = true;
  EnterScriptDirectory(options.scriptPath, script);
  platform::Capture capture;
  capture.checkTargets = !options.destination.empty();
  capture.keepBytes = options.diff;  // only the diff looks at what zandrel would write
  platform::MemorySession session(capture);
  RunResult run = RunScript(session, script);
  // The diff keeps every byte that zandrel would only stream: where that runs out, the
  // shortage is check's own, and the run's outcome says nothing about zandrel's.
  if (capture.keptBytesRanOut) {
    ErrorLine("out of memory");
    return ExitStatus::Stopped;
  }

  const bool terminal = OutputIsTerminal();
  // A terminal obeys the control bytes of a text, which could hide or forge lines of the diff.
  DiffStyle style{.colors = options.color == CheckOptions::Color::Always ||
                            (options.color == CheckOptions::Color::Auto && terminal),
                  .showControls = terminal,
                  .utf8 = terminal && TerminalTakesUtf8()};
  OutputBuffer out;
  for (std::size_t i = 0; i < run.sections.size(); ++i) {
    const SectionTally& section = run.sections[i];
    out.Add(WithLineEnds(Tally(section), terminal));
    if (options.diff && section.finished && i < capture.outputs.size() &&
        capture.outputs[i].committed) {
      out.Add(WithLineEnds(SectionDiff(script, section, capture.outputs[i], style), terminal));
    }
  }
  out.Add(WithLineEnds(TailSummary(run.sections), terminal));
  if (!options.destination.empty()) {
    out.Add(WithLineEnds(MissingDirectoryLines(script, options.scriptPath), terminal));
  }
  out.Add(capture.console);
  if (int code = out.Flush(); code != 0) {
    ErrorLine("cannot write the report: " + platform::ErrorText(code));
    return ExitStatus::Stopped;
  }
  return run.status;
}

Verb CheckVerb() {
  auto options = std::make_shared<CheckOptions>();
  return {
      .name = "check",
      .operands = "SRC [SCRIPT]",
      .about =
          "runs SCRIPT (default ./zandrel.dat) over the sources in SRC with\n"
          "zandrel's own engine, writing nothing, and prints for each section the\n"
          "lines copied, kept, dropped and inserted, the target's lines and those\n"
          "after the last block, which are not copied; then \"SUCCESS !\" or the\n"
          "failure report that zandrel, run from the script's directory with the\n"
          "answers SRC and DIR, would print. Relative SRC and DIR are taken from\n"
          "the script's directory.",
      .options =
          {
              {.longName = "dest",
               .takes = Option::Takes::Value,
               .valueName = "DIR",
               .help = "also make every check of creating each target under DIR",
               .needs = "a directory",
               .take =
                   [options](std::optional<std::string_view> value) {
                     if (value->empty()) return std::string("--dest needs a directory");
                     options->destination = *value;
                     return std::string();
                   }},
              {.longName = "diff",
               .help = "also show each section's changes as a unified diff",
               .take =
                   [options](std::optional<std::string_view>) {
                     options->diff = true;
                     return std::string();
                   }},
              {.longName = "color",
               .takes = Option::Takes::InlineValue,
               .valueName = "WHEN",
               .help = "colour the diff: auto (where standard output is a terminal; the\n"
                       "default), always or never",
               .take =
                   [options](std::optional<std::string_view> when) {
                     using Color = CheckOptions::Color;
                     std::string_view w = when.value_or("auto");
                     if (w != "auto" && w != "always" && w != "never") {
                       return std::string("--color takes auto, always or never");
                     }
                     options->color = w == "auto"     ? Color::Auto
                                      : w == "always" ? Color::Always
                                                      : Color::Never;
                     return std::string();
                   }},
          },
      .fewestOperands = 1,
      .mostOperands = 2,
      .operandsError = "check needs SRC and at most one SCRIPT",
      .checkOperands =
          [](const std::vector<std::string>& operands) {
            if (operands.size() == 2 && !NamesAFile(operands[1])) {
              return "check: SCRIPT must name a file, not '" + operands[1] + "'";
            }
            return std::string();
          },
      .exitStatuses =
          "Exit status: 0 zandrel would succeed, 1 zandrel would fail (its report is\n"
          "shown), 2 a usage error or a problem that stops the check, 3 an internal error.\n",
      .run =
          [options](const std::vector<std::string>& operands) {
            options->sourceDir = operands[0];
            if (operands.size() == 2) options->scriptPath = operands[1];
            return Check(*options);
          },
  };
}
