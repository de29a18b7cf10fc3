// make: a script from two trees (or two files).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "linefile/line_string.h"
#include "platform/platform.h"
#include "script/engine_run.h"
#include "script/output.h"
#include "script/section.h"
#include "script/tree_walk.h"
#include "script/verbs.h"

namespace {

constexpr std::size_t ProgressFrom = 300;  // files; fewer are done before anyone looks

struct Pair {
  std::string name;  // relative
  std::string oldPath, newPath;
};

struct Outcome {
  std::string script;
  std::uint64_t lineEndsOnly = 0;
  std::vector<std::string> problems;
  std::string wrongSection;  // the file whose section the engine's run does not confirm
  std::string longestName;   // of the headers, and its file in NEW
  std::string longestPath;
};

bool IsDirectory(const std::string& path) {
  std::vector<platform::Entry> entries;
  return platform::ListDirectory(platform::System(), path.c_str(), entries) == 0;
}

// The position of path's last separator, or npos.
std::size_t LastSeparator(const std::string& path) {
  for (std::size_t at = path.size(); at > 0; --at) {
    if (platform::IsSeparator(path[at - 1])) return at - 1;
  }
  return std::string::npos;
}

std::string BaseName(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && platform::IsSeparator(trimmed.back())) trimmed.pop_back();
  std::size_t slash = LastSeparator(trimmed);
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

bool Inside(const std::string& name, const std::string& dir) {
  return name.size() > dir.size() && name.compare(0, dir.size(), dir) == 0 &&
         name[dir.size()] == '/';
}

// The files of both trees by name; what is in one tree only becomes a problem.
bool PairTrees(const MakeOptions& options, std::vector<Pair>& pairs,
               std::vector<std::string>& problems) {
  std::vector<TreeEntry> oldEntries, newEntries;
  std::string failed;
  for (auto [root, entries] :
       {std::pair{&options.oldPath, &oldEntries}, std::pair{&options.newPath, &newEntries}}) {
    if (int code = WalkTree(*root, options.excluded, *entries, problems, failed); code != 0) {
      ErrorLine("cannot list " + failed + " (error " + std::to_string(code) + ")");
      return false;
    }
  }
  std::size_t i = 0, j = 0;
  std::string skipOld, skipNew;  // a directory of one tree only, whose entries go unnamed
  auto only = [&](const TreeEntry& entry, const std::string& root, const char* tree,
                  std::string& skip) {
    if (!skip.empty() && Inside(entry.name, skip)) return;
    if (entry.directory) skip = entry.name;
    if (entry.refused) return;  // the walk has said why
    problems.push_back(platform::JoinPath(root, entry.name) +
                       ":0: " + (entry.directory ? "a directory" : "a file") + " only in " + tree +
                       ", which zandrel cannot " + (tree[0] == 'N' ? "create" : "remove"));
  };
  while (i < oldEntries.size() || j < newEntries.size()) {
    int order = i == oldEntries.size()                                     ? 1
                : j == newEntries.size()                                   ? -1
                : oldEntries[i].name == newEntries[j].name                 ? 0
                : ComponentsBefore(oldEntries[i].name, newEntries[j].name) ? -1
                                                                           : 1;
    if (order < 0) {
      only(oldEntries[i++], options.oldPath, "OLD", skipOld);
    } else if (order > 0) {
      only(newEntries[j++], options.newPath, "NEW", skipNew);
    } else {
      const TreeEntry& a = oldEntries[i++];
      const TreeEntry& b = newEntries[j++];
      if (a.refused || b.refused) {
        if (a.directory) skipOld = a.name;
        if (b.directory) skipNew = b.name;
      } else if (a.directory != b.directory) {
        problems.push_back(platform::JoinPath(options.newPath, b.name) + ":0: a " +
                           (b.directory ? "directory" : "file") + " in NEW where OLD has a " +
                           (a.directory ? "directory" : "file"));
        if (a.directory) skipOld = a.name;
        if (b.directory) skipNew = b.name;
      } else if (!a.directory) {
        pairs.push_back({a.name, platform::JoinPath(options.oldPath, a.name),
                         platform::JoinPath(options.newPath, a.name)});
      }
    }
  }
  return true;
}

void ShowProgress(std::size_t done, std::size_t total) {
  ErrorText("\rzandrel-script: " + std::to_string(done) + " of " + std::to_string(total) +
            " files");
}

// The engine, run over the old file with the section, must write exactly the new lines. Its
// source directory is the empty answer, the shortest that zandrel takes, so that the longest
// name a header holds still fits into the source's path; the old file is served from the
// memory that holds it already.
bool Confirmed(const Pair& pair, SectionResult& section) {
  std::pair<std::string, std::string> served;
  // The path exactly as the engine joins it: the header's name, its separators made the
  // system's own.
  served.first = platform::Separator + HeaderName(pair.name);
  platform::UseNativeSeparators(served.first.data(), served.first.size());
  served.second = std::move(section.oldBytes);
  return EngineMakes("", section.text + "!!\r\n", section.newLines, &served);
}

Outcome PlanAll(const std::vector<Pair>& pairs) {
  Outcome outcome;
  bool progress = pairs.size() > ProgressFrom && ErrorIsTerminal();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (progress && i % 16 == 0) ShowProgress(i, pairs.size());
    const Pair& pair = pairs[i];
    SectionResult section = MakeSection(platform::System(), pair.name, pair.oldPath, pair.newPath);
    switch (section.verdict) {
      case Verdict::Same:
        break;
      case Verdict::LineEndsOnly:
        outcome.lineEndsOnly++;
        break;
      case Verdict::Refused:
        outcome.problems.insert(outcome.problems.end(), section.problems.begin(),
                                section.problems.end());
        break;
      case Verdict::Section:
        if (outcome.problems.empty() && outcome.wrongSection.empty()) {
          if (!Confirmed(pair, section)) outcome.wrongSection = pair.oldPath;
          outcome.script += section.text;
          if (pair.name.size() > outcome.longestName.size()) {
            outcome.longestName = pair.name;
            outcome.longestPath = pair.newPath;
          }
        }
        break;
    }
  }
  if (progress) ErrorText("\r\x1b[K");
  return outcome;
}

