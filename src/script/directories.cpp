#include "script/directories.h"

#include <map>
#include <set>

#include "linefile/console.h"
#include "linefile/line_file.h"
#include "patch/run.h"
#include "script/case_names.h"
#include "script/output.h"

namespace {

char Tag(const LineString& line) {
  return line.Empty() ? '\0' : line.First();
}

// Where a line stands in zandrel's reading of a script.
enum class Expect {
  Header,       // a file header or the end line
  FirstAnchor,  // the first line of a section
  AfterAnchor,  // a second anchor, an insert line, the next header or block
  Insert,       // after a second anchor: an insert line
  AfterInsert,  // an insert line, the next block or header
};

// The next state after line, where line is one zandrel goes on from; false where it stops.
bool Follows(Expect& expect, char tag) {
  switch (expect) {
    case Expect::Header:
      return false;  // handled by the caller
    case Expect::FirstAnchor:
      if (tag != '#') return false;
      expect = Expect::AfterAnchor;
      return true;
    case Expect::AfterAnchor:
      if (tag == '#') expect = Expect::Insert;
      if (tag == '>') expect = Expect::AfterInsert;
      return tag == '#' || tag == '>';
    case Expect::Insert:
      if (tag != '>') return false;
      expect = Expect::AfterInsert;
      return true;
    case Expect::AfterInsert:
      if (tag == '#') expect = Expect::AfterAnchor;
      return tag == '#' || tag == '>';
  }
  return false;
}

std::string AtLine(const std::string& script, std::uint32_t line, const std::string& reason) {
  return script + ":" + std::to_string(line) + ": " + reason;
}

// The entry that a target's directory part names: the one spelled so, else the only one equal
// ignoring ASCII case; null where there is none, or several such.
const platform::Entry* FindEntry(const std::vector<platform::Entry>& entries,
                                 std::string_view name) {
  const platform::Entry* found = nullptr;
  int similar = 0;
  for (const platform::Entry& entry : entries) {
    if (entry.name == name) return &entry;
    if (EqualIgnoringAsciiCase(entry.name, name)) {
      found = &entry;
      similar++;
    }
  }
  return similar == 1 ? found : nullptr;
}

// The directory parts of a header name in the system's separators: all but the last part,
// without the empty ones and ".", which name no directory of their own.
std::vector<std::string> DirectoryParts(const std::string& native) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at = 0; at < native.size(); ++at) {
    if (!platform::IsSeparator(native[at])) continue;
    std::string part = native.substr(start, at - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = at + 1;
  }
  return parts;
}

// The walk over the destination: each directory listed once, and the directories that are to
// be made kept as if they were there, so that a later header finds them as zandrel will.
class Walk {
 public:
  Walk(platform::Session& session, DirectoryPlan& plan) : session_(session), plan_(plan) {}

  // The listing of an existing or planned directory; null where it cannot be listed.
  std::vector<platform::Entry>* Listing(const std::string& path, int& code) {
    auto known = listings_.find(path);
    if (known != listings_.end()) return &known->second;
    std::vector<platform::Entry> entries;
    code = platform::ListDirectory(session_, path.c_str(), entries);
    if (code != 0) return nullptr;
    return &listings_.emplace(path, std::move(entries)).first->second;
  }

  // Goes down from the destination through parts, planning what is missing.
  void Down(std::string at, const std::vector<std::string>& parts) {
    for (const std::string& part : parts) {
      int code = 0;
      std::vector<platform::Entry>* entries = Listing(at, code);
      if (entries == nullptr) {
        Refuse(at, "cannot be listed: " + platform::ErrorText(code));
        return;
      }
      const platform::Entry* entry = FindEntry(*entries, part);
      std::string next = platform::JoinPath(at, entry != nullptr ? entry->name : part);
      if (entry == nullptr) {
        entries->push_back({part, platform::EntryKind::Directory});
        listings_.emplace(next, std::vector<platform::Entry>());
        plan_.missing.push_back(next);
      } else if (entry->kind == platform::EntryKind::File) {
        Refuse(next, "a file where a directory is needed");
        return;
      } else if (entry->kind == platform::EntryKind::Other) {
        Refuse(next,
               "a symbolic link or special file where a directory is needed: zandrel follows no "
               "link below the destination, and nothing is made through it");
        return;
      }
      at = std::move(next);
    }
  }

 private:
  void Refuse(const std::string& path, const std::string& reason) {
    if (refused_.insert(path).second) plan_.problems.push_back(path + ": " + reason);
  }

  platform::Session& session_;
  DirectoryPlan& plan_;
  std::map<std::string, std::vector<platform::Entry>> listings_;
  std::set<std::string> refused_;
};

std::string Counted(std::size_t count, const char* one, const char* several) {
  return std::to_string(count) + " " + (count == 1 ? one : several);
}

}  // namespace

