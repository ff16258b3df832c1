/*
 * Starts and watches the child processes the end-to-end tests need, using POSIX calls and /proc.
 * spawn builds the child's environment from the test's own plus overrides, sends its output to a
 * file and execs the program. waitForExit, waitForEmptyGroup, eventually and the server start-ups
 * all poll at kPollInterval until a condition holds or a deadline passes. Xvfb and PythonServer
 * each start their server, wait until it has reported how to reach it, and end it in their
 * destructors.
 */
#include "process_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tarvexwindow::testing {
namespace {

namespace fs = std::filesystem;

}  // namespace

// A missing or unreadable file gives an empty string, which callers take as not written yet.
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
  // Inherited variables named by an override are dropped and the override appended, so each name
  // appears once: an inherited PATH with a PATH override leaves only the override's value.
  for (char** entry = environ; *entry; ++entry) {
    const std::string text(*entry);
    if (!overrides.count(text.substr(0, text.find('=')))) {
      environment.push_back(text);
    }
  }
  for (const auto& [name, value] : overrides) {
    environment.push_back(name + "=" + value);
  }
  // argv and envp point into arguments and environment, which stay alive in the child's copy of
  // memory until execve.
  std::vector<char*> argv, envp;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : environment)
    envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Output is appended, so several runs into one file accumulate; if the file cannot be opened
    // the child keeps the parent's stdout and stderr.
    const int out =
        ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    // Descriptors 3 to 255 are closed except keepFd, which startXvfb passes so Xvfb keeps its
    // -displayfd pipe end; _exit(127) after a failed execve skips the parent's exit handlers.
    for (int fd = 3; fd < 256; ++fd) {
      if (fd != keepFd) ::close(fd);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// Reaps the child and returns its raw wait status; nullopt means it was not reaped by the deadline
// and may still run.
std::optional<int> waitForExit(pid_t pid, std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(kPollInterval);
  }
  return std::nullopt;
}

std::vector<pid_t> processesInGroup(pid_t group) {
  std::vector<pid_t> members;
  std::error_code error;
  // Errors opening /proc leave the list empty instead of throwing; entries without a readable stat
  // file give an empty line and are skipped at the ')' check.
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::string line = readFile(entry.path() / "stat");
    // "pid (comm) state ppid pgrp ...": comm may hold spaces.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0, processGroup = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &parent,
                    &processGroup) == 3 &&
        processGroup == group && state != 'Z') {
      members.push_back(std::stoi(line));
    }
  }
  return members;
}

// Returns the first live member whose comm matches, or -1; the kernel truncates comm to 15
// characters, so name must be given that way.
pid_t processInGroup(pid_t group, const std::string& name) {
  for (const pid_t pid : processesInGroup(group)) {
    std::string comm = readFile("/proc/" + std::to_string(pid) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) return pid;
  }
  return -1;
}

// The members still present when time ran out; empty means the group emptied.
std::vector<pid_t> waitForEmptyGroup(pid_t group,
                                     std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::vector<pid_t> members = processesInGroup(group);
  while (!members.empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(kPollInterval);
    members = processesInGroup(group);
  }
  return members;
}

// Status is the exit code only for a normal exit; a signal or a timeout, after which the child is
// killed and reaped, gives -1.
Finished runToEnd(const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& overrides,
                  const std::string& outputPath) {
  const pid_t pid = spawn(arguments, overrides, outputPath);
  const auto status = waitForExit(pid);
  if (!status) {
    ::kill(pid, SIGKILL);
    waitForExit(pid);
  }
  return {status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1,
          readFile(outputPath)};
}

