#include "script/section.h"

#include <algorithm>
#include <utility>

#include "linefile/line_rules.h"
#include "linefile/line_string.h"
#include "platform/platform.h"
#include "script/line_diff.h"
#include "script/plan.h"

namespace {

constexpr std::size_t MaxScriptPayload = 254;  // a script line holds 255 bytes, its tag first

std::string Problem(const std::string& path, std::uint64_t line, const std::string& reason) {
  return path + ":" + std::to_string(line) + ": " + reason;
}

bool HoldsEndOfFileByte(std::string_view text) {
  return text.find(static_cast<char>(lines::EndOfFile)) != std::string_view::npos;
}

const RawFlaw* FlawAt(const RawFacts& facts, std::uint64_t line) {
  auto at = std::lower_bound(facts.flaws.begin(), facts.flaws.end(), line,
                             [](const RawFlaw& flaw, std::uint64_t l) { return flaw.line < l; });
  return at != facts.flaws.end() && at->line == line ? &*at : nullptr;
}

bool SameFlaws(const RawFacts& a, const RawFacts& b) {
  if (a.flaws.size() != b.flaws.size() || a.hiddenFrom != b.hiddenFrom ||
      a.hiddenHash != b.hiddenHash) {
    return false;
  }
  for (std::size_t i = 0; i < a.flaws.size(); ++i) {
    if (a.flaws[i].line != b.flaws[i].line || a.flaws[i].hash != b.flaws[i].hash) return false;
  }
  return true;
}

// The old line that new line t stays from, where it stays; -1 where it is new.
std::int64_t OldLineOf(const std::vector<Hunk>& hunks, std::uint64_t t) {
  std::uint64_t oldEnd = 0, newEnd = 0;
  for (const Hunk& hunk : hunks) {
    if (t < hunk.newStart) break;
    if (t < hunk.newEnd) return -1;
    oldEnd = hunk.oldEnd;
    newEnd = hunk.newEnd;
  }
  return static_cast<std::int64_t>(t - newEnd + oldEnd);
}

// The problems of one file, one line for each reason: where a reason holds for several lines,
// its first line is named and the others counted on it.
class FileProblems {
 public:
  void Add(const std::string& path, std::uint64_t line, std::string_view kind, std::string reason) {
    for (Entry& entry : entries_) {
      if (entry.kind == kind && entry.path == &path) {
        entry.more++;
        return;
      }
    }
    entries_.push_back({&path, line, kind, std::move(reason), 0});
  }
  void AppendTo(std::vector<std::string>& problems) const {
    for (const Entry& entry : entries_) {
      std::string problem = Problem(*entry.path, entry.line, entry.reason);
      if (entry.more > 0) {
        problem += " (and " + std::to_string(entry.more) +
                   (entry.more == 1 ? " more line like it)" : " more lines like it)");
      }
      problems.push_back(std::move(problem));
    }
  }

 private:
  struct Entry {
    const std::string* path;
    std::uint64_t line;
    std::string_view kind;
    std::string reason;
    std::uint64_t more;
  };
  std::vector<Entry> entries_;
};

std::string FlawReason(const RawFlaw& flaw, const char* what) {
  if (flaw.endOfFileByte) return std::string(what) + " cut at its byte 26";
  return std::string(what) + " cut to 255 of its " + std::to_string(flaw.length) + " bytes";
}

std::string TooLongToInsert(std::uint64_t length) {
  return "a line of " + std::to_string(length) +
         " bytes, longer than any insert line can hold (254 bytes)";
}

const char WithByte26[] = "a line with byte 26, which no script line can write";

// What the raw bytes of the new file hold that no section can write, and the old lines that
// zandrel would copy changed where the new file keeps them.
void CheckRawFlaws(const std::vector<Hunk>& hunks, const RawFacts& oldFacts,
                   const RawFacts& newFacts, const std::string& oldPath, const std::string& newPath,
                   FileProblems& problems) {
  for (const RawFlaw& flaw : newFacts.flaws) {
    std::int64_t old = OldLineOf(hunks, flaw.line);
    const RawFlaw* oldFlaw = old < 0 ? nullptr : FlawAt(oldFacts, static_cast<std::uint64_t>(old));
    if (oldFlaw != nullptr && oldFlaw->hash == flaw.hash) {
      problems.Add(oldPath, static_cast<std::uint64_t>(old) + 1, "kept",
                   FlawReason(*oldFlaw, "a kept line that zandrel would copy"));
    } else if (flaw.endOfFileByte) {
      problems.Add(newPath, flaw.line + 1, "26", WithByte26);
    } else {
      problems.Add(newPath, flaw.line + 1, "long", TooLongToInsert(flaw.length));
    }
  }
  if (newFacts.hiddenFrom >= 0) {
    problems.Add(newPath, static_cast<std::uint64_t>(newFacts.hiddenFrom) + 1, "hidden",
                 "byte 26 ends the file for zandrel, and lines follow it");
  }
}

// Inserted lines must fit in an insert line; a line whose raw text is flawed is said once, by
// CheckRawFlaws.
void CheckInserts(const std::vector<Block>& blocks, const FileLines& newLines,
                  const RawFacts& newFacts, const std::string& newPath, FileProblems& problems) {
  for (const Block& block : blocks) {
    for (std::uint64_t t = block.from; t < block.to; ++t) {
      if (FlawAt(newFacts, t) != nullptr) continue;
      std::string_view line = newLines.Line(t);
      if (line.size() > MaxScriptPayload) {
        problems.Add(newPath, t + 1, "long", TooLongToInsert(line.size()));
      } else if (HoldsEndOfFileByte(line)) {
        problems.Add(newPath, t + 1, "26", WithByte26);
      }
    }
  }
}

// The number, from 1, of the line that holds bytes[at], as zandrel's reader counts lines.
std::uint64_t LineOfByte(std::string_view bytes, std::size_t at) {
  std::uint64_t line = 1;
  for (std::size_t i = 0; i < at && i < bytes.size(); ++i) {
    if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')))
      line++;
  }
  return line;
}

void AppendLine(std::string& text, char tag, std::string_view payload) {
  text += tag;
  text += payload;
  text += "\r\n";
}

}  // namespace

