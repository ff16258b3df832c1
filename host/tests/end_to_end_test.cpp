// Starts the real TARVEXWindow under a private Xvfb display with a session
// id, an endpoint folder and a log destination, waits for the published
// process-group id, ends it (a signal to its group or to the process, or
// closing its window), and checks the exit code, the log's order of events
// and that the publication is gone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log_expectations.h"
#include "process_support.h"
#include "x11_close_window.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvexwindow::testing;

// The session id goes to the host through TARVEX_SESSION_ID and must reappear in the endpoint
// path, the logged getSessionID return and the publish record, so all of them use this one
// constant.
constexpr char kSession[] = "123e4567-e89b-12d3-a456-426614174000";

// How the host is ended: a signal to its group or to the process, or (with
// no signal) closing its only window.
struct EndCase {
  const char* name;
  // Zero means no signal is sent; the window titled with the URL is closed instead.
  int signal;
  // When true the signal goes to the negated group id, reaching every process of the group; it is
  // ignored when signal is zero.
  bool toGroup;
};

// gtest calls this to print a parameter, so a failure names its case instead of dumping its bytes.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

// Cases with a signal expect the loop to end with the quit-by-signal record, and the last case
// expects the NativeWindow closed record instead.
const EndCase kEndCases[] = {
    {"TermToGroup", SIGTERM, true},
    {"InterruptToGroup", SIGINT, true},
    {"TermToProcess", SIGTERM, false},
    {"LastWindowClosed", 0, false},
};

// Each test gets a fresh temporary folder for the endpoints, the host's log, its output and Xvfb's
// output; host_ and exited_ tell the destructor whether a host is still left to end.
class EndToEndTest : public ::testing::TestWithParam<EndCase> {
 protected:
  EndToEndTest() {
    // mkdtemp replaces the six X's in place, so the pattern is built in a modifiable string and
    // its buffer handed over.
    std::string pattern = fs::temp_directory_path() / "tarvexwindow-e2e-XXXXXX";
    root_ = ::mkdtemp(pattern.data());
  }
  ~EndToEndTest() override {
    // A host that was started but not reaped, for instance after an ASSERT returned early, is
    // killed and waited for so it does not outlive the test.
    if (host_ > 0 && !exited_) {
      ::kill(host_, SIGKILL);
      waitForExit(host_);
    }
    // The folder is removed only when the test passed, so a failed run keeps its log and output
    // for inspection.
    if (!HasFailure()) fs::remove_all(root_);
  }

  std::string endpointPath() const {
    return root_ + "/endpoints/" + kSession + "/ZelWindowHostPosixGroupId";
  }

  // The published value, once the file holds one.
  std::optional<std::string> waitForPublication() {
    // Polls every kPollInterval until kDeadline; readFile gives an empty string for a missing or
    // empty file, so any non-empty content counts as published.
    const auto deadline = Clock::now() + kDeadline;
    while (Clock::now() < deadline) {
      const std::string value = readFile(endpointPath());
      if (!value.empty()) return value;
      int status = 0;
      // A host that died before publishing is reaped here; exited_ keeps the destructor from
      // killing it again, and the caller gets nothing at once instead of waiting out the deadline.
      if (::waitpid(host_, &status, WNOHANG) == host_) {
        exited_ = true;
        return std::nullopt;
      }
      std::this_thread::sleep_for(kPollInterval);
    }
    return std::nullopt;
  }

  std::vector<std::string> logLines() const {
    return readLogLines(root_ + "/host.log");
  }

  // spawn sends both standard output and standard error of the host to this one file.
  std::string output() const { return readFile(root_ + "/output.txt"); }

  std::string root_;
  // Stays -1 until spawn runs; the destructor acts only on a positive pid.
  pid_t host_ = -1;
  bool exited_ = false;
};

