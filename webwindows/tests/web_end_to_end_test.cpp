// TARVEXWindow showing a real page under Xvfb: the page's pixels reach the
// screen, the web helper and WebKit's web process are replaced when they
// die, and no process of the host's group outlives it, whichever way it
// ends.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

#include "process_support.h"
#include "web_test_page.h"
#include "x11_close_window.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvexwindow::testing;
using ::testing::IsEmpty;

// Passed to the host in --position. pageShown samples the pixel centred horizontally and 10 pixels
// above the bottom, (330, 490) with these values.
constexpr int kLeft = 10, kTop = 20, kWidth = 640, kHeight = 480;
// No process of the group may be left this long after the host ended.
constexpr auto kGroupEmptyWithin = std::chrono::seconds(10);

class WebEndToEndTest : public ::testing::Test {
 protected:
  WebEndToEndTest() {
    // A fresh directory per test holds the Xvfb output, the host's log and its output.
    std::string pattern = fs::temp_directory_path() / "tarvex-web-e2e-XXXXXX";
    root_ = ::mkdtemp(pattern.data());
    xvfb_.emplace(root_ + "/xvfb.txt");
  }
  ~WebEndToEndTest() override {
    // A host that endHost did not end is killed with its whole group (negative pid) and reaped
    // here.
    if (host_ > 0 && !exited_) {
      ::kill(-host_, SIGKILL);
      waitForExit(host_);
    }
    // The group must have emptied before the X server is stopped.
    if (host_ > 0) waitForEmptyGroup(host_, kGroupEmptyWithin);
    xvfb_.reset();
    // On failure the directory is kept, so its logs can still be read.
    if (!HasFailure()) fs::remove_all(root_);
  }

