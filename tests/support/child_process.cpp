/*
 * Process helpers for tests. runChild forks and execs a program with an explicit environment,
 * reading its standard output and error through pipes with poll until both close or a deadline
 * passes, then reaps it. runInFork runs a callable in a forked copy of this process and returns
 * the text it sends back through a pipe. describe formats a ChildResult for failure messages, and
 * commandOutput reads a shell command's output through popen.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace test {

namespace {

// The pointers borrow the strings' buffers, so the vector is only valid while the strings live;
// the trailing null ends the list as execve requires.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildResult runChild(const std::string& program, const std::vector<std::string>& argv, const ChildOptions& options) {
  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the program, while the copies dup2 makes on
  // descriptors 1 and 2 stay open.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  // Everything the child needs is made before fork: after it, only exec-safe calls.
  auto args = pointers(argv);
  auto envp = pointers(options.env);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    // 126 for a failed chdir and 127 for a failed exec tell the two apart in the exit status.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(program.c_str(), args.data(), envp.data());
    _exit(127);
  }
  // The parent must drop its write ends, or the reads would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);

  ChildResult result;
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // Counts pipes not yet at end of file; the loop ends once both have closed.
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The time left is recomputed on each round; at the deadline the child is killed and whatever
    // it has not yet written is lost.
    if (left.count() <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    int n = poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A closed pipe is marked with -1, which poll ignores; hang-up and error are read too, so
      // the read returning 0 closes the pipe.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& fd : fds)
    if (fd.fd >= 0) close(fd.fd);

  int status = 0;
  // Retrying on EINTR makes sure the child is reaped, the killed one included.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // After a timeout exited stays false, and the SIGKILL is recorded in signal by the next branch.
  if (!result.timedOut && WIFEXITED(status)) {
    result.exited = true;
    result.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

ForkResult runInFork(const std::function<std::string()>& body, bool quick) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  // Flushing before fork keeps buffered output from being written once by each process.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    close(fds[0]);
    const std::string out = body();
    // One write call; a short write counts as failure and gives status 3.
    const bool written = write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    close(fds[1]);
    // _exit skips exit handlers such as the leak checker, while std::exit runs them and lets them
    // set the status.
    if (quick) _exit(written ? 0 : 3);
    std::exit(written ? 0 : 3);
  }
  close(fds[1]);
  ForkResult result;
  char buffer[4096];
  // Reads until the child closes its end, with no timeout.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    result.out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  // status stays -1 when the child ended by a signal or waitpid fails.
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

std::string describe(const ChildResult& r) {
  // A timeout is reported first, even though signal is also set then.
  std::string what = r.timedOut ? "timed out"
                     : r.exited ? "exited " + std::to_string(r.status)
                                : "killed by signal " + std::to_string(r.signal);
  return what + "\n--- stdout ---\n" + r.out + "\n--- stderr ---\n" + r.err;
}

std::string commandOutput(const std::string& command) {
  std::string out;
  // When popen fails the result is empty; the command's exit status is never looked at.
  if (FILE* p = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    ::pclose(p);
  }
  return out;
}

}  // namespace test
