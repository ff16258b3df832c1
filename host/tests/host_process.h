// Running the real TARVEXWindow and a private X server from a test: each
// process is started with its own environment and output file, waited for
// with a deadline, and ended (killed if need be) before the test ends.
#pragma once

#include <sys/types.h>

#include <chrono>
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

// Runs `arguments` (argv[0] is the program) with the current environment
// changed by `overrides`; its output and errors go to `outputPath`. Every
// descriptor but `keepFd` is closed in the child.
pid_t spawn(const std::vector<std::string>& arguments,
            const std::map<std::string, std::string>& overrides,
            const std::string& outputPath, int keepFd = -1);

// Waits for `pid` until the deadline; its wait status, or nothing.
std::optional<int> waitForExit(pid_t pid);

// A private X server on a display it picks itself, ended with the object.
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

}  // namespace tarvexwindow::testing