// Only trailing newlines and spaces go; tabs and carriage returns stay.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// done runs at least once even with a zero deadline, and the result is false as soon as a failed
// check finds the time is up.
bool eventually(const std::function<bool()>& done,
                std::chrono::seconds deadline) {
  const auto end = Clock::now() + deadline;
  while (!done()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

namespace {

// Starts one Xvfb; its pid and the display it reports, if any.
std::pair<pid_t, std::string> startXvfb(const std::string& outputPath) {
  // Closing the write end here makes read return zero once Xvfb exits, ending the loop early
  // instead of waiting out kDeadline.
  int fds[2];
  if (::pipe(fds) != 0) return {-1, ""};
  // -noreset: the tests' own short connections must not make the server
  // reset (and refuse connections) while the program under test starts.
  const pid_t pid =
      spawn({"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset",
             "-nolisten", "tcp", "-screen", "0", "1024x768x24"},
            {}, outputPath, fds[1]);
  ::close(fds[1]);
  std::string number;
  const auto deadline = Clock::now() + kDeadline;
  pollfd readable{fds[0], POLLIN, 0};
  while (Clock::now() < deadline && number.find('\n') == std::string::npos) {
    if (::poll(&readable, 1, 100) <= 0) continue;
    char buffer[32];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // Without a full line the pid comes back with an empty display, so the caller ends that server.
  if (number.find('\n') == std::string::npos) return {pid, ""};
  return {pid, ":" + number.substr(0, number.find('\n'))};
}

bool accepts(const std::string& display) {
  Display* connection = XOpenDisplay(display.c_str());
  if (connection) XCloseDisplay(connection);
  return connection != nullptr;
}

void endServer(pid_t pid) {
  ::kill(pid, SIGTERM);
  if (!waitForExit(pid, std::chrono::seconds(10))) {
    ::kill(pid, SIGKILL);
    waitForExit(pid);
  }
}

}  // namespace

// Servers started at the same moment by parallel tests (or stale sockets of
// dead ones) can leave a reported display that refuses connections; such a
// server is replaced by another.
Xvfb::Xvfb(const std::string& outputPath) {
  // Up to three servers are tried; if none accepts a connection, pid_ and display_ are not
  // assigned here.
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto [pid, display] = startXvfb(outputPath);
    if (pid > 0 && !display.empty() && accepts(display)) {
      pid_ = pid;
      display_ = display;
      return;
    }
    if (pid > 0) endServer(pid);
  }
}

Xvfb::~Xvfb() { stop(); }

void Xvfb::stop() {
  // A terminated server closes its clients' connections and removes its
  // socket and lock files.
  if (pid_ > 0) endServer(pid_);
  // Reset so a later stop, such as the destructor's after an explicit one, signals nothing.
  pid_ = -1;
}

PythonServer::PythonServer(const std::string& folder, const std::string& name,
                           const std::string& serverCode,
                           const std::vector<std::string>& arguments)
    : outputPath_(folder + "/" + name + ".txt") {
  // serverCode must bind a name server with a server_port; the script gets the port file as its
  // first argument, the test's arguments after it.
  const std::string script = folder + "/" + name + ".py";
  const std::string portFile = folder + "/" + name + ".port";
  // The port file appears whole, so a reader never sees half a number.
  std::ofstream(script) << "import os, sys\n"
                        << serverCode
                        << "\nopen(sys.argv[1] + '.new', 'w')"
                           ".write(str(server.server_port))\n"
                           "os.rename(sys.argv[1] + '.new', sys.argv[1])\n"
                           "server.serve_forever()\n";
  std::vector<std::string> command{"/usr/bin/python3", script, portFile};
  command.insert(command.end(), arguments.begin(), arguments.end());
  pid_ = spawn(command, {}, outputPath_);
  const auto deadline = Clock::now() + kDeadline;
  // If the child exits first pid_ becomes -1 and port_ is left unread; after the deadline port_
  // holds whatever the file has, possibly empty.
  while (readFile(portFile).empty() && Clock::now() < deadline) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {  // it failed to start
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  port_ = readFile(portFile);
}

// Killed at once, with no graceful shutdown.
PythonServer::~PythonServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitForExit(pid_);
}

std::string PythonServer::output() const { return readFile(outputPath_); }

}  // namespace tarvexwindow::testing
