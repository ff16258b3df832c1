/*
 * Starts, waits for and ends child processes for the tests. spawn merges overrides into the
 * inherited environment, forks, redirects output and runs the program; waitForExit polls for its
 * status until a deadline. Xvfb builds on both: it passes a pipe's write end as the one descriptor
 * spawn keeps open, reads the display number the server writes there, and on stop or destruction
 * terminates it, killing it if it outlives the deadline.
 */
#include "host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tarvexwindow::testing {

// A missing or unreadable file gives an empty string, which callers treat as not yet written.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

pid_t spawn(const std::vector<std::string>& arguments,
            const std::map<std::string, std::string>& overrides,
            const std::string& outputPath, int keepFd) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    // An inherited variable whose name is overridden is dropped so each name appears once; an
    // entry without '=' is compared by its whole text, because find gives npos and substr then
    // takes everything.
    if (!overrides.count(text.substr(0, text.find('=')))) {
      environment.push_back(text);
    }
  }
  for (const auto& [name, value] : overrides) {
    environment.push_back(name + "=" + value);
  }
  std::vector<char*> argv, envp;
  // argv and envp point into arguments and environment, which outlive the fork; both arrays end
  // with nullptr as execve requires.
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : environment) {
    envp.push_back(const_cast<char*>(e.c_str()));
  }
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    // O_APPEND keeps earlier output when several processes write the same file; if open fails, the
    // child keeps the test's own output and error streams.
    const int out =
        ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    // Descriptors 3 to 255 are closed so the child inherits no pipe or file of the test except
    // keepFd; the default -1 keeps none.
    for (int fd = 3; fd < 256; ++fd) {
      if (fd != keepFd) ::close(fd);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // In the parent a failed fork returns -1, which callers catch by testing for a positive pid.
  return pid;
}

std::optional<int> waitForExit(pid_t pid) {
  // Polls instead of blocking so a hung child cannot stall the test past kDeadline; the child is
  // left running when the deadline passes.
  const auto deadline = Clock::now() + kDeadline;
  while (Clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(kPollInterval);
  }
  return std::nullopt;
}

Xvfb::Xvfb(const std::string& outputPath) {
  int fds[2];
  // Without a pipe the server is not started and display_ stays empty.
  if (::pipe(fds) != 0) return;
  // With -displayfd, Xvfb picks a free display and writes its number and a newline to the given
  // descriptor.
  pid_ = spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]),
                "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
               {}, outputPath, fds[1]);
  ::close(fds[1]);
  std::string number;
  const auto deadline = Clock::now() + kDeadline;
  pollfd readable{fds[0], POLLIN, 0};
  // Reads until a newline arrives, the deadline passes or the pipe closes; poll waits at most 100
  // ms so the deadline is checked again.
  while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
    if (::poll(&readable, 1, 100) <= 0) continue;
    char buffer[32];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    // End of file or an error stops reading, and without a newline display_ stays empty.
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (number.find('\n') != std::string::npos) {
    // For example, "1\n" gives ":1".
    display_ = ":" + number.substr(0, number.find('\n'));
  }
}

Xvfb::~Xvfb() { stop(); }

void Xvfb::stop() {
  // pid_ is -1 after a stop or a failed start, so a later call, such as the destructor's, does
  // nothing.
  if (pid_ <= 0) return;
  // A terminated server closes its clients' connections and removes its
  // socket and lock files.
  ::kill(pid_, SIGTERM);
  // A server still running at the deadline is killed and then reaped with a blocking wait.
  if (!waitForExit(pid_)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

}  // namespace tarvexwindow::testing
