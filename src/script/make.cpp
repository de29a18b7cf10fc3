// make: a script from two trees (or two files).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "linefile/line_string.h"
#include "platform/platform.h"
#include "platform/streams.h"
#include "script/case_names.h"
#include "script/engine_run.h"
#include "script/in_order.h"
#include "script/output.h"
#include "script/section.h"
#include "script/tree_walk.h"
#include "script/verbs.h"

namespace {

constexpr std::size_t ProgressFrom = 300;  // files; fewer are done before anyone looks

// One pair of files, its paths joined when it is planned.
struct Pair {
  std::string name;  // relative
  std::string oldPath, newPath;
};

// The pairs to plan. OLD's walk holds their names; a pair is an index into it, and its paths
// are joined only when it is planned or reported, so that a pair costs a few bytes.
struct PairList {
  Tree tree;
  std::vector<std::uint32_t> at;  // the entry of tree of each pair
  // Of each pair's NEW file, its identity as the walk found it: as a TreeEntry keeps it.
  std::vector<std::uint64_t> newInodes;
  std::vector<std::uint8_t> newDevices;
  std::vector<std::uint64_t> newTreeDevices;
  std::string oldRoot, newRoot;
  bool files = false;  // two files: the roots are the paths themselves

  std::size_t Count() const { return at.size(); }
  WalkedIds Walked(std::size_t i) const {
    if (files) return {};
    WalkedIds walked{tree.Identity(at[i]), std::nullopt};
    if (newDevices[i] != 0) walked.newId = {newTreeDevices[newDevices[i] - 1u], newInodes[i]};
    return walked;
  }
  std::string_view Name(std::size_t i) const { return tree.Name(at[i]); }
  Pair operator[](std::size_t i) const {
    std::string_view name = Name(i);
    if (files) return {std::string(name), oldRoot, newRoot};
    return {std::string(name), platform::JoinRelative(oldRoot, name),
            platform::JoinRelative(newRoot, name)};
  }
};

struct Outcome {
  std::uint64_t lineEndsOnly = 0;
  std::vector<std::string> problems;
  std::vector<std::string> refused;  // the names of the pairs refused
  std::string wrongSection;          // the file whose section the engine's run does not confirm
  std::string longestName;           // of the headers, and its file in NEW
  std::string longestPath;
};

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

bool Inside(std::string_view name, std::string_view dir) {
  return name.size() > dir.size() && name.compare(0, dir.size(), dir) == 0 &&
         name[dir.size()] == '/';
}

// What the script leaves out of NEW, and why.
struct LeftOut {
  std::vector<std::string> problems;  // "path:line: reason"
  std::vector<std::string> newFiles;  // NEW's files that the script does not produce, relative
  std::size_t onlyNew = 0, onlyOld = 0, refused = 0;  // files
  bool Any() const { return !problems.empty(); }
};

// The entry at tree[at] with everything below it: the index past them, and the names of
// its files and of its empty directories (the entry itself among them), so that a list of
// them ships every directory too.
std::size_t Subtree(const Tree& tree, std::size_t at, std::vector<std::string>& files) {
  const std::string_view top = tree.Name(at);
  std::size_t end = at;
  do {
    const std::size_t entry = end++;
    bool holdsNothing = end == tree.Count() || !Inside(tree.Name(end), tree.Name(entry));
    if (!tree[entry].directory || holdsNothing) files.emplace_back(tree.Name(entry));
  } while (end < tree.Count() && Inside(tree.Name(end), top));
  return end;
}

// The names of both trees that equal another name ignoring case; NEW's first, so that the
// other name shown is NEW's where NEW has one. A name that equals no other cannot collide,
// so only the few that do are kept; the rest are found by one sort of the entries.
CaseCollisions AllNames(const MakeOptions& options, const Tree& oldTree, const Tree& newTree) {
  // An entry of NEW by its index, one of OLD by its index after NEW's.
  using Named = std::uint32_t;
  const std::size_t inOld = newTree.Count();
  auto name = [&](Named n) { return n < inOld ? newTree.Name(n) : oldTree.Name(n - inOld); };
  std::vector<Named> all(inOld + oldTree.Count());
  for (std::size_t k = 0; k < all.size(); ++k) all[k] = static_cast<Named>(k);
  std::sort(all.begin(), all.end(),
            [&](Named a, Named b) { return CompareIgnoringAsciiCase(name(a), name(b)) < 0; });
  std::vector<bool> collides(all.size());
  for (std::size_t from = 0, to; from < all.size(); from = to) {
    bool differ = false;
    for (to = from + 1;
         to < all.size() && CompareIgnoringAsciiCase(name(all[from]), name(all[to])) == 0; ++to) {
      differ |= name(all[from]) != name(all[to]);
    }
    for (std::size_t k = from; differ && k < to; ++k) collides[all[k]] = true;
  }
  CaseCollisions collisions;
  for (std::size_t at = 0; at < newTree.Count(); ++at) {
    if (collides[at]) collisions.Add(std::string(newTree.Name(at)), options.newPath);
  }
  for (std::size_t at = 0; at < oldTree.Count(); ++at) {
    if (collides[inOld + at]) collisions.Add(std::string(oldTree.Name(at)), options.oldPath);
  }
  return collisions;
}

// A header line holds 255 bytes, '!' first.
constexpr std::size_t LongestHeaderName = LineString::MaxLength - 1;

// The files of both trees by name; what is in one tree only, or collides with another name
// ignoring case, is left out.
// roots gets where both trees lie, their links resolved, for the reads to be checked against.
bool PairTrees(const MakeOptions& options, PairList& pairs, LeftOut& leftOut, TreeRoots& roots) {
  Tree& oldEntries = pairs.tree;  // the pairs' names are OLD's
  Tree newEntries;
  pairs.oldRoot = options.oldPath;
  pairs.newRoot = options.newPath;
  // Both trees are walked at once where there is a second processor: the walk waits mostly on
  // the system, and nothing can be paired before both are done. What each walk says is kept
  // apart and said in OLD's, then NEW's order, as one walk after the other would.
  struct Walked {
    const std::string* root;
    Tree* entries;
    std::string* real;
    std::vector<std::string> problems = {};
    std::vector<bool> patternsUsed = {};
    std::string failed = {};
    int code = 0;
  };
  Walked walks[] = {{.root = &options.oldPath, .entries = &oldEntries, .real = &roots.oldRoot},
                    {.root = &options.newPath, .entries = &newEntries, .real = &roots.newRoot}};
  auto walk = [&options](Walked& w) {
    w.code = WalkTree(*w.root, options.excluded, LongestHeaderName, *w.entries, w.problems,
                      w.failed, &w.patternsUsed);
  };
  std::optional<std::thread> second;
  if (platform::ProcessorCount() > 1) {
    try {
      second.emplace(walk, std::ref(walks[1]));
    } catch (const std::system_error&) {
      // no room for a thread's stack: the walks go one after the other
    }
  }
  walk(walks[0]);
  if (second) {
    second->join();
  } else if (walks[0].code == 0) {
    walk(walks[1]);
  }
  std::vector<bool> patternsUsed(options.excluded.size(), false);
  for (Walked& w : walks) {
    if (w.code != 0) {
      ErrorLine("cannot list " + w.failed + ": " + platform::ErrorText(w.code));
      return false;
    }
    leftOut.problems.insert(leftOut.problems.end(), std::make_move_iterator(w.problems.begin()),
                            std::make_move_iterator(w.problems.end()));
    for (std::size_t k = 0; k < w.patternsUsed.size(); ++k) {
      if (w.patternsUsed[k]) patternsUsed[k] = true;
    }
    platform::Located top;
    if (int code = platform::Locate(platform::System(), w.root->c_str(), top); code != 0) {
      ErrorLine("cannot list " + *w.root + ": " + platform::ErrorText(code));
      return false;
    }
    *w.real = top.path;
  }
  pairs.newTreeDevices = newEntries.devices;
  for (std::size_t k = 0; k < options.excluded.size(); ++k) {
    if (!patternsUsed[k]) ErrorLine("-x " + options.excluded[k] + " matches nothing in OLD or NEW");
  }
  CaseCollisions collisions = AllNames(options, oldEntries, newEntries);
  // One tree's entry at entries[at] and all below it, left out, with its problem line where
  // reason is given (the walk has said why it refused an entry); the index past them.
  auto leaveOut = [&](const Tree& entries, std::size_t at, bool inNew, bool refused,
                      const std::string& reason) {
    std::vector<std::string> files;
    std::size_t end = Subtree(entries, at, files);
    if (!reason.empty()) {
      leftOut.problems.push_back(
          platform::JoinRelative(inNew ? options.newPath : options.oldPath, entries.Name(at)) +
          ":0: " + reason);
    }
    (refused ? leftOut.refused : inNew ? leftOut.onlyNew : leftOut.onlyOld) += files.size();
    if (inNew) leftOut.newFiles.insert(leftOut.newFiles.end(), files.begin(), files.end());
    return end;
  };
  auto onlyIn = [](const TreeEntry& entry, const char* tree) {
    if (entry.refused) return std::string();
    return std::string(entry.directory ? "a directory" : "a file") + " only in " + tree +
           ", which zandrel cannot " + (tree[0] == 'N' ? "create" : "remove");
  };
  std::string reportedPart;  // the colliding name whose files are refused now
  std::size_t i = 0, j = 0;
  const bool anyCollision = collisions.Any();
  while (i < oldEntries.Count() || j < newEntries.Count()) {
    int order = i == oldEntries.Count()                                    ? 1
                : j == newEntries.Count()                                  ? -1
                : oldEntries.Name(i) == newEntries.Name(j)                 ? 0
                : ComponentsBefore(oldEntries.Name(i), newEntries.Name(j)) ? -1
                                                                           : 1;
    if (order < 0) {
      const TreeEntry& a = oldEntries[i];
      i = leaveOut(oldEntries, i, false, a.refused, onlyIn(a, "OLD"));
      continue;
    }
    if (order > 0) {
      const TreeEntry& b = newEntries[j];
      j = leaveOut(newEntries, j, true, b.refused, onlyIn(b, "NEW"));
      continue;
    }
    const TreeEntry& a = oldEntries[i];
    const TreeEntry& b = newEntries[j];
    if (a.refused || b.refused) {
      std::vector<std::string> oldFiles;
      i = Subtree(oldEntries, i, oldFiles);
      j = leaveOut(newEntries, j, true, true, "");
      continue;
    }
    if (a.directory != b.directory) {
      std::string reason = std::string("a ") + (b.directory ? "directory" : "file") +
                           " in NEW where OLD has a " + (a.directory ? "directory" : "file");
      i = leaveOut(oldEntries, i, false, false, "");
      j = leaveOut(newEntries, j, true, false, reason);
      continue;
    }
    if (a.unwalked || b.unwalked) {  // one line and one file for the directory, as NEW has it
      std::vector<std::string> oldFiles;
      i = Subtree(oldEntries, i, oldFiles);
      j = leaveOut(newEntries, j, true, true, "a name of more than 254 bytes");
      continue;
    }
    const std::size_t at = i++;
    j++;
    if (a.directory) continue;
    std::string part =
        anyCollision ? collisions.CollidingPart(std::string(oldEntries.Name(at))) : "";
    if (part.empty()) {
      pairs.at.push_back(static_cast<std::uint32_t>(at));
      pairs.newInodes.push_back(b.inode);
      pairs.newDevices.push_back(b.device);
      continue;
    }
    if (part != reportedPart) {
      reportedPart = part;
      leftOut.problems.push_back(platform::JoinRelative(options.newPath, part) +
                                 ":0: same name ignoring case as " + collisions.OtherPath(part) +
                                 ", which zandrel cannot tell apart");
    }
    leftOut.refused++;
    leftOut.newFiles.emplace_back(oldEntries.Name(at));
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
bool Confirmed(const std::string& name, SectionResult& section) {
  std::pair<std::string, std::string> served;
  // The path exactly as the engine joins it: the header's name, its separators made the
  // system's own.
  served.first = platform::Separator + HeaderName(name);
  platform::UseNativeSeparators(served.first.data(), served.first.size());
  served.second = std::move(section.oldBytes);
  return EngineMakes("", section.text + "!!\r\n", section.newLines, &served);
}

// A new file beside path, which CommitOutput moves over it. A signal that ends the process
// meanwhile removes it, since the process is prepared as zandrel's own is.
int CreateBeside(std::string path, platform::Handle& handle) {
  platform::PrepareProcess();
  std::size_t slash = LastSeparator(path);
  if (slash == std::string::npos) {
    path = platform::JoinPath(".", path);
    slash = 1;
  }
  return platform::CreateOutput(platform::System(), path.c_str(), slash, handle);
}

// A new file beside path, moved over it once complete: a failure leaves what path held.
int ReplaceFile(const std::string& path, const std::string& bytes) {
  platform::Handle handle;
  int code = CreateBeside(path, handle);
  if (code != 0) return code;
  if (!bytes.empty())
    code = platform::WriteAt(platform::System(), handle, 0, bytes.data(), bytes.size());
  if (code != 0) {
    platform::DiscardOutput(platform::System(), handle);
    return code;
  }
  return platform::CommitOutput(platform::System(), handle);
}

// Where an output FILE leads: a symbolic link's final target, or FILE itself; empty, or why
// nothing can be written there.
std::string FindWritablePlace(const std::string& path, platform::OutputPlace& place) {
  if (int code = platform::FindOutputPlace(path.c_str(), place); code != 0) {
    return platform::ErrorText(code);
  }
  if (place.kind == platform::OutputKind::Dangling) {
    return "a symbolic link that leads to nothing (" + place.path + ")";
  }
  return "";
}

// The script as its sections are taken, written out in pieces: to standard output, or to a
// new file beside -o's FILE that replaces FILE only once the script is complete. Pieces go
// out before the end only where nothing can stop the script any more once it has begun: to
// the new file, which a refusal discards, and to standard output with -k; otherwise standard
// output gets the whole script at its end, so that a refusal leaves nothing written.
class ScriptWriter {
 public:
  explicit ScriptWriter(const MakeOptions& options)
      : path_(options.outputPath), streaming_(!path_.empty() || options.keepGoing) {}

  // Finds where -o's FILE leads before anything is written: a symbolic link's final target,
  // which the new file replaces, or a device, a FIFO or a terminal, which gets the whole
  // script at the end as it is. Empty, or why the script cannot go there.
  std::string FindPlace() {
    if (path_.empty()) return "";
    platform::OutputPlace place;
    if (std::string failed = FindWritablePlace(path_, place); !failed.empty()) return failed;
    path_ = place.path;
    direct_ = place.kind == platform::OutputKind::Other;
    streaming_ = !direct_;
    return "";
  }
  ScriptWriter(const ScriptWriter&) = delete;
  ScriptWriter& operator=(const ScriptWriter&) = delete;
  ~ScriptWriter() { Abandon(); }

  // A piece is written before it would grow past PieceSize, so that what waits stays
  // within one piece's room.
  void Add(std::string_view text) {
    if (streaming_ && !pending_.empty() && pending_.size() + text.size() > PieceSize) {
      WritePending();
    }
    pending_ += text;
    if (streaming_ && pending_.size() >= PieceSize) WritePending();
  }
  // Whether anything has gone to standard output already.
  bool Begun() const { return path_.empty() && written_ > 0; }
  // Whether the new file beside -o's FILE is open: pieces of a long script went there. It is
  // the one new file that the platform writes at a time, so no other can be made before it
  // is moved into place.
  bool HoldsNewFile() const { return handle_ != -1; }
  // The end line, the rest of the script, and the file moved into place; 0 or the first
  // failure's code.
  int Finish() {
    Add("!!\r\n");
    WritePending();
    if (failed_ == 0 && !path_.empty() && !direct_) {
      failed_ = platform::CommitOutput(platform::System(), handle_);
      handle_ = -1;
    }
    return failed_;
  }
  // Nothing more is written, and the new file goes.
  void Abandon() {
    if (handle_ != -1) platform::DiscardOutput(platform::System(), handle_);
    handle_ = -1;
    pending_.clear();
    failed_ = failed_ != 0 ? failed_ : -1;
  }

 private:
  static constexpr std::size_t PieceSize = 64 << 10;

  void WritePending() {
    if (failed_ == 0 && !pending_.empty()) {
      failed_ = path_.empty() ? WriteOutput(pending_)
                : direct_ ? platform::WriteDirectly(path_.c_str(), pending_.data(), pending_.size())
                          : WriteToNewFile();
      written_ += pending_.size();
    }
    pending_.clear();
  }
  int WriteToNewFile() {
    if (handle_ == -1) {
      if (int code = CreateBeside(path_, handle_); code != 0) return code;
    }
    return platform::WriteAt(platform::System(), handle_, written_, pending_.data(),
                             pending_.size());
  }

  std::string path_;  // empty: standard output
  bool streaming_;
  bool direct_ = false;  // path_ is a device, a FIFO or a terminal, written once at the end
  std::string pending_;
  std::uint64_t written_ = 0;
  platform::Handle handle_ = -1;  // the new file, once created
  int failed_ = 0;                // -1 once abandoned
};

// A pair planned, and confirmed where it got a section: what the walk's order needs of it.
struct Planned {
  Verdict verdict = Verdict::Same;
  std::string text;
  std::vector<std::string> problems;
  bool confirmed = false;
};

// Planned results made ahead of the one taken, for each thread: enough to keep every
// thread busy past a big file, few enough to hold little memory.
constexpr std::size_t AheadPerThread = 4;

// Each thread keeps the memory of the biggest pair it planned, both files whole and their
// lines (a quarter of a MiB on trees of files up to 64 KiB), where the whole process without
// threads holds about 2 MiB. Five threads plan a tree of small files as fast as diff compares
// it, while each further thread adds its memory and little speed, since reading the files is
// then much of the time.
constexpr unsigned MostThreads = 5;

// Plans every pair, on every processor, and takes the results in the walk's order; once
// nothing can be written (writing false, or a refusal), the sections are no longer
// confirmed nor kept.
Outcome PlanAll(const PairList& pairs, const TreeRoots* roots, bool writing, bool keepGoing,
                ScriptWriter& script) {
  Outcome outcome;
  bool progress = pairs.Count() > ProgressFrom && ErrorIsTerminal();
  std::atomic<bool> confirming = writing;  // a hint to the threads: true until taking stops
  auto plan = [&](std::size_t i) {
    const Pair pair = pairs[i];
    SectionResult section = MakeSection(platform::System(), pair.name, pair.oldPath, pair.newPath,
                                        roots, roots != nullptr ? pairs.Walked(i) : WalkedIds{});
    Planned planned{section.verdict, {}, std::move(section.problems)};
    if (section.verdict == Verdict::Section && confirming.load(std::memory_order_relaxed)) {
      planned.confirmed = Confirmed(pair.name, section);
    }
    planned.text = std::move(section.text);
    return planned;
  };
  auto take = [&](std::size_t i, Planned planned) {
    if (progress && i % 16 == 0) ShowProgress(i, pairs.Count());
    switch (planned.verdict) {
      case Verdict::Same:
        break;
      case Verdict::LineEndsOnly:
        outcome.lineEndsOnly++;
        break;
      case Verdict::Refused:
        outcome.problems.insert(outcome.problems.end(), planned.problems.begin(),
                                planned.problems.end());
        outcome.refused.emplace_back(pairs.Name(i));
        if (!keepGoing) writing = false;
        break;
      case Verdict::Section:
        if (writing && outcome.wrongSection.empty()) {
          if (!planned.confirmed) outcome.wrongSection = pairs[i].oldPath;
          script.Add(planned.text);
          if (pairs.Name(i).size() > outcome.longestName.size()) {
            const Pair pair = pairs[i];
            outcome.longestName = pair.name;
            outcome.longestPath = pair.newPath;
          }
        }
        break;
    }
    if (!writing || !outcome.wrongSection.empty()) confirming = false;
  };
  unsigned threads = std::min(platform::ProcessorCount(), MostThreads);
  if (threads > 1) platform::KeepFreedMemory();
  InOrder<Planned>(pairs.Count(), threads, AheadPerThread * threads, plan, take);
  if (progress) ErrorText("\r\x1b[K");
  return outcome;
}

// Writes text to the file that path names; empty, or why it could not. A symbolic link stays
// a link: the file it leads to is replaced by a new file beside it, moved over it once
// complete. A device, a FIFO or a terminal is written as it is, since replacing it would put
// a regular file in its place.
std::string WriteToFile(const std::string& path, const std::string& text) {
  platform::OutputPlace place;
  if (std::string failed = FindWritablePlace(path, place); !failed.empty()) return failed;
  // A directory is refused by CreateOutput.
  int code = place.kind == platform::OutputKind::Other
                 ? platform::WriteDirectly(place.path.c_str(), text.data(), text.size())
                 : ReplaceFile(place.path, text);
  return code == 0 ? std::string() : platform::ErrorText(code);
}

// A header name with '/' between its components: a backslash is a separator there too.
std::string SlashSeparated(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

// Two files: one pair under the header's name.
void PairFiles(const MakeOptions& options, PairList& pairs) {
  pairs.tree.Add(SlashSeparated(options.name.empty() ? BaseName(options.newPath) : options.name));
  pairs.at = {0};
  pairs.oldRoot = options.oldPath;
  pairs.newRoot = options.newPath;
  pairs.files = true;
}

// Why value cannot be the header name that --name gives, as one usage error; empty where it
// can. It is the option's value that is wrong, not NEW's name.
std::string NameOptionProblem(std::string_view value) {
  const std::string name = SlashSeparated(std::string(value));
  std::vector<std::string> reasons = NameReasons(name);
  const std::string_view last = std::string_view(name).substr(name.rfind('/') + 1);
  if (last.empty() || last == ".") {
    reasons.push_back("a name whose last component is empty or '.', which names no file");
  }
  if (reasons.empty()) return "";
  std::string problem = "--name '" + std::string(value) + "': ";
  for (std::size_t i = 0; i < reasons.size(); ++i) problem += (i > 0 ? "; " : "") + reasons[i];
  return problem;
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

std::string Files(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " file" : " files");
}

// Says on standard error what the script leaves out, and why; then, with -k, how many files
// and of what kind, and otherwise that nothing is written.
void ReportLeftOut(const MakeOptions& options, const Outcome& outcome, const LeftOut& leftOut) {
  if (outcome.lineEndsOnly > 0) {
    ErrorLine(std::to_string(outcome.lineEndsOnly) +
              (outcome.lineEndsOnly == 1 ? " file differs" : " files differ") +
              " only in line ends or trailing blanks, which zandrel makes alike: no section");
  }
  if (!leftOut.Any()) return;
  for (const std::string& problem : leftOut.problems) Problem(problem);
  if (options.keepGoing) {
    ErrorLine(Files(leftOut.onlyNew + leftOut.onlyOld + leftOut.refused) + " left out: " +
              std::to_string(leftOut.onlyNew) + " only in NEW, " + std::to_string(leftOut.onlyOld) +
              " only in OLD, " + std::to_string(leftOut.refused) + " that zandrel cannot produce");
    return;
  }
  std::size_t count = leftOut.problems.size();
  ErrorLine("nothing written: zandrel cannot make NEW from OLD (" + std::to_string(count) +
            (count == 1 ? " problem)" : " problems)"));
}

// Where the script goes, as the messages name it.
std::string ScriptPlace(const MakeOptions& options) {
  return options.outputPath.empty() ? std::string("standard output") : options.outputPath;
}

int WriteScript(const MakeOptions& options, ScriptWriter& script) {
  if (int code = script.Finish(); code != 0) {
    ErrorLine("cannot write the script to " + ScriptPlace(options) + ": " +
              platform::ErrorText(code));
    return ExitStatus::Stopped;
  }
  return ExitStatus::Done;
}

// The list of NEW's files that the script does not produce, one a line. A name that holds a
// line end cannot stand on a line of its own: it is refused from the list, and said.
int WriteLeftOutList(const MakeOptions& options, std::vector<std::string> names) {
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return ComponentsBefore(a, b); });
  std::string list;
  for (const std::string& name : names) {
    if (name.find('\n') != std::string::npos) {
      Problem(platform::JoinRelative(options.newPath, name) + ":0: a name with a line end, which " +
              options.leftOutPath + " cannot list; ship it by hand");
      continue;
    }
    list += name + "\n";
  }
  if (std::string failed = WriteToFile(options.leftOutPath, list); !failed.empty()) {
    ErrorLine("cannot write the list of files left out to " + options.leftOutPath + ": " + failed);
    return ExitStatus::Stopped;
  }
  return ExitStatus::Done;
}

// What OLD or NEW is, as given: a directory, a file, or not to be read (the system's code).
struct Operand {
  bool directory = false;
  int code = 0;
};

Operand Examine(const std::string& path) {
  std::vector<platform::Entry> entries;
  if (platform::ListDirectory(platform::System(), path.c_str(), entries) == 0) return {true, 0};
  platform::Handle handle;
  if (int code = platform::OpenExisting(platform::System(), path.c_str(), handle); code != 0) {
    return {false, code};
  }
  (void)platform::Close(platform::System(), handle);
  return {false, 0};
}

// An operand or an output file, by what the system says it is: found or not, and where.
struct Found {
  bool found = false;
  platform::Located located;
};

Found Find(const std::string& path) {
  Found found;
  found.found = platform::Locate(platform::System(), path.c_str(), found.located) == 0;
  return found;
}

bool SameFile(const platform::Located& a, const platform::Located& b) {
  return a.volume == b.volume && a.index == b.index;
}

// The directory that holds the real path real, or "" at the top.
std::string Parent(const std::string& real) {
  std::size_t slash = LastSeparator(real);
  if (slash == std::string::npos || slash + 1 == real.size()) return "";
  const bool top = slash == 0 || real[slash - 1] == ':';
  return real.substr(0, top ? slash + 1 : slash);
}

// Whether the directory at the real path real is tree or lies below it, by identity at
// every step up, so that a second way to the tree is no way round.
bool WithinDirectory(const std::string& real, const platform::Located& tree) {
  for (std::string at = real; !at.empty(); at = Parent(at)) {
    Found step = Find(at);
    if (step.found && SameFile(step.located, tree)) return true;
  }
  return false;
}

// Where a file that make writes would go: its directory, its name there, and the file itself
// where it exists already.
struct Place {
  Found directory, file;
  std::string base;
};

Place PlaceOf(const std::string& path) {
  Place place;
  std::size_t slash = LastSeparator(path);
  std::string directory = slash == std::string::npos ? "."
                          : slash == 0               ? path.substr(0, 1)
                                                     : path.substr(0, slash);
  place.directory = Find(directory);
  place.base = slash == std::string::npos ? path : path.substr(slash + 1);
  place.file = Find(path);
  return place;
}

bool SamePlace(const Place& a, const Place& b) {
  if (a.file.found && b.file.found) return SameFile(a.file.located, b.file.located);
  return a.directory.found && b.directory.found &&
         SameFile(a.directory.located, b.directory.located) && a.base == b.base;
}

// "" or why place cannot take what make writes: it is OLD or NEW itself, or lies within one
// of them, which make only reads.
std::string IntoOperand(const Place& place, const Found& operand, const char* which) {
  if (!operand.found) return "";
  const platform::Located& at = operand.located;
  if (place.file.found && SameFile(place.file.located, at)) {
    return std::string(" is ") + which + " itself, which make only reads";
  }
  if (!at.directory) return "";
  bool within = place.directory.found && WithinDirectory(place.directory.located.path, at);
  // A link as the file leads where the file is written.
  within |= place.file.found && WithinDirectory(Parent(place.file.located.path), at);
  return within ? std::string(" lies in ") + which + ", which make only reads" : "";
}

// Refuses, before anything is read or written, an output file that would replace a file of
// OLD or NEW or the other output file: true where there is none.
bool OutputsApart(const MakeOptions& options) {
  const Found oldOperand = Find(options.oldPath);
  const Found newOperand = Find(options.newPath);
  std::vector<std::pair<std::string, Place>> outputs;
  if (!options.outputPath.empty()) {
    outputs.emplace_back("-o " + options.outputPath, PlaceOf(options.outputPath));
  }
  if (!options.leftOutPath.empty()) {
    outputs.emplace_back("--left-out " + options.leftOutPath, PlaceOf(options.leftOutPath));
  }
  for (const auto& [shown, place] : outputs) {
    for (auto [operand, which] : {std::pair{&oldOperand, "OLD"}, std::pair{&newOperand, "NEW"}}) {
      if (std::string why = IntoOperand(place, *operand, which); !why.empty()) {
        ErrorLine(shown + why);
        return false;
      }
    }
  }
  if (outputs.size() == 2 && (options.outputPath == options.leftOutPath ||
                              SamePlace(outputs[0].second, outputs[1].second))) {
    ErrorLine(outputs[0].first + " and " + outputs[1].first + " name the same file");
    return false;
  }
  return true;
}

}  // namespace

int Make(const MakeOptions& options) {
  if (!OutputsApart(options)) return ExitStatus::Stopped;
  Operand oldOperand = Examine(options.oldPath);
  Operand newOperand = Examine(options.newPath);
  for (auto [operand, path] :
       {std::pair{&oldOperand, &options.oldPath}, std::pair{&newOperand, &options.newPath}}) {
    if (operand->code != 0) {
      ErrorLine("cannot read " + *path + ": " + platform::ErrorText(operand->code));
      return ExitStatus::Stopped;
    }
  }
  if (oldOperand.directory != newOperand.directory) {
    ErrorLine("OLD and NEW must be two directories or two files");
    return ExitStatus::Stopped;
  }
  PairList pairs;
  LeftOut leftOut;
  TreeRoots roots;
  if (oldOperand.directory) {
    if (!PairTrees(options, pairs, leftOut, roots)) return ExitStatus::Stopped;
  } else {
    PairFiles(options, pairs);
  }
  ScriptWriter script(options);
  if (std::string failed = script.FindPlace(); !failed.empty()) {
    ErrorLine("cannot write the script to " + ScriptPlace(options) + ": " + failed);
    return ExitStatus::Stopped;
  }
  Outcome outcome = PlanAll(pairs, oldOperand.directory ? &roots : nullptr,
                            options.keepGoing || !leftOut.Any(), options.keepGoing, script);
  leftOut.problems.insert(leftOut.problems.end(), outcome.problems.begin(), outcome.problems.end());
  leftOut.refused += outcome.refused.size();
  leftOut.newFiles.insert(leftOut.newFiles.end(), outcome.refused.begin(), outcome.refused.end());
  ReportLeftOut(options, outcome, leftOut);
  if (leftOut.Any() && !options.keepGoing) return ExitStatus::Stopped;
  if (!outcome.wrongSection.empty()) {
    ErrorLine("internal error: zandrel's engine, run over " + outcome.wrongSection +
              " with its section, does not give the new file; " +
              (script.Begun() ? "the script on standard output ends before its end line"
                              : "nothing written"));
    return ExitStatus::Internal;
  }
  // The list first where it can be: a list that cannot be written then leaves the script as
  // it was. A script already in its own new file is moved into place first, since one new
  // file is written at a time.
  const bool listFirst = !script.HoldsNewFile();
  if (!options.leftOutPath.empty() && listFirst) {
    if (int status = WriteLeftOutList(options, leftOut.newFiles); status != 0) return status;
  }
  if (int status = WriteScript(options, script); status != 0) return status;
  if (!options.leftOutPath.empty() && !listFirst) {
    if (int status = WriteLeftOutList(options, leftOut.newFiles); status != 0) return status;
  }
  NoteAnswerRoom(outcome);
  return leftOut.Any() ? ExitStatus::LeftOut : ExitStatus::Done;
}

Verb MakeVerb() {
  auto options = std::make_shared<MakeOptions>();
  // An empty FILE would be taken as none given at all: refused instead.
  auto store = [options](std::string MakeOptions::*field, const char* option) {
    return [options, field, option](std::optional<std::string_view> value) {
      if (value->empty()) return std::string(option) + " needs a value that is not empty";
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
               .take = store(&MakeOptions::outputPath, "-o")},
              {.shortName = 'k',
               .longName = "keep-going",
               .help = "write the script for every file that can be made, and leave out\n"
                       "the others, each said on standard error (exit status 1)",
               .take =
                   [options](std::optional<std::string_view>) {
                     options->keepGoing = true;
                     return std::string();
                   }},
              {.longName = "left-out",
               .takes = Option::Takes::Value,
               .valueName = "FILE",
               .help = "list in FILE, one a line, NEW's files that the script does not\n"
                       "produce (for tar -C NEW -T FILE)",
               .take = store(&MakeOptions::leftOutPath, "--left-out")},
              {.shortName = 'x',
               .longName = "exclude",
               .takes = Option::Takes::Value,
               .valueName = "PATTERN",
               .repeats = true,
               .help = "leave out files and directories whose name matches PATTERN\n"
                       "(*, ?, [...]; may be given more than once); a PATTERN with a /\n"
                       "matches the path below the tree's top instead (a leading / only\n"
                       "there, otherwise at any depth; * and ? stop at a /, ** does not)",
               .take =
                   [options](std::optional<std::string_view> value) {
                     options->excluded.emplace_back(*value);
                     return std::string();
                   }},
              {.longName = "name",
               .takes = Option::Takes::Value,
               .valueName = "NAME",
               .help = "the header name where OLD and NEW are files (default: NEW's name)",
               .take =
                   [options](std::optional<std::string_view> value) {
                     if (value->empty())
                       return std::string("--name needs a value that is not empty");
                     if (std::string problem = NameOptionProblem(*value); !problem.empty()) {
                       return problem;
                     }
                     options->name = *value;
                     return std::string();
                   }},
          },
      .fewestOperands = 2,
      .mostOperands = 2,
      .operandsError = "make needs OLD and NEW",
      .exitStatuses =
          "Exit status: 0 the script covers every difference, 1 (-k) the script is written\n"
          "and files are left out, 2 a usage error or a problem that stops the run (an\n"
          "unreadable tree, a refusal without -k, a script or list that cannot be\n"
          "written), 3 an internal error.\n",
      .run =
          [options](const std::vector<std::string>& operands) {
            options->oldPath = operands[0];
            options->newPath = operands[1];
            return Make(*options);
          },
  };
}