int WriteToOutput(const std::string& script) {
  OutputBuffer out;
  out.Add(script);
  return out.Flush();
}

// A new file beside path, moved over it once complete: a failure leaves what path held, and
// so does a signal that ends the process meanwhile, since the process is prepared as
// zandrel's own is (the new file goes first).
int WriteToFile(std::string path, const std::string& script) {
  platform::PrepareProcess();
  std::size_t slash = LastSeparator(path);
  if (slash == std::string::npos) {
    path = platform::JoinPath(".", path);
    slash = 1;
  }
  platform::Handle handle;
  int code = platform::CreateOutput(platform::System(), path.c_str(), slash, handle);
  if (code != 0) return code;
  if (!script.empty())
    code = platform::WriteAt(platform::System(), handle, 0, script.data(), script.size());
  if (code != 0) {
    platform::DiscardOutput(platform::System(), handle);
    return code;
  }
  return platform::CommitOutput(platform::System(), handle);
}

// Two files: one pair under the header's name.
void PairFiles(const MakeOptions& options, std::vector<Pair>& pairs) {
  std::string name = options.name.empty() ? BaseName(options.newPath) : options.name;
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  pairs.push_back({name, options.oldPath, options.newPath});
}

// zandrel joins each answer, a separator and a header's name within 255 bytes. Where the
// longest name leaves less room than a usual absolute answer needs, the script says so once.
constexpr std::size_t AnswerRoomToNote = 128;
void NoteAnswerRoom(const Outcome& outcome) {
  if (outcome.longestName.empty()) return;
  const std::size_t room = LineString::MaxLength - 1 - outcome.longestName.size();
  if (room >= AnswerRoomToNote) return;
  Problem(outcome.longestPath + ": zandrel's answers for this script may have at most " +
          std::to_string(room) + (room == 1 ? " byte" : " bytes"));
}