std::string HeaderName(const std::string& name) {
  std::string header = name;
  std::replace(header.begin(), header.end(), '/', '\\');
  return header;
}

std::vector<std::string> NameProblems(const std::string& name, const std::string& shownPath) {
  std::vector<std::string> problems = NameReasons(name);
  for (std::string& problem : problems) problem = Problem(shownPath, 0, problem);
  return problems;
}

std::vector<std::string> NameReasons(const std::string& name) {
  std::vector<std::string> problems;
  auto refuse = [&](const std::string& reason) { problems.push_back(reason); };
  if (name.size() > MaxScriptPayload) refuse("a name of more than 254 bytes");
  // zandrel joins each answer, a separator and the name within its 255 bytes: both answers
  // would be empty, and the source would be its own target.
  if (name.size() == MaxScriptPayload) {
    refuse("a name of 254 bytes, which leaves zandrel's answers no room");
  }
  if (name.find_first_of("\r\n\x1a") != std::string::npos) {
    refuse("a name with a CR, LF or byte 26, which cannot stand in a header line");
  }
  if (name.find('\\') != std::string::npos) {
    refuse("a name with a backslash, which zandrel reads as a separator");
  }
  if (!name.empty() && name.back() == ' ') {
    refuse("a name ending in a blank, which a header line loses");
  }
  if (!name.empty() && name.front() == '!') {
    refuse("a name beginning with '!', which makes its header the end line");
  }
  for (std::size_t at = 0; at <= name.size();) {
    std::size_t end = std::min(name.find('/', at), name.size());
    if (std::string_view(name).substr(at, end - at) == "..") {
      refuse("a name with a '..' component, which zandrel refuses");
      break;
    }
    if (platform::IsReservedName(std::string_view(name).substr(at, end - at))) {
      refuse("a name that this system keeps for a device or a stream, which zandrel refuses");
      break;
    }
    at = end + 1;
  }
  return problems;
}

