// The script reader, the file loop and the block engine.
#include <string>

#include "linefile/console.h"
#include "patch/run.h"

namespace {

[[noreturn]] void ScriptDamaged(Run& run) {
  AbortPatch(run, InScriptDir(run, "zandrel damaged or invalid !"));
}

bool HasTag(const LineString& line, char tag) {
  return !line.Empty() && line.First() == tag;
}

// The next line of f, trailing blanks removed, counted in counter. The failure texts are
// prefix + subject + suffix, built only when they are needed.
LineString ReadTrimmedLine(Run& run, LineFile& f, std::uint16_t& counter, const char* endPrefix,
                           const LineString& subject, const char* suffix) {
  if (AtEnd(f)) AbortPatch(run, endPrefix + subject + suffix);
  LineString text = ReadLine(f);
  if (TakeIoStatus(run.Io) != 0) AbortPatch(run, "Read error from " + subject + suffix);
  RemoveTrailingBlanks(text);
  counter++;
  return text;
}

}  // namespace

// A header name that must not be opened: a ".." component would reach outside the two
// directories, a zero byte would end the name early for the system, and some names are the
// system's own (devices, data streams).
bool IsForbiddenName(const LineString& name) {
  std::string_view rest = name.View();
  if (rest.find('\0') != std::string_view::npos) return true;
  while (true) {
    std::size_t end = rest.find_first_of("/\\");
    std::string_view component = rest.substr(0, end);
    if (component == ".." || IsReservedName(component)) return true;
    if (end == std::string_view::npos) return false;
    rest.remove_prefix(end + 1);
  }
}

namespace {

// path := dir + separator + name, cut at 255 bytes; false when it had to be cut, since a cut
// path names another file, or when the joining made a path that leads elsewhere than dir
// (another machine, a device).
bool JoinPath(const LineString& dir, const LineString& name, LineString& path) {
  const char separator = PathSeparator();
  path = dir + std::string_view(&separator, 1) + name;
  return dir.length + 1u + name.length <= LineString::MaxLength && !JoinLeavesTheAnswer(dir, path);
}

void OpenSource(Run& run, const LineString& name) {
  bool whole = JoinPath(run.SourceDir, name, run.SourcePath);
  if (whole) OpenForInput(run.SourceFile, run.SourcePath);
  if (!whole || TakeIoStatus(run.Io) != 0) {
    AbortPatch(run, "Could not open " + run.SourcePath + " !");
  }
}

void CreateTarget(Run& run, const LineString& name) {
  bool whole = JoinPath(run.TargetDir, name, run.TargetPath);
  if (whole) OpenForOutput(run.TargetFile, run.TargetPath, run.TargetDir.length);
  if (!whole || TakeIoStatus(run.Io) != 0) {
    AbortPatch(run, "Could not open " + run.TargetPath + " !");
  }
}

// Copies source lines to the target up to the first line equal to anchor, which is dropped.
void CopyUntil(Run& run, const LineString& anchor, SectionTally& tally) {
  while (true) {
    // Runs of lines that need nothing but copying go through in one step; the line that
    // stops such a run takes the general way.
    std::uint32_t copied = CopyPlainLines(run.SourceFile, run.TargetFile, anchor);
    run.SourceLineNo = static_cast<std::uint16_t>(run.SourceLineNo + copied);
    tally.copied += copied;
    const LineString line = ReadSourceLine(run);  // built in place, never copied
    if (line == anchor) {
      tally.dropped++;
      return;
    }
    WriteTargetLine(run, line);
    tally.copied++;
  }
}

// Drops source lines up to and including the first line equal to anchor.
void DropThrough(Run& run, const LineString& anchor, SectionTally& tally) {
  while (true) {
    const bool matches = ReadSourceLine(run) == anchor;
    tally.dropped++;
    if (matches) return;
  }
}

// The lines that the source still holds, read as zandrel would read them but not counted in
// SourceLineNo. A failed read ends the count: zandrel itself would not have read that far.
std::uint32_t CountRestOfSource(Run& run) {
  std::uint32_t rest = 0;
  while (!AtEnd(run.SourceFile)) {
    ReadLine(run.SourceFile);
    if (TakeIoStatus(run.Io) != 0) break;
    rest++;
  }
  (void)TakeIoStatus(run.Io);
  return rest;
}

// A block's anchors, to tell which of its insert lines write an anchored line again: such a
// line is tallied as kept, not as dropped and inserted, once for each anchor.
struct BlockAnchors {
  LineString first;
  LineString second;
  bool hasSecond = false;
  bool firstKept = false;
  bool secondKept = false;
};

void CountInsert(const LineString& text, BlockAnchors& anchors, SectionTally& tally) {
  bool* kept = nullptr;
  if (!anchors.firstKept && text == anchors.first) {
    kept = &anchors.firstKept;
  } else if (anchors.hasSecond && !anchors.secondKept && text == anchors.second) {
    kept = &anchors.secondKept;
  }
  if (kept == nullptr) {
    tally.inserted++;
    return;
  }
  *kept = true;
  tally.kept++;
  tally.dropped--;
}

}  // namespace