// Says on standard error why no script can be written, if anything stops it; true then.
bool Refused(const Outcome& outcome, std::vector<std::string> problems) {
  if (outcome.lineEndsOnly > 0) {
    ErrorLine(std::to_string(outcome.lineEndsOnly) +
              (outcome.lineEndsOnly == 1 ? " file differs" : " files differ") +
              " only in line ends or trailing blanks, which zandrel makes alike: no section");
  }
  problems.insert(problems.end(), outcome.problems.begin(), outcome.problems.end());
  if (!problems.empty()) {
    for (const std::string& problem : problems) Problem(problem);
    ErrorLine("nothing written: zandrel cannot make NEW from OLD (" +
              std::to_string(problems.size()) +
              (problems.size() == 1 ? " problem)" : " problems)"));
    return true;
  }
  if (!outcome.wrongSection.empty()) {
    ErrorLine("internal error: zandrel's engine, run over " + outcome.wrongSection +
              " with its section, does not give the new file; nothing written");
    return true;
  }
  return false;
}

int WriteScript(const MakeOptions& options, const std::string& script) {
  int code =
      options.outputPath.empty() ? WriteToOutput(script) : WriteToFile(options.outputPath, script);
  if (code != 0) {
    ErrorLine("cannot write the script to " +
              (options.outputPath.empty() ? std::string("standard output") : options.outputPath) +
              " (error " + std::to_string(code) + ")");
    return 2;
  }
  return 0;
}

}  // namespace

int Make(const MakeOptions& options) {
  bool oldIsDir = IsDirectory(options.oldPath);
  bool newIsDir = IsDirectory(options.newPath);
  if (oldIsDir != newIsDir) {
    ErrorLine("OLD and NEW must be two directories or two files");
    return 2;
  }
  std::vector<Pair> pairs;
  std::vector<std::string> problems;  // of the trees: files in one of them only
  if (oldIsDir) {
    if (!PairTrees(options, pairs, problems)) return 2;
  } else {
    PairFiles(options, pairs);
  }
  Outcome outcome = PlanAll(pairs);
  if (Refused(outcome, std::move(problems))) return 2;
  int status = WriteScript(options, outcome.script + "!!\r\n");
  if (status == 0) NoteAnswerRoom(outcome);
  return status;
}

Verb MakeVerb() {
  auto options = std::make_shared<MakeOptions>();
  auto store = [options](std::string MakeOptions::*field) {
    return [options, field](std::optional<std::string_view> value) {
      (*options).*field = *value;
      return std::string();
    };
  };
  return {
      .name = "make",
      .operands = "OLD NEW",
      .about =
          "writes a script that zandrel, run with OLD as the source directory,\n"
          "turns into NEW: every file that differs, as NEW has it, in zandrel's\n"
          "output form. OLD and NEW are two directories or two files.",
      .options =
          {
              {.shortName = 'o',
               .longName = "output",
               .takes = Option::Takes::Value,
               .valueName = "FILE",
               .help = "write the script to FILE instead of standard output",
               .take = store(&MakeOptions::outputPath)},
              {.shortName = 'x',
               .longName = "exclude",
               .takes = Option::Takes::Value,
               .valueName = "PATTERN",
               .repeats = true,
               .help = "leave out files and directories whose name matches PATTERN\n"
                       "(*, ?, [...]; may be given more than once)",
               .take =
                   [options](std::optional<std::string_view> value) {
                     options->excluded.emplace_back(*value);
                     return std::string();
                   }},
              {.longName = "name",
               .takes = Option::Takes::Value,
               .valueName = "NAME",
               .help = "the header name where OLD and NEW are files (default: NEW's name)",
               .take = store(&MakeOptions::name)},
          },
      .fewestOperands = 2,
      .mostOperands = 2,
      .operandsError = "make needs OLD and NEW",
      .run =
          [options](const std::vector<std::string>& operands) {
            options->oldPath = operands[0];
            options->newPath = operands[1];
            return Make(*options);
          },
  };
}
