// What the product's clients hear of a window without asking: a close the
// user asks for (which the page, then the clients, may refuse), where the
// window is and how large, its state and its keyboard focus. The real
// TARVEXWindow under a private Xvfb, with and without a window manager;
// the user's close arrives as a window manager's close button sends it
// (WM_DELETE_WINDOW).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command_client.h"
#include "x11_close_window.h"
#include "x11_input.h"

namespace tarvexwindow::testing {
namespace {

enum class Desktop { BareX, Openbox };

std::string nameOf(const ::testing::TestParamInfo<Desktop>& info) {
  return info.param == Desktop::Openbox ? "Openbox" : "NoWindowManager";
}

bool isCommand(const Envelope& m, const std::string& id,
               const std::string& text) {
  return m.windowid() == id && m.has_command() && m.command().command() == text;
}

bool isGeometryReport(const Envelope& m, const std::string& id) {
  return m.windowid() == id && m.has_getpositioninfo() &&
         m.has_getouterpositioninfo();
}

Envelope positionRequest(const std::string& id, int x, int y, int width,
                         int height) {
  Envelope message = request(id);
  auto* position = message.mutable_position();
  position->set_x(x);
  position->set_y(y);
  position->set_width(width);
  position->set_height(height);
  position->set_flag(false);
  position->set_value64(0);
  return message;
}

Envelope stateRequest(const std::string& id, const std::string& state) {
  Envelope message = request(id);
  message.mutable_windowstate()->set_state(state);
  return message;
}

// The host with its first window loaded and a client connected, under a
// window manager or none.
class WindowEventsTest : public HostUnderTest,
                         public ::testing::WithParamInterface<Desktop> {
 protected:
  void SetUp() override {
    HostUnderTest::SetUp();
    if (HasFatalFailure()) return;
    if (GetParam() == Desktop::Openbox) startWindowManager();
    startHost();
    if (HasFatalFailure()) return;
    client_.emplace(socketPath());
    ASSERT_TRUE(client_->connected());
    window_ = firstWindow();
    ASSERT_TRUE(pageLoaded(*client_, window_)) << diagnostics();
  }

  void TearDown() override {
    client_.reset();
    HostUnderTest::TearDown();
    if (windowManager_ > 0) {
      ::kill(windowManager_, SIGTERM);
      waitForExit(windowManager_);
    }
  }

  void startWindowManager() {
    windowManager_ =
        spawn({"/usr/bin/openbox", "--sm-disable"},
              {{"DISPLAY", xvfb_->display()}}, root_ + "/openbox.txt");
    ASSERT_GT(windowManager_, 0) << readFile(root_ + "/openbox.txt");
  }

  // The user closes the window as a window manager's close button does.
  void userCloses() {
    ASSERT_TRUE(eventually(
        [&] { return closeWindowTitled(xvfb_->display(), kPageTitle); }));
  }

  bool windowListed(const std::string& id) {
    client_->send(commandRequest("*", "list"));
    const auto list = client_->await(isListAnswer);
    return list && list->command().command().find(id) != std::string::npos;
  }

  std::optional<Envelope> awaitCommand(const std::string& text) {
    return client_->await(
        [&](const Envelope& m) { return isCommand(m, window_, text); });
  }

  std::optional<RawClient> client_;
  std::string window_;
  pid_t windowManager_ = -1;
};

TEST_P(WindowEventsTest, AUserCloseIsToldToTheClientsAndClosesTheWindow) {
  userCloses();
  ASSERT_TRUE(awaitCommand("close-requested 1")) << diagnostics();
  ASSERT_TRUE(awaitCommand("closed")) << diagnostics();
}

TEST_P(WindowEventsTest,
       APageThatAsksToStayIsAskedFirstAndASecondCloseGoesPast) {
  // The engine shows a page's beforeunload dialog only once the user has
  // used the page, as browsers do: a click first.
  client_->send(
      scriptRequest(window_,
                    "window.onbeforeunload = e => { e.preventDefault(); "
                    "e.returnValue = 'unsaved'; }; 'set'"));
  ASSERT_TRUE(client_->await([&](const Envelope& m) {
    return m.windowid() == window_ && m.has_javascriptreturninfo();
  }));
  X11Input input(xvfb_->display());
  ASSERT_TRUE(input.available());
  std::optional<ScreenPoint> origin;
  ASSERT_TRUE(eventually([&] {
    return (origin = windowOriginTitled(xvfb_->display(), kPageTitle))
        .has_value();
  }));
  input.click({origin->x + 50, origin->y + 50});

  userCloses();
  // The page's dialog holds the close: the clients hear nothing of it.
  EXPECT_FALSE(client_->await(
      [&](const Envelope& m) {
        return isCommand(m, window_, "close-requested 1");
      },
      std::chrono::seconds(3)));
  EXPECT_TRUE(windowListed(window_));

  userCloses();
  ASSERT_TRUE(awaitCommand("close-requested 1")) << diagnostics();
  ASSERT_TRUE(awaitCommand("closed")) << diagnostics();
}

TEST_P(WindowEventsTest, ClientsThatDecideCanKeepTheWindowOpenThenLetItGo) {
  client_->send(commandRequest(window_, "decide-close on"));
  userCloses();
  ASSERT_TRUE(awaitCommand("close-requested 1")) << diagnostics();

  // An answer naming no waiting request changes nothing.
  client_->send(commandRequest(window_, "allow-close 7"));
  const auto refused =
      client_->await([&](const Envelope& m) { return isError(m, window_); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->command().command(), "error no close request 7 waits");

  client_->send(commandRequest(window_, "keep-open 1"));
  EXPECT_TRUE(windowListed(window_));
  // The refused request is over: answering it again is an error.
  client_->send(commandRequest(window_, "allow-close 1"));
  EXPECT_TRUE(
      client_->await([&](const Envelope& m) { return isError(m, window_); }));

  userCloses();
  ASSERT_TRUE(awaitCommand("close-requested 2")) << diagnostics();
  client_->send(commandRequest(window_, "allow-close 2"));
  ASSERT_TRUE(awaitCommand("closed")) << diagnostics();
}

TEST_P(WindowEventsTest, TarvexctlDecidesTheUsersCloses) {
  const auto tarvexctl = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), TARVEXCTL_PATH);
    return runToEnd(arguments, environment_, root_ + "/tarvexctl.txt");
  };
  ASSERT_EQ(tarvexctl({"decide-close", window_, "on"}).status, 0);
  userCloses();
  ASSERT_TRUE(awaitCommand("close-requested 1")) << diagnostics();
  const auto kept = tarvexctl({"keep-open", window_, "1"});
  ASSERT_EQ(kept.status, 0) << kept.output;
  EXPECT_TRUE(windowListed(window_));
  EXPECT_NE(tarvexctl({"keep-open", window_, "1"}).status, 0);