LineString ReadScriptLine(Run& run) {
  static const std::string suffix = std::string(1, PathSeparator()) + "zandrel !";
  return ReadTrimmedLine(run, run.ScriptFile, run.ScriptLineNo,
                         "Unexpected end of patch file:", run.ScriptDir, suffix.c_str());
}

LineString ReadSourceLine(Run& run) {
  return ReadTrimmedLine(run, run.SourceFile, run.SourceLineNo,
                         "Unexpected end of source:", run.SourcePath, " !");
}

void WriteTargetLine(Run& run, const LineString& text) {
  WriteLine(run.TargetFile, text);
  if (TakeIoStatus(run.Io) != 0) AbortPatch(run, "Write error to " + run.TargetPath + " !");
}

void PatchAllFiles(Run& run) {
  LineString line = ReadScriptLine(run);
  while (true) {
    if (!HasTag(line, '!')) ScriptDamaged(run);
    if (line.length >= 2 && line.text[1] == '!') return;
    LineString name = line;
    RemoveTag(name);
    if (IsForbiddenName(name)) ScriptDamaged(run);
    run.Sections.push_back({name});
    UseNativeSeparators(name);
    OpenSource(run, name);
    CreateTarget(run, name);
    PatchOneFile(run, line);
    if (run.CountTails) run.Sections.back().tail = CountRestOfSource(run);
    CloseLineFile(run.SourceFile);
    if (TakeIoStatus(run.Io) != 0) AbortPatch(run, "Could not close " + run.SourcePath + " !");
    CloseLineFile(run.TargetFile);
    if (TakeIoStatus(run.Io) != 0) AbortPatch(run, "Could not write " + run.TargetPath + " !");
    run.Sections.back().finished = true;
  }
}

void PatchOneFile(Run& run, LineString& terminator) {
  SectionTally& tally = run.Sections.back();
  LineString line = ReadScriptLine(run);
  if (!HasTag(line, '#')) ScriptDamaged(run);
  while (true) {
    RemoveTag(line);
    CopyUntil(run, line, tally);
    BlockAnchors anchors;
    anchors.first = line;
    line = ReadScriptLine(run);
    if (HasTag(line, '#')) {
      RemoveTag(line);
      DropThrough(run, line, tally);
      anchors.second = line;
      anchors.hasSecond = true;
      line = ReadScriptLine(run);
      if (!HasTag(line, '>')) ScriptDamaged(run);
    }
    while (HasTag(line, '>')) {
      RemoveTag(line);
      WriteTargetLine(run, line);
      CountInsert(line, anchors, tally);
      line = ReadScriptLine(run);
    }
    if (HasTag(line, '!')) {
      terminator = line;
      return;
    }
    if (!HasTag(line, '#')) ScriptDamaged(run);
  }
}
