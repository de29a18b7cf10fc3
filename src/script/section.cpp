#include "script/section.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "linefile/line_string.h"
#include "platform/platform.h"
#include "script/line_diff.h"
#include "script/plan.h"

namespace {

constexpr std::size_t MaxScriptPayload = 254;  // a script line holds 255 bytes, its tag first
constexpr char EndOfFileByte = 26;

std::string Problem(const std::string& path, std::uint64_t line, const std::string& reason) {
  return path + ":" + std::to_string(line) + ": " + reason;
}

bool HoldsEndOfFileByte(std::string_view text) {
  return text.find(EndOfFileByte) != std::string_view::npos;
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

bool SameLines(const FileLines& a, const FileLines& b) {
  return a.starts == b.starts && a.text == b.text;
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

std::string FlawReason(const RawFlaw& flaw, const char* what) {
  if (flaw.endOfFileByte) return std::string(what) + " cut at its byte 26";
  return std::string(what) + " cut to 255 of its " + std::to_string(flaw.length) + " bytes";
}

// What the raw bytes of the new file hold that no section can write, and the old lines that
// zandrel would copy changed where the new file keeps them.
void CheckRawFlaws(const std::vector<Hunk>& hunks, const RawFacts& oldFacts,
                   const RawFacts& newFacts, const std::string& oldPath, const std::string& newPath,
                   std::vector<std::string>& problems) {
  for (const RawFlaw& flaw : newFacts.flaws) {
    std::int64_t old = OldLineOf(hunks, flaw.line);
    const RawFlaw* oldFlaw = old < 0 ? nullptr : FlawAt(oldFacts, static_cast<std::uint64_t>(old));
    if (oldFlaw != nullptr && oldFlaw->hash == flaw.hash) {
      problems.push_back(Problem(oldPath, static_cast<std::uint64_t>(old) + 1,
                                 FlawReason(*oldFlaw, "a kept line that zandrel would copy")));
    } else if (flaw.endOfFileByte) {
      problems.push_back(
          Problem(newPath, flaw.line + 1, "a line with byte 26, which no script line can write"));
    } else {
      problems.push_back(Problem(newPath, flaw.line + 1,
                                 "a line of " + std::to_string(flaw.length) +
                                     " bytes, more than zandrel reads of a line (255)"));
    }
  }
  if (newFacts.hiddenFrom >= 0) {
    problems.push_back(Problem(newPath, static_cast<std::uint64_t>(newFacts.hiddenFrom) + 1,
                               "byte 26 ends the file for zandrel, and lines follow it"));
  }
}

// Inserted lines must fit in an insert line.
void CheckInserts(const std::vector<Block>& blocks, const FileLines& newLines,
                  const std::string& newPath, std::vector<std::string>& problems) {
  for (const Block& block : blocks) {
    for (std::uint64_t t = block.from; t < block.to; ++t) {
      std::string_view line = newLines.Line(t);
      if (line.size() > MaxScriptPayload) {
        problems.push_back(Problem(newPath, t + 1,
                                   "a line of 255 bytes or more to insert, more than an insert "
                                   "line holds (254)"));
      } else if (HoldsEndOfFileByte(line)) {
        problems.push_back(
            Problem(newPath, t + 1, "a line with byte 26, which no script line can write"));
      }
    }
  }
}

void AppendLine(std::string& text, char tag, std::string_view payload) {
  text += tag;
  text += payload;
  text += "\r\n";
}

// Scans a raw file beside the caller's work where the file is big enough to pay for a thread;
// the result is there once the object is gone.
class BackgroundScan {
 public:
  BackgroundScan(const RawFile& file, const FileLines& lines, RawFacts& facts, int& code) {
    if (file.length >= ThreadFrom) {
      thread_ =
          std::thread([file, &lines, &facts, &code] { code = ScanRawFile(file, lines, facts); });
    } else {
      code = ScanRawFile(file, lines, facts);
    }
  }
  ~BackgroundScan() {
    if (thread_.joinable()) thread_.join();
  }
  BackgroundScan(const BackgroundScan&) = delete;
  BackgroundScan& operator=(const BackgroundScan&) = delete;

 private:
  static constexpr std::uint64_t ThreadFrom = 8 << 20;
  std::thread thread_;
};

}  // namespace

std::string HeaderName(const std::string& name) {
  std::string header = name;
  std::replace(header.begin(), header.end(), '/', '\\');
  return header;
}

std::vector<std::string> NameProblems(const std::string& name, const std::string& shownPath) {
  std::vector<std::string> problems;
  auto refuse = [&](const std::string& reason) {
    problems.push_back(Problem(shownPath, 0, reason));
  };
  if (name.size() > MaxScriptPayload) refuse("a name of more than 254 bytes");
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
    if (platform::IsReservedName(std::string_view(name).substr(at, end - at))) {
      refuse("a name that this system keeps for a device or a stream, which zandrel refuses");
      break;
    }
    at = end + 1;
  }
  return problems;
}

SectionResult MakeSection(platform::Session& session, const std::string& name,
                          const std::string& oldPath, const std::string& newPath) {
  SectionResult result;
  FileLines oldLines;
  RawFacts oldFacts, newFacts;
  auto unreadable = [&](const std::string& path, int code) {
    result.verdict = Verdict::Refused;
    result.problems.push_back(
        Problem(path, 0, "cannot be read (error " + std::to_string(code) + ")"));
    return std::move(result);
  };
  if (oldPath.size() > LineString::MaxLength || newPath.size() > LineString::MaxLength) {
    // Too long for zandrel's line files, and so for zandrel: a problem only where they differ.
    bool same = false;
    if (int code = SameBytes(session, oldPath, newPath, same); code != 0)
      return unreadable(oldPath, code);
    if (same) return result;
    result.verdict = Verdict::Refused;
    result.problems = NameProblems(name, newPath);
    for (const std::string* path : {&oldPath, &newPath}) {
      if (path->size() > LineString::MaxLength) {
        result.problems.push_back(
            Problem(*path, 0, "a path of more than 255 bytes, which zandrel cannot open"));
      }
    }
    return result;
  }
  if (int code = ReadFileLines(session, oldPath, oldLines); code != 0)
    return unreadable(oldPath, code);
  RawFile oldRaw, newRaw;
  if (int code = OpenRawFile(session, oldPath, oldRaw); code != 0) return unreadable(oldPath, code);
  NumberedLines numbered;
  std::vector<Hunk> hunks;
  int oldCode = 0, newCode = 0, newReadCode = 0, newOpenCode = 0;
  {
    BackgroundScan oldScan(oldRaw, oldLines, oldFacts, oldCode);
    newReadCode = ReadFileLines(session, newPath, result.newLines);
    if (newReadCode == 0) newOpenCode = OpenRawFile(session, newPath, newRaw);
    if (newReadCode == 0 && newOpenCode == 0) {
      BackgroundScan newScan(newRaw, result.newLines, newFacts, newCode);
      // The diff does not wait for the scans: they only read.
      if (!SameLines(oldLines, result.newLines) && oldLines.Count() > 0) {
        numbered = NumberLines(oldLines, result.newLines);
        hunks = DiffLines(numbered);
      }
    }
  }
  CloseRawFile(oldRaw);
  if (newRaw.handle != -1) CloseRawFile(newRaw);
  if (newReadCode != 0) return unreadable(newPath, newReadCode);
  if (newOpenCode != 0) return unreadable(newPath, newOpenCode);
  if (oldCode != 0) return unreadable(oldPath, oldCode);
  if (newCode != 0) return unreadable(newPath, newCode);
  const FileLines& newLines = result.newLines;
  bool readAlike = SameLines(oldLines, newLines) && SameFlaws(oldFacts, newFacts);
  bool sameBytes = false;
  if (readAlike) {
    if (int code = SameBytes(session, oldPath, newPath, sameBytes); code != 0) {
      return unreadable(oldPath, code);
    }
    if (sameBytes) return result;
  }
  if (oldFacts.binary || newFacts.binary) {
    result.verdict = Verdict::Refused;
    result.problems.push_back(Problem(newFacts.binary ? newPath : oldPath, 0,
                                      "a binary file (a NUL byte in its first 8 KiB)"));
    return result;
  }
  if (readAlike) {
    result.verdict = Verdict::LineEndsOnly;
    return result;
  }

  std::vector<std::string>& problems = result.problems;
  problems = NameProblems(name, newPath);
  if (oldLines.Count() == 0) {
    problems.push_back(Problem(oldPath, 0, "no line for zandrel to anchor a block on"));
    result.verdict = Verdict::Refused;
    return result;
  }
  if (numbered.oldIds.empty()) {
    // Read alike, yet the raw bytes differ beyond what zandrel sees: the section writes the
    // whole file again, with no hunk.
    numbered = NumberLines(oldLines, newLines);
  }
  CheckRawFlaws(hunks, oldFacts, newFacts, oldPath, newPath, problems);
  std::vector<bool> anchorable(oldLines.Count());
  for (std::size_t i = 0; i < oldLines.Count(); ++i) {
    std::string_view line = oldLines.Line(i);
    anchorable[i] = line.size() <= MaxScriptPayload && !HoldsEndOfFileByte(line);
  }
  bool failed = false;
  std::vector<Block> blocks =
      PlanBlocks({numbered.oldIds, newLines.Count(), hunks, anchorable}, failed);
  numbered = {};
  if (failed) {
    problems.push_back(Problem(oldPath, 0,
                               "a line that must be dropped is longer than 254 bytes or holds "
                               "byte 26, so no anchor line can name it"));
  }
  CheckInserts(blocks, newLines, newPath, problems);
  if (!problems.empty()) {
    result.verdict = Verdict::Refused;
    return result;
  }

  result.verdict = Verdict::Section;
  AppendLine(result.text, '!', HeaderName(name));
  for (const Block& block : blocks) {
    AppendLine(result.text, '#', oldLines.Line(block.first));
    if (block.last > block.first) AppendLine(result.text, '#', oldLines.Line(block.last));
    for (std::uint64_t t = block.from; t < block.to; ++t)
      AppendLine(result.text, '>', newLines.Line(t));
  }
  return result;
}