  userCloses();
  ASSERT_TRUE(awaitCommand("close-requested 2")) << diagnostics();
  const auto closed = tarvexctl({"allow-close", window_, "2"});
  ASSERT_EQ(closed.status, 0) << closed.output;
  EXPECT_TRUE(awaitCommand("closed"));
}

TEST_P(WindowEventsTest, AnUnansweredCloseClosesAfterTheTimeOut) {
  client_->send(commandRequest(window_, "decide-close on"));
  userCloses();
  ASSERT_TRUE(awaitCommand("close-requested 1")) << diagnostics();
  ASSERT_TRUE(
      awaitCommand("error no answer to close request 1 within 10 s; closing"));
  ASSERT_TRUE(awaitCommand("closed")) << diagnostics();
}

TEST_P(WindowEventsTest, BadCloseAnswersAreRefusedBeforeAnythingApplies) {
  for (const std::string bad :
       {"decide-close maybe", "keep-open", "keep-open -1", "allow-close x1"}) {
    Envelope message = positionRequest(window_, 5, 5, 411, 311);
    message.mutable_command()->set_command(bad);
    client_->send(message);
    EXPECT_TRUE(client_->await([&](const Envelope& m) {
      return isError(m, window_);
    })) << bad;
  }
  // None of the sizes went through: no report shows one.
  client_->send(positionRequest(window_, 30, 40, 444, 333));
  std::vector<int> widths;
  const auto report = client_->await([&](const Envelope& m) {
    if (!isGeometryReport(m, window_)) return false;
    widths.push_back(m.getpositioninfo().width());
    return widths.back() == 444;
  });
  ASSERT_TRUE(report) << diagnostics();
  EXPECT_EQ(std::count(widths.begin(), widths.end(), 411), 0);
}