  void startHost(const std::string& url,
                 const std::string& extraSwitch = "--visible=1",
                 const std::string& secondSwitch = "--visible=1") {
    ASSERT_FALSE(xvfb_->display().empty()) << readFile(root_ + "/xvfb.txt");
    host_ = spawn(
        {TARVEXWINDOW_PATH, "--url=" + url,
         "--position=" + std::to_string(kLeft) + "," + std::to_string(kTop) +
             "," + std::to_string(kWidth) + "," + std::to_string(kHeight),
         "--visible=1", extraSwitch, secondSwitch},
        {{"DISPLAY", xvfb_->display()},
         {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
         {"ORV_DIAGNOSTIC_DEST", root_ + "/host.log"}},
        root_ + "/output.txt");
    // The pid is used as a process group id in kill(-host_), processInGroup and waitForEmptyGroup,
    // so the host must lead its own group.
    ASSERT_GT(host_, 0);
  }

  bool pageShown() {
    // An unreadable display gives no colour, which never equals kPageColour, so the page counts as
    // not shown.
    return screenPixel(xvfb_->display(), kLeft + kWidth / 2,
                       kTop + kHeight - 10) == kPageColour;
  }

  std::size_t logCount(const std::string& text) const {
    const std::string log = readFile(root_ + "/host.log");
    std::size_t count = 0;
    // Resuming one character after each hit also counts overlapping matches, so "aa" occurs twice
    // in "aaa".
    for (auto at = log.find(text); at != std::string::npos;
         at = log.find(text, at + 1)) {
      ++count;
    }
    return count;
  }

  pid_t groupMember(const std::string& name) const {
    // Names are matched as /proc/<pid>/comm stores them, cut to 15 characters, which is why the
    // tests use "WebKitWebProces" and "tarvex-web-help".
    return processInGroup(host_, name);
  }

  void endHost(int signal, bool toGroup) {
    // With toGroup every member gets the signal; otherwise only the host does, and it must end the
    // rest itself.
    ASSERT_EQ(::kill(toGroup ? -host_ : host_, signal), 0);
    const auto status = waitForExit(host_);
    ASSERT_TRUE(status) << "still running";
    // Marks the host as reaped, so the destructor does not kill or wait for it again.
    exited_ = true;
    EXPECT_THAT(waitForEmptyGroup(host_, kGroupEmptyWithin), IsEmpty())
        << "processes of the host's group outlived it";
  }

  std::string diagnostics() const {
    return "log:\n" + readFile(root_ + "/host.log") + "output:\n" +
           readFile(root_ + "/output.txt");
  }

  std::string root_;
  std::optional<Xvfb> xvfb_;
  pid_t host_ = -1;
  bool exited_ = false;
};

// How the host ends; every helper and WebKit process must end with it.
struct EndCase {
  const char* name;
  int signal;
  bool toGroup;
};

// GoogleTest prints each case by its name.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class WebHostEndTest : public WebEndToEndTest,
                       public ::testing::WithParamInterface<EndCase> {};

TEST_P(WebHostEndTest, PageRendersAndNoProcessOutlivesTheHost) {
  startHost(writeTestPage(root_));
  ASSERT_TRUE(eventually([&] { return pageShown(); })) << diagnostics();
  EXPECT_NE(groupMember("WebKitWebProces"), -1);
  endHost(GetParam().signal, GetParam().toGroup);
}

INSTANTIATE_TEST_SUITE_P(
    All, WebHostEndTest,
    ::testing::Values(EndCase{"TermToGroup", SIGTERM, true},
                      EndCase{"TermToProcess", SIGTERM, false},
                      EndCase{"KillToProcess", SIGKILL, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebEndToEndTest, KilledHelperIsRestartedAndThePageReturns) {
  startHost(writeTestPage(root_));
  ASSERT_TRUE(eventually([&] { return pageShown(); })) << diagnostics();
  const pid_t helper = groupMember("tarvex-web-help");
  ASSERT_GT(helper, 0);
  ASSERT_EQ(::kill(helper, SIGKILL), 0);

  ASSERT_TRUE(eventually([&] {
    // Exactly one restart line is wanted, and the next check wants exactly one line for the
    // helper's death.
    return logCount("web helper restarted, pages reloaded: 1") == 1;
  })) << diagnostics();
  EXPECT_EQ(
      logCount("nativewindow::window 512 error web helper ended, signal 9"),
      1u);
  EXPECT_TRUE(eventually([&] {
    const pid_t now = groupMember("tarvex-web-help");
    // A new helper process and the page back on screen are both required, not only the log line.
    return now > 0 && now != helper && pageShown();
  })) << diagnostics();
  endHost(SIGTERM, true);
}

TEST_F(WebEndToEndTest, HelperThatKeepsDyingGivesWayToAnErrorText) {
  startHost(writeTestPage(root_));
  ASSERT_TRUE(eventually([&] { return pageShown(); })) << diagnostics();
  // Each round first waits for a helper to exist, because the previous restart must finish. It
  // then waits for the death count to reach the round number before the next kill.
  for (int restart = 1; restart <= 4; ++restart) {
    pid_t helper = -1;
    ASSERT_TRUE(eventually([&] {
      helper = groupMember("tarvex-web-help");
      return helper > 0;
    })) << diagnostics();
    ASSERT_EQ(::kill(helper, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] {
      return logCount("web helper ended, signal 9") ==
             static_cast<std::size_t>(restart);
    })) << diagnostics();
  }
  EXPECT_TRUE(eventually([&] {
    return logCount("512 error web helper ended too often; not restarted") == 1;
  })) << diagnostics();
  EXPECT_TRUE(eventually([&] { return !pageShown(); }));
  // 0 from WNOHANG means the host is still running; giving up on the helper must not end it.
  EXPECT_EQ(::waitpid(host_, nullptr, WNOHANG), 0) << "the host ended";
  endHost(SIGTERM, true);
}

TEST_F(WebEndToEndTest, WebProcessExitIsReportedAndThePageReloaded) {
  startHost(writeTestPage(root_));
  ASSERT_TRUE(eventually([&] {
    // Waiting for exactly one address line first ensures a second line can only come from the
    // reload.
    return pageShown() && logCount(" page address file://") == 1;
  })) << diagnostics();
  const pid_t webProcess = groupMember("WebKitWebProces");
  ASSERT_GT(webProcess, 0);
  ASSERT_EQ(::kill(webProcess, SIGKILL), 0);

  EXPECT_TRUE(eventually([&] {
    return logCount("nativewindow::window 512 error window-" +
                    std::to_string(host_) + "-1 web process ended, status 1") ==
           1;
  })) << diagnostics();
  EXPECT_TRUE(eventually([&] {
    return logCount(" page address file://") == 2 && pageShown();
  })) << diagnostics();
  endHost(SIGTERM, true);
}

TEST_F(WebEndToEndTest, UnreachableAddressIsRecordedOnOneEscapedLine) {
  // The address contains a newline, followed by text that would read as a record of its own if
  // written raw.
  startHost("file:///nonexistent/page\nforged 512 record");
  ASSERT_TRUE(eventually([&] { return logCount("load failed") == 1; }))
      << diagnostics();
  // The injected text may never start a log line, so the newline must not reach the log unescaped.
  EXPECT_EQ(logCount("\nforged"), 0u) << diagnostics();
  endHost(SIGTERM, true);
}

// A TCP port nobody listens on now.
int freeLoopbackPort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Binding to port 0 lets the system pick a free port, read back by getsockname. The socket is
  // then closed so the host can bind the port.
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

// The local addresses (hex, as /proc/net/tcp writes them) listening on
// `port`.
std::vector<std::string> listeningAddresses(int port) {
  std::vector<std::string> addresses;
  char portHex[8];
  std::snprintf(portHex, sizeof portHex, "%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(readFile(table));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      // 0A in the state field marks a listener, and the header line has "st" there, so it is
      // skipped. With local "AABBCCDD:1F90", port 8080 matches and "AABBCCDD" is kept.
      if (state == "0A" && local.size() > 5 &&
          local.substr(local.size() - 4) == portHex) {
        addresses.push_back(local.substr(0, local.size() - 5));
      }
    }
  }
  return addresses;
}

TEST_F(WebEndToEndTest, RemoteDebuggingPortServesTheInspectorOnLoopbackOnly) {
  const int port = freeLoopbackPort();
  // The port opens only with the second opt-in (the inspector cannot tell
  // who connects); without it it stays closed (app_scheme_end_to_end_test).
  startHost(writeTestPage(root_),
            "--remote-debugging-port=" + std::to_string(port),
            "--allow-unsafe-remote-debugging");
  ASSERT_TRUE(eventually([&] { return !listeningAddresses(port).empty(); }))
      << diagnostics();
  // Every listener on the port, in either table, must have this exact address, so any other
  // address fails, and so does any tcp6 entry with its longer address.
  EXPECT_THAT(listeningAddresses(port), ::testing::Each("0100007F"));
  endHost(SIGTERM, true);
}

}  // namespace
