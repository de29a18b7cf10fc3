// The script reader, the file loop and the block engine.
#include <string>

#include "linefile/console.h"
#include "patch/run.h"

namespace {

[[noreturn]] void ScriptDamaged() {
  AbortPatch(InScriptDir("zandrel damaged or invalid !"));
}

bool HasTag(const LineString& line, char tag) {
  return !line.Empty() && line.First() == tag;
}

// The next line of f, trailing blanks removed, counted in counter. The failure texts are
// prefix + subject + suffix, built only when they are needed.
LineString ReadTrimmedLine(LineFile& f, std::uint16_t& counter, const char* endPrefix,
                           const LineString& subject, const char* suffix) {
  if (AtEnd(f)) AbortPatch(endPrefix + subject + suffix);
  LineString text = ReadLine(f);
  if (TakeIoStatus() != 0) AbortPatch("Read error from " + subject + suffix);
  RemoveTrailingBlanks(text);
  counter++;
  return text;
}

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

// path := dir + separator + name, cut at 255 bytes; false when it had to be cut, since a cut
// path names another file.
bool JoinPath(const LineString& dir, const LineString& name, LineString& path) {
  const char separator = PathSeparator();
  path = dir + std::string_view(&separator, 1) + name;
  return dir.length + 1u + name.length <= LineString::MaxLength;
}

void OpenSource(const LineString& name) {
  bool whole = JoinPath(Run.SourceDir, name, Run.SourcePath);
  if (whole) OpenForInput(*Run.Session, Run.SourceFile, Run.SourcePath);
  if (!whole || TakeIoStatus() != 0) AbortPatch("Could not open " + Run.SourcePath + " !");
}

void CreateTarget(const LineString& name) {
  bool whole = JoinPath(Run.TargetDir, name, Run.TargetPath);
  if (whole) OpenForOutput(*Run.Session, Run.TargetFile, Run.TargetPath, Run.TargetDir.length);
  if (!whole || TakeIoStatus() != 0) AbortPatch("Could not open " + Run.TargetPath + " !");
}

// Copies source lines to the target up to the first line equal to anchor, which is dropped.
void CopyUntil(const LineString& anchor, SectionTally& tally) {
  while (true) {
    // Runs of lines that need nothing but copying go through in one step; the line that
    // stops such a run takes the general way.
    std::uint32_t copied = CopyPlainLines(Run.SourceFile, Run.TargetFile, anchor);
    Run.SourceLineNo = static_cast<std::uint16_t>(Run.SourceLineNo + copied);
    tally.copied += copied;
    const LineString line = ReadSourceLine();  // built in place, never copied
    if (line == anchor) {
      tally.dropped++;
      return;
    }
    WriteTargetLine(line);
    tally.copied++;
  }
}

// Drops source lines up to and including the first line equal to anchor.
void DropThrough(const LineString& anchor, SectionTally& tally) {
  while (true) {
    const bool matches = ReadSourceLine() == anchor;
    tally.dropped++;
    if (matches) return;
  }
}

// The lines that the source still holds, read as zandrel would read them but not counted in
// SourceLineNo. A failed read ends the count: zandrel itself would not have read that far.
std::uint32_t CountRestOfSource() {
  std::uint32_t rest = 0;
  while (!AtEnd(Run.SourceFile)) {
    ReadLine(Run.SourceFile);
    if (TakeIoStatus() != 0) break;
    rest++;
  }
  (void)TakeIoStatus();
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

LineString ReadScriptLine() {
  static const std::string suffix = std::string(1, PathSeparator()) + "zandrel !";
  return ReadTrimmedLine(Run.ScriptFile, Run.ScriptLineNo,
                         "Unexpected end of patch file:", Run.ScriptDir, suffix.c_str());
}

LineString ReadSourceLine() {
  return ReadTrimmedLine(Run.SourceFile, Run.SourceLineNo,
                         "Unexpected end of source:", Run.SourcePath, " !");
}

void WriteTargetLine(const LineString& Text) {
  WriteLine(Run.TargetFile, Text);
  if (TakeIoStatus() != 0) AbortPatch("Write error to " + Run.TargetPath + " !");
}

void PatchAllFiles() {
  LineString line = ReadScriptLine();
  while (true) {
    if (!HasTag(line, '!')) ScriptDamaged();
    if (line.length >= 2 && line.text[1] == '!') return;
    LineString name = line;
    RemoveTag(name);
    if (IsForbiddenName(name)) ScriptDamaged();
    Run.Sections.push_back({name});
    UseNativeSeparators(name);
    OpenSource(name);
    CreateTarget(name);
    PatchOneFile(line);
    if (Run.CountTails) Run.Sections.back().tail = CountRestOfSource();
    CloseLineFile(Run.SourceFile);
    if (TakeIoStatus() != 0) AbortPatch("Could not close " + Run.SourcePath + " !");
    CloseLineFile(Run.TargetFile);
    if (TakeIoStatus() != 0) AbortPatch("Could not write " + Run.TargetPath + " !");
    Run.Sections.back().finished = true;
  }
}

void PatchOneFile(LineString& Terminator) {
  SectionTally& tally = Run.Sections.back();
  LineString line = ReadScriptLine();
  if (!HasTag(line, '#')) ScriptDamaged();
  while (true) {
    RemoveTag(line);
    CopyUntil(line, tally);
    BlockAnchors anchors;
    anchors.first = line;
    line = ReadScriptLine();
    if (HasTag(line, '#')) {
      RemoveTag(line);
      DropThrough(line, tally);
      anchors.second = line;
      anchors.hasSecond = true;
      line = ReadScriptLine();
      if (!HasTag(line, '>')) ScriptDamaged();
    }
    while (HasTag(line, '>')) {
      RemoveTag(line);
      WriteTargetLine(line);
      CountInsert(line, anchors, tally);
      line = ReadScriptLine();
    }
    if (HasTag(line, '!')) {
      Terminator = line;
      return;
    }
    if (!HasTag(line, '#')) ScriptDamaged();
  }
}
