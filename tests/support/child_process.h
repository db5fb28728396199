#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace test {

struct ChildOptions {
  // The whole environment of the child, "NAME=value" each; nothing is inherited.
  std::vector<std::string> env;
  // Working directory of the child; empty keeps the caller's.
  std::string cwd;
  // The child is killed when it runs longer.
  std::chrono::seconds timeout{120};
};

struct ChildResult {
  bool exited = false;  // ended by exit (not by a signal, not killed at the timeout)
  int status = -1;      // exit status when exited
  int signal = 0;       // the signal that ended it, otherwise
  bool timedOut = false;
  std::string out;
  std::string err;
};

// Runs program with exactly argv (argv[0] included, which may be any text) and
// collects its standard output and error.
ChildResult runChild(const std::string& program, const std::vector<std::string>& argv, const ChildOptions& options);

// What a child did, for assertion messages.
std::string describe(const ChildResult& result);

// Runs body in a forked copy of this process and collects the text it returns.
// The copy then exits as a process does, its exit handlers (the leak checker
// among them) deciding the status, or, when quick, ends at once with status 0.
struct ForkResult {
  int status = -1;  // exit status, -1 when it did not exit
  std::string out;
};
ForkResult runInFork(const std::function<std::string()>& body, bool quick = false);

// Runs a shell command and returns its standard output.
std::string commandOutput(const std::string& command);

}  // namespace test
