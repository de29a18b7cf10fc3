// check: what zandrel would do with a script, from zandrel's own engine, writing nothing.
#include <memory>
#include <optional>
#include <vector>

#include "patch/run.h"
#include "platform/memory.h"
#include "platform/platform.h"
#include "script/engine_run.h"
#include "script/output.h"
#include "script/unified_diff.h"
#include "script/verbs.h"

namespace {

// What the texts name the target directory by when no --dest is given; nothing is created.
const char NoDestination[] = "DEST";

// The components of path without "." and with each ".." taking the one before it away, as
// the current directory of a zandrel run from there names itself (symbolic links aside). The
// root that path starts from stays as it is.
std::string Normalized(const std::string& path) {
  std::size_t root = platform::RootLength(path);
  std::vector<std::string> parts;
  std::size_t at = root;
  while (at <= path.size()) {
    std::size_t end = at;
    while (end < path.size() && !platform::IsSeparator(path[end])) ++end;
    std::string part = path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string normal = path.substr(0, root);
  for (const std::string& part : parts) normal = platform::JoinPath(normal, part);
  return normal.empty() ? std::string(1, platform::Separator) : normal;
}

std::string Absolute(const std::string& path) {
  if (platform::IsAbsolutePath(path)) return Normalized(path);
  std::unique_ptr<char[]> buffer(new char[4096]);
  if (!platform::CurrentDirectory(platform::System(), buffer.get(), 4096)) return path;
  return Normalized(platform::JoinPath(buffer.get(), path));
}

std::string DirectoryOf(const std::string& path) {
  std::size_t at = path.rfind(platform::Separator);
  return at == std::string::npos ? "" : path.substr(0, at);
}

// The name of a header as the platform joins it.
std::string NativeName(const LineString& header) {
  std::string name(header.View());
  platform::UseNativeSeparators(name.data(), name.size());
  return name;
}

std::string Tally(const SectionTally& section) {
  std::string line(section.name.View());
  line += ": " + std::to_string(section.copied) + " copied, " + std::to_string(section.dropped) +
          " dropped, " + std::to_string(section.inserted) + " inserted";
  if (!section.finished) line += " (the run ends in this section)";
  return line + "\n";
}

std::string SectionDiff(const CheckOptions& options, const std::string& target,
                        const SectionTally& section, const platform::CapturedFile& output,
                        DiffColors colors) {
  std::string name = NativeName(section.name);
  std::string sourcePath = options.sourceDir + platform::Separator + name;
  LoadedFile source;
  if (int code = LoadFile(platform::System(), sourcePath, source); code != 0) {
    ErrorLine("cannot read " + sourcePath + " for the diff (error " + std::to_string(code) + ")");
    return "";
  }
  return UnifiedDiff(sourcePath, source.lines, target + platform::Separator + name,
                     TargetLines(output.bytes), colors);
}

}  // namespace

int Check(const CheckOptions& options) {
  std::string scriptPath = Absolute(options.scriptPath);
  std::string scriptDir = DirectoryOf(scriptPath);
  std::string target = options.destination.empty() ? NoDestination : options.destination;
  platform::Capture capture;
  capture.checkTargets = !options.destination.empty();
  capture.keepBytes = options.diff;  // only the diff looks at what zandrel would write
  platform::MemorySession session(capture);
  RunResult run = RunScript(session, {LineString(scriptDir), LineString(scriptPath),
                                      LineString(options.sourceDir), LineString(target)});

  DiffColors colors{options.color == CheckOptions::Color::Always ||
                    (options.color == CheckOptions::Color::Auto && OutputIsTerminal())};
  OutputBuffer out;
  for (std::size_t i = 0; i < run.sections.size(); ++i) {
    const SectionTally& section = run.sections[i];
    out.Add(Tally(section));
    if (options.diff && section.finished && i < capture.outputs.size() &&
        capture.outputs[i].committed) {
      out.Add(SectionDiff(options, target, section, capture.outputs[i], colors));
    }
  }
  out.Add(capture.console);
  if (int code = out.Flush(); code != 0) {
    ErrorLine("cannot write the report (error " + std::to_string(code) + ")");
    return 2;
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
          "lines copied, dropped and inserted, then \"SUCCESS !\" or the failure\n"
          "report that zandrel would print.",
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
      .run =
          [options](const std::vector<std::string>& operands) {
            options->sourceDir = operands[0];
            if (operands.size() == 2) options->scriptPath = operands[1];
            return Check(*options);
          },
  };
}