TEST_P(EndToEndTest, StartsPublishesAndShutsDownInOrder) {
  constexpr char kUrl[] = "https://example.org/start";
  Xvfb xvfb(root_ + "/xvfb.txt");
  // An empty display means Xvfb never reported a display number, and its own output is shown to
  // explain why.
  ASSERT_FALSE(xvfb.display().empty()) << readFile(root_ + "/xvfb.txt");

  // The URL, position and visibility given here reappear in the expected NativeWindow::newWindow
  // record.
  host_ = spawn({TARVEXWINDOW_PATH, std::string("--url=") + kUrl,
                 "--position=10,20,640,480", "--visible=1"},
                {{"DISPLAY", xvfb.display()},
                 {"TARVEX_SESSION_ID", kSession},
                 {"TARVEX_ENDPOINT_DIR", root_ + "/endpoints"},
                 {"ORV_DIAGNOSTIC_DEST", root_ + "/host.log"}},
                root_ + "/output.txt");
  ASSERT_GT(host_, 0);

  const std::optional<std::string> published = waitForPublication();
  ASSERT_TRUE(published) << "no publication; output:\n" << output();
  // The publication holds the process-group id as decimal text, and because the host leads its own
  // group it must equal the host's pid.
  const pid_t group = std::stoi(*published);
  EXPECT_EQ(group, host_);
  EXPECT_EQ(::getpgid(host_), host_);  // it leads its own group

  const bool bySignal = GetParam().signal != 0;
  if (bySignal) {
    // A negative id makes kill reach the host and every helper in its group; otherwise only the
    // host gets the signal.
    ASSERT_EQ(::kill(GetParam().toGroup ? -group : host_, GetParam().signal),
              0);
  } else {
    const auto deadline = Clock::now() + kDeadline;
    // The window may not exist yet, so closing it by its title, here the URL, is retried until it
    // succeeds or the deadline passes.
    while (!tarvexwindow::testing::closeWindowTitled(xvfb.display(), kUrl)) {
      ASSERT_LT(Clock::now(), deadline) << "no window; output:\n" << output();
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  const std::optional<int> status = waitForExit(host_);
  ASSERT_TRUE(status) << "still running; output:\n" << output();
  // Set before the next asserts so that a failing one cannot make the destructor kill a pid that
  // was already reaped.
  exited_ = true;
  // WIFEXITED is false when a signal itself ended the host, and then the raw status is shown.
  ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status << "\n" << output();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << output();
  // The web helper and WebKit's processes end with the host.
  EXPECT_TRUE(waitForEmptyGroup(group, std::chrono::seconds(10)).empty());

  const std::string pid = std::to_string(host_);
  // Window ids have the form window-<pid>-<n>, and this host's first window ends in -1.
  const std::string windowClosed =
      "platform::journal 16 call NativeWindow closed window-" + pid + "-1";
  const std::string getSessionId =
      "std::optional<std::__cxx11::basic_string<char> > getSessionID()";
  // These are the records in the order the host must write them; the only case-dependent one is
  // the reason the message loop ended.
  std::vector<std::string> expected = {
      "tarvexwindow::cefclient 32 entry void detail::setPosixGroupId()",
      "tarvexwindow::cefclient 64 exit void detail::setPosixGroupId()",
      "platform::journal 16 call AppInitialize",
      "tarvexwindow::test 8 info TARVEXWindow browser process logging enabled",
      "tarvexwindow::test 4 progress AppInitialize done",
      "platform::journal 16 call InitCppmsFramework CEFWindowManager",
      "platform::journal 16 call AppPostInitialize",
      "tarvexwindow::cefclient 8 info group ID is " + pid,
      "tarvexwindow::cefclient 32 entry " + getSessionId,
      std::string(
          "tarvexwindow::cefclient 128 return (sessionID.value_or(\"nil\"))=") +
          kSession,
      "tarvexwindow::cefclient 64 exit " + getSessionId,
      "platform::journal 16 call Endpoint::publish " + pid +
          " ZelWindowHostPosixGroupId " + kSession,
      "browserclient::tarvexhandler 8 info TarvexHandler::registerWindow",
      "platform::journal 16 call NativeWindow::newWindow window-" + pid +
          "-1 " + kUrl + " 10,20,640,480 true Standard [] false",
      "browserclient::tarvexhandler 8 info "
      "TarvexHandler::setRemoteDebuggingPort 0",
      "browserclient::tarvexhandler 8 info TarvexHandler::beforeMessageLoop",
      "platform::journal 16 call MainMessageLoopStd::run",
      bySignal ? "platform::journal 16 call MainMessageLoopStd quit by signal"
               : windowClosed,
      "platform::journal 16 call MainMessageLoopStd::run returns 0",
      "platform::journal 16 call CefShutdown",
      "platform::journal 16 call MainMessageLoopStd deleted",
      "browserclient::tarvexhandler 8 info "
      "TarvexHandler::afterBrowserShutdown"};
  // A window still open when the browser has shut down is closed by the
  // product handler.
  if (bySignal) expected.push_back(windowClosed);
  // The rest of the teardown is the same in every case: framework shutdown, then the endpoint
  // released by its path, then the application object.
  expected.insert(
      expected.end(),
      {"platform::journal 16 call ShutdownCppmsFramework",
       "platform::journal 16 call Endpoint released " + endpointPath(),
       "platform::journal 16 call ClientApp released"});
  expectInOrder(logLines(), expected);
  // Releasing the endpoint must also have removed the publication file.
  EXPECT_FALSE(fs::exists(endpointPath()));
}

// The lambda names each instance after its case, e.g.
// All/EndToEndTest.StartsPublishesAndShutsDownInOrder/TermToGroup.
INSTANTIATE_TEST_SUITE_P(All, EndToEndTest, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
