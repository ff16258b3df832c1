// Starts the real TARVEXWindow under a private Xvfb display as a careless
// caller or a hostile local user would: odd ends (a hang-up, the display
// going away), out-of-range and forging switch values, unusable log
// destinations and a second host of the same session. Each case checks the
// exit status, the log records, the publication and that nothing is left
// running.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log_expectations.h"
#include "process_support.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvexwindow::testing;

constexpr char kSession[] = "123e4567-e89b-12d3-a456-426614174000";
constexpr char kKey[] = "ZelWindowHostPosixGroupId";

class HostileEndToEndTest : public ::testing::Test {
 protected:
  HostileEndToEndTest() {
    std::string pattern =
        fs::temp_directory_path() / "tarvexwindow-hostile-XXXXXX";
    root_ = ::mkdtemp(pattern.data());
    endpointDir_ = root_ + "/endpoints";
    logPath_ = root_ + "/host.log";
  }
  ~HostileEndToEndTest() override {
    for (const pid_t host : running_) {
      ::kill(host, SIGKILL);
      waitForExit(host);
    }
    xvfb_.reset();
    fs::remove_all(root_);
  }

  void SetUp() override {
    xvfb_.emplace(root_ + "/xvfb.txt");
    ASSERT_FALSE(xvfb_->display().empty()) << readFile(root_ + "/xvfb.txt");
  }

 public:
  // "<channel> <severity> <name> <text>" of every log line, indentation
  // removed.
  std::vector<std::string> logLines() const { return readLogLines(logPath_); }

  // What the hosts wrote to standard output and error.
  std::string output() const { return readFile(outputPath()); }

 protected:
  // Starts a host with `switches`; `environment` changes the defaults.
  pid_t start(const std::vector<std::string>& switches,
              std::map<std::string, std::string> environment = {}) {
    std::map<std::string, std::string> overrides = {
        {"DISPLAY", xvfb_->display()},
        {"TARVEX_SESSION_ID", kSession},
        {"TARVEX_ENDPOINT_DIR", endpointDir_},
        {"ORV_DIAGNOSTIC_DEST", logPath_}};
    for (auto& [name, value] : environment) overrides[name] = value;
    std::vector<std::string> arguments{TARVEXWINDOW_PATH};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    const pid_t host = spawn(arguments, overrides, outputPath());
    if (host > 0) running_.push_back(host);
    return host;
  }