namespace {

// The stages of a section, as a pipeline: load both files, compare them, diff their lines,
// plan the blocks, refuse what zandrel cannot make, and emit the script lines. Each stage
// adds to one Section and says whether the pipeline goes on.
struct Section {
  platform::Session& session;
  const std::string& name;
  const std::string& oldPath;
  const std::string& newPath;
  const TreeRoots* roots;
  const WalkedIds& walked;
  LoadedFile oldFile = {}, newFile = {};
  CommonEnds common = {};  // lines that new shares with old at both ends
  NumberedLines numbered = {};
  std::vector<Hunk> hunks = {};
  std::vector<Block> blocks = {};
  bool planFailed = false;  // an old line that must be dropped cannot be anchored
  SectionResult result = {};
};

SectionResult Refused(SectionResult result, std::vector<std::string> problems) {
  result.verdict = Verdict::Refused;
  result.problems.insert(result.problems.end(), problems.begin(), problems.end());
  return result;
}

bool Load(Section& section) {
  LoadOutcome loaded = LoadPair(section.session, section.oldPath, section.newPath, section.oldFile,
                                section.newFile, section.roots, section.walked);
  if (loaded.identical) return false;  // Verdict::Same
  section.common = loaded.common;
  if (loaded.outOfTree) {
    section.result = Refused({}, {Problem(*loaded.path, 0, "a symbolic link out of the tree")});
    return false;
  }
  if (loaded.code == 0) return true;
  section.result = Refused(
      {}, {Problem(*loaded.path, 0, "cannot be read: " + platform::ErrorText(loaded.code))});
  return false;
}

// Whether the files need a section at all: not where zandrel reads both alike.
bool Compare(Section& section) {
  const LoadedFile& oldFile = section.oldFile;
  const LoadedFile& newFile = section.newFile;
  bool readAlike = SameLines(oldFile.lines, newFile.lines, section.common) &&
                   SameFlaws(oldFile.facts, newFile.facts);
  if (readAlike && oldFile.lines.bytes == newFile.lines.bytes) return false;  // Verdict::Same
  if (oldFile.facts.binary || newFile.facts.binary) {
    const LoadedFile& binary = newFile.facts.binary ? newFile : oldFile;
    const std::string& path = newFile.facts.binary ? section.newPath : section.oldPath;
    std::string_view bytes = binary.lines.bytes;
    section.result = Refused({}, {Problem(path, LineOfByte(bytes, bytes.find('\0')),
                                          "a binary file (a NUL byte in its first 8 KiB)")});
    return false;
  }
  if (readAlike) {
    section.result.verdict = Verdict::LineEndsOnly;
    return false;
  }
  section.result.problems = NameProblems(section.name, section.newPath);
  if (oldFile.lines.Count() == 0) {
    section.result =
        Refused(std::move(section.result),
                {Problem(section.oldPath, 0, "no line for zandrel to anchor a block on")});
    return false;
  }
  return true;
}

// Where zandrel reads both alike and only the raw bytes differ, there is no hunk: the
// section writes the whole file again.
void Diff(Section& section) {
  section.numbered = NumberLines(section.oldFile.lines, section.newFile.lines, section.common);
  if (!SameLines(section.oldFile.lines, section.newFile.lines, section.common)) {
    section.hunks = DiffLines(section.numbered);
  }
}

void Plan(Section& section) {
  const FileLines& oldLines = section.oldFile.lines;
  std::vector<bool> anchorable(oldLines.Count());
  // Most files hold no 26 at all: their lines need no search for one.
  const bool any26 = HoldsEndOfFileByte(oldLines.bytes);
  for (std::size_t i = 0; i < oldLines.Count(); ++i) {
    anchorable[i] =
        oldLines.Length(i) <= MaxScriptPayload && !(any26 && HoldsEndOfFileByte(oldLines.Line(i)));
  }
  section.blocks = PlanBlocks({section.numbered.oldIds, section.newFile.lines.Count(),
                               section.hunks, anchorable, section.numbered.unnumbered, &oldLines},
                              section.planFailed);
  section.numbered = {};
}

// The old line, from 1, that the plan could not drop: the first one in a hunk that no anchor
// line can name, else the first such line at all.
std::uint64_t UnanchorableDropped(const Section& section) {
  const FileLines& oldLines = section.oldFile.lines;
  auto unanchorable = [&](std::uint64_t i) {
    std::string_view line = oldLines.Line(i);
    return line.size() > MaxScriptPayload || HoldsEndOfFileByte(line);
  };
  for (const Hunk& hunk : section.hunks) {
    for (std::uint64_t i = hunk.oldStart; i < hunk.oldEnd; ++i) {
      if (unanchorable(i)) return i + 1;
    }
  }
  for (std::uint64_t i = 0; i < oldLines.Count(); ++i) {
    if (unanchorable(i)) return i + 1;
  }
  return 0;
}

// What the raw bytes and the plan hold that no section can write, in the order a reader of
// the problems expects: the name, the raw lines, the plan, the inserted lines.
bool Refuse(Section& section) {
  FileProblems problems;
  CheckRawFlaws(section.hunks, section.oldFile.facts, section.newFile.facts, section.oldPath,
                section.newPath, problems);
  if (section.planFailed) {
    problems.Add(section.oldPath, UnanchorableDropped(section), "plan",
                 "a line that must be dropped is longer than 254 bytes or holds byte 26, so no "
                 "anchor line can name it");
  }
  CheckInserts(section.blocks, section.newFile.lines, section.newFile.facts, section.newPath,
               problems);
  problems.AppendTo(section.result.problems);
  if (section.result.problems.empty()) return true;
  section.result.verdict = Verdict::Refused;
  return false;
}

void Emit(Section& section) {
  const FileLines& oldLines = section.oldFile.lines;
  const FileLines& newLines = section.newFile.lines;
  std::string& text = section.result.text;
  AppendLine(text, '!', HeaderName(section.name));
  for (const Block& block : section.blocks) {
    AppendLine(text, '#', oldLines.Line(block.first));
    if (block.last > block.first) AppendLine(text, '#', oldLines.Line(block.last));
    for (std::uint64_t t = block.from; t < block.to; ++t) AppendLine(text, '>', newLines.Line(t));
  }
  section.result.verdict = Verdict::Section;
  section.result.oldBytes = std::move(section.oldFile.lines.bytes);
  section.result.newLines = std::move(section.newFile.lines);
}

}  // namespace

SectionResult MakeSection(platform::Session& session, const std::string& name,
                          const std::string& oldPath, const std::string& newPath,
                          const TreeRoots* roots, const WalkedIds& walked) {
  Section section{session, name, oldPath, newPath, roots, walked};
  if (!Load(section)) return std::move(section.result);
  if (!Compare(section)) return std::move(section.result);
  Diff(section);
  Plan(section);
  if (!Refuse(section)) return std::move(section.result);
  Emit(section);
  return std::move(section.result);
}