ScriptHeaders ReadHeaders(platform::Session& session, const std::string& path,
                          const std::string& shownPath) {
  ScriptHeaders script;
  LineContext io(session);
  LineFile file(io);
  if (path.size() > LineString::MaxLength) {  // a cut path would name another file
    script.unreadable = "a path of more than 255 bytes, which zandrel does not open";
    return script;
  }
  OpenForInput(file, LineString(path));
  if (int code = TakeIoStatus(io); code != 0) {
    script.unreadable = platform::ErrorText(code);
    return script;
  }
  Expect expect = Expect::Header;
  std::uint32_t lineNo = 0;
  auto stop = [&](const std::string& reason) {
    script.problems.push_back(AtLine(shownPath, lineNo, reason));
  };
  while (true) {
    if (AtEnd(file)) {
      stop("the script ends before its end line '!!': zandrel stops there");
      break;
    }
    LineString line = ReadLine(file);
    if (int code = TakeIoStatus(io); code != 0) {
      script.unreadable = platform::ErrorText(code);
      break;
    }
    RemoveTrailingBlanks(line);
    lineNo++;
    const char tag = Tag(line);
    if (tag == '!' && expect != Expect::FirstAnchor && expect != Expect::Insert) {
      if (line.length >= 2 && line.text[1] == '!') break;
      LineString name = line;
      RemoveTag(name);
      if (IsForbiddenName(name)) {
        stop(
            "a header name that zandrel refuses as damaged ('..', a zero byte or a name the "
            "system keeps for itself)");
        break;
      }
      script.headers.push_back({std::string(name.View()), lineNo});
      expect = Expect::FirstAnchor;
      continue;
    }
    if (expect == Expect::Header || !Follows(expect, tag)) {
      stop("zandrel stops here: the script is damaged or invalid");
      break;
    }
  }
  CloseLineFile(file);
  (void)TakeIoStatus(io);
  return script;
}

DirectoryPlan PlanDirectories(platform::Session& session, const std::string& destination,
                              const std::vector<Header>& headers, const std::string& shownScript) {
  DirectoryPlan plan;
  Walk walk(session, plan);
  if (!headers.empty() && walk.Listing(destination, plan.destinationError) == nullptr) {
    return plan;
  }
  const LineString answer(destination);
  for (const Header& header : headers) {
    std::string native = header.name;
    platform::UseNativeSeparators(native.data(), native.size());
    const std::string target = destination + platform::Separator + native;
    if (target.size() > LineString::MaxLength) {
      plan.problems.push_back(
          AtLine(shownScript, header.line,
                 "the target " + target + " has more than 255 bytes, which zandrel does not open"));
      continue;
    }
    if (JoinLeavesTheAnswer(answer, LineString(target))) {
      plan.problems.push_back(AtLine(shownScript, header.line,
                                     "the target " + target + " leads out of the destination"));
      continue;
    }
    walk.Down(destination, DirectoryParts(native));
  }
  return plan;
}

std::size_t MakeDirectories(const std::vector<std::string>& directories, std::size_t typedLength) {
  std::size_t made = 0;
  for (const std::string& directory : directories) {
    if (int code = platform::MakeDirectory(platform::System(), directory.c_str(), typedLength);
        code != 0) {
      ErrorLine("cannot create the directory " + directory + ": " + platform::ErrorText(code));
      continue;
    }
    made++;
  }
  return made;
}

std::string ScriptFileOf(const ScriptRun& script) {
  return std::string(script.scriptName.Empty() ? script.scriptPath.View()
                                               : script.scriptName.View());
}

std::string MissingDirectoryLines(const ScriptRun& script, const std::string& shownScript) {
  const std::string destination(script.targetDir.View());
  ScriptHeaders headers = ReadHeaders(platform::System(), ScriptFileOf(script), shownScript);
  if (!headers.unreadable.empty() || headers.headers.empty()) return "";
  DirectoryPlan plan =
      PlanDirectories(platform::System(), destination, headers.headers, shownScript);
  if (plan.destinationError != 0) {
    return destination + ": " + platform::ErrorText(plan.destinationError) +
           "; zandrel needs the destination to exist\n";
  }
  std::string lines;
  for (const std::string& directory : plan.missing) lines += directory + ": missing directory\n";
  for (const std::string& problem : plan.problems) lines += problem + "\n";
  if (!plan.missing.empty()) {
    // prepare makes nothing while something stands in the way: the advice names that first.
    lines +=
        Counted(plan.missing.size(), "missing directory", "missing directories") +
        ": zandrel creates none; " +
        (plan.problems.empty() ? "zandrel-script prepare " + destination + " " + shownScript +
                                     (plan.missing.size() == 1 ? " makes it\n" : " makes them\n")
                               : std::string("zandrel-script prepare makes ") +
                                     (plan.missing.size() == 1 ? "it" : "them") +
                                     " once nothing above stands in the way\n");
  }
  return lines;
}