TEST_P(WindowEventsTest, AResizeIsReportedUnasked) {
  client_->send(positionRequest(window_, 30, 40, 432, 321));
  const auto report = client_->await([&](const Envelope& m) {
    return isGeometryReport(m, window_) && m.getpositioninfo().width() == 432;
  });
  ASSERT_TRUE(report) << diagnostics();
  EXPECT_EQ(report->getpositioninfo().height(), 321);
  EXPECT_GE(report->getouterpositioninfo().width(), 432);
  if (GetParam() == Desktop::BareX) {
    EXPECT_EQ(report->getpositioninfo().x(), 30);
    EXPECT_EQ(report->getpositioninfo().y(), 40);
  }
}

TEST_P(WindowEventsTest, ADragIsAHandfulOfReportsEndingWhereItStopped) {
  constexpr int kSteps = 60;
  for (int step = 1; step <= kSteps; ++step) {
    client_->send(positionRequest(window_, 10 + step, 20, 400 + step, 320));
  }
  std::vector<Envelope> reports;
  const auto last = client_->await([&](const Envelope& m) {
    if (!isGeometryReport(m, window_)) return false;
    reports.push_back(m);
    return m.getpositioninfo().width() == 400 + kSteps;
  });
  ASSERT_TRUE(last) << diagnostics();
  // Reports follow a quarter of a second apart at most; sixty steps sent
  // at once give a few, however slow the machine.
  EXPECT_LT(reports.size(), 15u);
}

struct StateCase {
  std::string state;     // setWindowState
  std::string reported;  // the event that follows
  bool needsWindowManager;
};

TEST_P(WindowEventsTest, StateChangesAreReported) {
  const std::vector<StateCase> cases = {
      {"hidden", "state hidden", false},
      {"shown", "state shown", false},
      {"maximized", "state maximized", true},
      {"normal", "state normal", true},
      {"fullscreen", "state fullscreen", true},
      {"normal", "state normal", true},
      {"minimized", "state minimized", true},
  };
  for (const auto& c : cases) {
    if (c.needsWindowManager && GetParam() == Desktop::BareX) continue;
    client_->send(stateRequest(window_, c.state));
    EXPECT_TRUE(awaitCommand(c.reported)) << c.state << "\n" << diagnostics();
  }
}

TEST_P(WindowEventsTest, KeyboardFocusMovesAreReported) {
  client_->send(newWindowRequest("second", "file://" + root_ + "/page.html"));
  const auto opened = client_->await([](const Envelope& m) {
    return m.has_newwindowinfo() && m.newwindowinfo().text5() == "second";
  });
  ASSERT_TRUE(opened);
  const std::string second = opened->windowid();

  // A window manager may give the new window the keyboard as it maps it;
  // either way it has it once told to take it.
  client_->send(commandRequest(second, "focus"));
  ASSERT_TRUE(client_->await([&](const Envelope& m) {
    return isCommand(m, second, "focus-in");
  })) << diagnostics();
  client_->send(commandRequest(window_, "focus"));
  bool firstGained = false, secondLost = false;
  EXPECT_TRUE(client_->await([&](const Envelope& m) {
    firstGained |= isCommand(m, window_, "focus-in");
    secondLost |= isCommand(m, second, "focus-out");
    return firstGained && secondLost;
  })) << "first gained: "
      << firstGained << ", second lost: " << secondLost << "\n"
      << diagnostics();
}

INSTANTIATE_TEST_SUITE_P(Desktops, WindowEventsTest,
                         ::testing::Values(Desktop::BareX, Desktop::Openbox),
                         nameOf);

}  // namespace
}  // namespace tarvexwindow::testing
