// Child processes for the tests that run real programs: spawning with a
// changed environment, bounded waits, a private Xvfb display, and the
// processes left in a process group.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tarvexwindow::testing {

using Clock = std::chrono::steady_clock;

// Generous: the machine is shared and sanitizer builds are slow.
inline constexpr auto kDeadline = std::chrono::seconds(120);
inline constexpr auto kPollInterval = std::chrono::milliseconds(50);

std::string readFile(const std::string& path);

// `text` without its trailing newlines and spaces.
std::string trimmed(std::string text);

// Polls `done` every kPollInterval until it holds (true) or `deadline`
// passes (false).
bool eventually(const std::function<bool()>& done,
                std::chrono::seconds deadline = kDeadline);

// Runs `program` with `arguments` (argv[0] included) and the current
// environment changed by `overrides`; its output goes to `outputPath`.
pid_t spawn(const std::vector<std::string>& arguments,
            const std::map<std::string, std::string>& overrides,
            const std::string& outputPath, int keepFd = -1);

// How a program run to its end ended: its exit status (-1 when it was
// killed, or killed for outliving the deadline) and what it wrote.
struct Finished {
  int status;
  std::string output;
};

// Runs `arguments` as spawn() does, output into `outputPath`, and waits for
// its end (killing it at the deadline).
Finished runToEnd(const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& overrides,
                  const std::string& outputPath);

// Waits for `pid` until `deadline` passes; its wait status, or nothing.
std::optional<int> waitForExit(pid_t pid,
                               std::chrono::seconds deadline = kDeadline);

// The processes (other than zombies) whose process group is `group`.
std::vector<pid_t> processesInGroup(pid_t group);

// The first process of `group` whose name (as /proc/<pid>/comm has it,
// at most 15 characters) is `name`, or -1.
pid_t processInGroup(pid_t group, const std::string& name);

// Waits until no process is left in `group`; those left at the deadline.
std::vector<pid_t> waitForEmptyGroup(pid_t group,
                                     std::chrono::seconds deadline);

// A private X server on a display it picks itself.
class Xvfb {
 public:
  explicit Xvfb(const std::string& outputPath);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // Empty when the server did not start.
  const std::string& display() const { return display_; }

  // Ends the server now (its clients lose the display) and waits for it.
  void stop();

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A small server of the tests' own, in Python: `serverCode` makes `server`,
// a socketserver listening on 127.0.0.1 at a port of the system's choice,
// and may read `arguments` as sys.argv[2:]. Its script, port file and
// output go into `folder` under `name`; it serves until the object goes.
class PythonServer {
 public:
  PythonServer(const std::string& folder, const std::string& name,
               const std::string& serverCode,
               const std::vector<std::string>& arguments = {});
  ~PythonServer();
  PythonServer(const PythonServer&) = delete;
  PythonServer& operator=(const PythonServer&) = delete;

  // Empty when the server did not start.
  const std::string& port() const { return port_; }
  bool running() const { return !port_.empty(); }
  // What the server wrote, for failure messages.
  std::string output() const;

 private:
  pid_t pid_ = -1;
  std::string outputPath_;
  std::string port_;
};

}  // namespace tarvexwindow::testing
