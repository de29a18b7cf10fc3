// Every system call of the platform counted through its table of calls (posix_calls.h,
// windows_calls.h), with one of them made to fail, for a run on the real system.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace counted {

struct Record {
  int status = -1;                 // what run gave; -1 where it did not end as it should
  std::string console;             // what it wrote to standard output
  std::vector<std::string> calls;  // the name of every call, in order
};

// Runs run with call number failAt (from 1; 0: none) failing as the system fails it, and
// standard output kept. Each run starts from the same state of the platform: where the
// system can, in a process of its own; scratch is a directory for what that process hands
// back.
Record RunCounted(std::size_t failAt, const std::function<int()>& run, const std::string& scratch);

// The calls that commit a target: all are made in a run that replaces one; a failure of any
// one of reported ends the run with the failure report, of any one of handedOn (what the
// replaced file hands on besides its mode, copied as far as it can be) leaves the run
// successful and every target complete.
struct CommitChain {
  std::vector<std::string> made;
  std::vector<std::string> reported;
  std::vector<std::string> handedOn;
};
CommitChain TargetCommit();

// Where the system has owners and the runner may change them (root), gives the file at path
// to another user, so that replacing it changes the owner of its new file; false where that
// fails.
bool GiveToAnotherUser(const std::string& path);

}  // namespace counted