  // Waits for `host` to exit; its exit code, or -1 when it was killed by a
  // signal or is still running at the deadline.
  int exitCodeOf(pid_t host) {
    const std::optional<int> status = waitForExit(host);
    if (!status) return -1;
    std::erase(running_, host);
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  std::string endpointPath() const {
    return endpointDir_ + "/" + kSession + "/" + kKey;
  }

  // Waits until the publication holds `value` while `host` runs.
  bool waitForPublicationBy(pid_t host) {
    const std::string value = std::to_string(host);
    const auto deadline = Clock::now() + kDeadline;
    while (Clock::now() < deadline) {
      if (readFile(endpointPath()) == value) return true;
      if (::waitpid(host, nullptr, WNOHANG) == host) {
        std::erase(running_, host);
        return false;
      }
      std::this_thread::sleep_for(kPollInterval);
    }
    return false;
  }

  // Waits until the log holds a line starting with `prefix`.
  bool waitForLogLine(const std::string& prefix) {
    const auto deadline = Clock::now() + kDeadline;
    while (Clock::now() < deadline) {
      for (const auto& line : logLines()) {
        if (line.rfind(prefix, 0) == 0) return true;
      }
      std::this_thread::sleep_for(kPollInterval);
    }
    return false;
  }

  std::string outputPath() const { return root_ + "/output.txt"; }

  std::string root_;
  std::string endpointDir_;
  std::string logPath_;
  std::optional<Xvfb> xvfb_;
  std::vector<pid_t> running_;
};

// How the host's run ends, other than by a termination request or its last
// window.
struct EndCase {
  const char* name;
  int signal;       // to the process (or its group); 0: the display goes
  bool toGroup;     // the signal goes to the process group
  int exitCode;     // of the host
  const char* why;  // the log line saying why the loop ended
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

const EndCase kEndCases[] = {
    {"HangUp", SIGHUP, false, 0,
     "platform::journal 16 call MainMessageLoopStd quit by signal"},
    {"HangUpToGroup", SIGHUP, true, 0,
     "platform::journal 16 call MainMessageLoopStd quit by signal"},
    {"DisplayLost", 0, false, 1,
     "browserclient::mainloop 512 error lost the connection to the X display; "
     "ending the message loop"},
};

class EndTest : public HostileEndToEndTest,
                public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndTest, ShutsDownInOrderAndReleasesTheEndpoint) {
  const EndCase& c = GetParam();
  const pid_t host = start({"--url=https://example.org/end"});
  ASSERT_TRUE(waitForPublicationBy(host)) << output();
  ASSERT_TRUE(waitForLogLine(
      "browserclient::tarvexhandler 8 info TarvexHandler::beforeMessageLoop"));

  if (c.signal != 0) {
    ASSERT_EQ(::kill(c.toGroup ? -host : host, c.signal), 0);
  } else {
    xvfb_->stop();
  }

  EXPECT_EQ(exitCodeOf(host), c.exitCode) << output();
  expectInOrder(
      logLines(),
      {"platform::journal 16 call MainMessageLoopStd::run", c.why,
       "platform::journal 16 call MainMessageLoopStd::run returns " +
           std::to_string(c.exitCode),
       "platform::journal 16 call CefShutdown",
       "platform::journal 16 call MainMessageLoopStd deleted",
       "browserclient::tarvexhandler 8 info "
       "TarvexHandler::afterBrowserShutdown",
       "platform::journal 16 call ShutdownCppmsFramework",
       "platform::journal 16 call Endpoint released " + endpointPath(),
       "platform::journal 16 call ClientApp released"});
  EXPECT_FALSE(fs::exists(endpointPath()));
}

INSTANTIATE_TEST_SUITE_P(All, EndTest, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// A hostile or careless input: the host still starts, publishes, runs and
// ends by SIGTERM with 0; then `check` looks at what it left.
struct InputCase {
  const char* name;
  std::vector<std::string> switches;
  // Variables to change; "@" stands for the test's folder.
  std::map<std::string, std::string> environment;
  // Prepares the test's folder before the start.
  std::function<void(const std::string& root)> prepare;
  std::function<void(HostileEndToEndTest& test, const std::string& root,
                     pid_t host)>
      check;
};

void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The one line the host writes to standard error for an unusable log
// destination, which must name `reason`.
void expectOneDestinationLine(const std::string& output,
                              const std::string& reason) {
  int count = 0;
  for (const auto& line : linesOf(output)) {
    if (line.rfind("TARVEXWindow: diagnostic destination not used: ", 0) == 0) {
      ++count;
      EXPECT_NE(line.find(reason), std::string::npos) << line;
    }
  }
  EXPECT_EQ(count, 1) << output;
}

class InputTest : public HostileEndToEndTest,
                  public ::testing::WithParamInterface<InputCase> {};

const InputCase kInputCases[] = {
    {"HugeWindow",
     {"--url=https://example.org/huge", "--position=0,0,2147483647,2147483647"},
     {},
     nullptr,
     [](HostileEndToEndTest& test, const std::string&, pid_t host) {
       expectInOrder(
           test.logLines(),
           {"tarvexwindow::cefclient 512 error invalid value "
            "\"0,0,2147483647,2147483647\" of switch \"position\" "
            "(width 2147483647 is outside 1..32767); using the "
            "default 0,0,800,600",
            "platform::journal 16 call NativeWindow::newWindow window-" +
                std::to_string(host) +
                "-1 https://example.org/huge 0,0,800,600 true"});
     }},
    {"ZeroSizedWindow",
     {"--url=https://example.org/zero", "--position=10,20,0,0"},
     {},
     nullptr,
     [](HostileEndToEndTest& test, const std::string&, pid_t host) {
       expectInOrder(
           test.logLines(),
           {"tarvexwindow::cefclient 512 error invalid value "
            "\"10,20,0,0\" of switch \"position\" (width 0 is "
            "outside 1..32767); using the default 0,0,800,600",
            "platform::journal 16 call NativeWindow::newWindow window-" +
                std::to_string(host) +
                "-1 https://example.org/zero 0,0,800,600 true"});
     }},
    {"PortWithTrailingLetter",
     {"--remote-debugging-port=9222x"},
     {},
     nullptr,
     [](HostileEndToEndTest& test, const std::string&, pid_t) {
       expectInOrder(test.logLines(),
                     {"browserclient::settings 512 error invalid value "
                      "\"9222x\" of switch "
                      "\"remote-debugging-port\" (not a whole number); using 0",
                      "browserclient::tarvexhandler 8 info "
                      "TarvexHandler::setRemoteDebuggingPort 0"});
     }},
    {"ForgingRecords",
     {"--url=https://example.org/\n2026-01-01T00:00:00.000000 "
      "tarvexwindow::cefclient 512 error forged by the address",
      "--position=1,\r\x1b[2J\n2026-01-01T00:00:00.000000 "
      "tarvexwindow::cefclient 512 error forged by the position",
      "--remote-debugging-port=1\n2026-01-01T00:00:00.000000 "
      "tarvexwindow::cefclient 512 error forged by the port"},
     {{"TARVEX_ENDPOINT_DIR",
       "@/endpoints\n2026-01-01T00:00:00.000000 tarvexwindow::cefclient 512 "
       "error "
       "forged by the folder"}},
     nullptr,
     [](HostileEndToEndTest& test, const std::string& root, pid_t) {
       // Every line is one whole record: UTC time, channel, severity number
       // and name, text.
       const std::regex record(
           R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z \S+ \d+ [a-z]+ .*)");
       const auto lines = linesOf(readFile(root + "/host.log"));
       ASSERT_FALSE(lines.empty());
       for (const auto& line : lines) {
         EXPECT_TRUE(std::regex_match(line, record)) << line;
         EXPECT_EQ(line.find('\r'), std::string::npos) << line;
         EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
       }
       for (const auto& line : test.logLines()) {
         EXPECT_NE(line.rfind("tarvexwindow::cefclient 512 error forged", 0),
                   0u)
             << line;
       }
     }},
    {"FifoAsLogDestination",
     {},
     {{"ORV_DIAGNOSTIC_DEST", "@/fifo"}},
     [](const std::string& root) {
       ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
     },
     [](HostileEndToEndTest& test, const std::string&, pid_t) {
       expectOneDestinationLine(test.output(), "FIFO");
     }},
    {"DirectoryAsLogDestination",
     {},
     {{"ORV_DIAGNOSTIC_DEST", "@"}},
     nullptr,
     [](HostileEndToEndTest& test, const std::string&, pid_t) {
       expectOneDestinationLine(test.output(), "directory");
     }},
    {"LinkAsLogDestination",
     {},
     {{"ORV_DIAGNOSTIC_DEST", "@/link"}},
     [](const std::string& root) {
       std::ofstream(root + "/target") << "";
       ASSERT_EQ(
           ::symlink((root + "/target").c_str(), (root + "/link").c_str()), 0);
     },
     [](HostileEndToEndTest& test, const std::string& root, pid_t) {
       expectOneDestinationLine(test.output(), "symbolic link");
       EXPECT_EQ(readFile(root + "/target"), "");
     }},
};

TEST_P(InputTest, StartsRunsAndEndsCleanly) {
  const InputCase& c = GetParam();
  std::map<std::string, std::string> environment;
  for (const auto& [name, value] : c.environment) {
    environment[name] = value[0] == '@' ? root_ + value.substr(1) : value;
  }
  if (environment.count("TARVEX_ENDPOINT_DIR")) {
    endpointDir_ = environment["TARVEX_ENDPOINT_DIR"];
  }
  if (c.prepare) c.prepare(root_);
  if (HasFatalFailure()) return;

  const pid_t host = start(c.switches, environment);
  ASSERT_TRUE(waitForPublicationBy(host)) << output();
  ASSERT_EQ(::kill(host, SIGTERM), 0);
  EXPECT_EQ(exitCodeOf(host), 0) << output();
  EXPECT_FALSE(fs::exists(endpointPath()));

  c.check(*this, root_, host);
}

INSTANTIATE_TEST_SUITE_P(All, InputTest, ::testing::ValuesIn(kInputCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// A second host of the same session neither takes nor removes the first's
// publication; once the first is killed, a third host replaces its stale
// one.
TEST_F(HostileEndToEndTest, SecondHostOfASessionLeavesTheFirstsPublication) {
  const pid_t first = start({"--from-webwindow"});
  ASSERT_TRUE(waitForPublicationBy(first)) << output();

  const pid_t second = start({"--from-webwindow"});
  ASSERT_TRUE(waitForLogLine(
      // (The record's leading space is taken with the indentation.)
      "tarvexwindow::cefclient 8 info error when publishing endpoint : "
      "endpoint " +
      endpointPath() + " is already published by a running process"))
      << output();
  ASSERT_TRUE(waitForLogLine(
      "browserclient::tarvexhandler 8 info TarvexHandler::beforeMessageLoop"));
  ASSERT_EQ(::kill(second, SIGTERM), 0);
  EXPECT_EQ(exitCodeOf(second), 0) << output();
  EXPECT_EQ(readFile(endpointPath()), std::to_string(first));

  ASSERT_EQ(::kill(first, SIGKILL), 0);
  EXPECT_EQ(exitCodeOf(first), -1);
  EXPECT_EQ(readFile(endpointPath()), std::to_string(first));  // stale

  const pid_t third = start({"--from-webwindow"});
  ASSERT_TRUE(waitForPublicationBy(third)) << output();
  ASSERT_EQ(::kill(third, SIGTERM), 0);
  EXPECT_EQ(exitCodeOf(third), 0) << output();
  EXPECT_FALSE(fs::exists(endpointPath()));
}

}  // namespace
