// The native window stand-in driven in this process, as the host drives
// it: a GTK 2 window under a private Xvfb whose page the web helper renders.
// Content commands go in as envelopes and their answers come back as
// events: script results and errors, a resize the page sees, a screenshot
// and a PDF written to the paths given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "nativewindow/native_window.h"
#include "process_support.h"
#include "web_test_page.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvexwindow::testing;
using Envelope = cefclient_messages::windowMessage;

// The id that roundTrip stamps on every message it sends; the resize and navigation-refusal tests
// set it by hand because they call apply directly.
constexpr char kWindowId[] = "window-test-1";

// GTK opens its display once in a process, so the tests of one process
// share one X server, which ends with the process.
const std::string& sharedDisplay() {
  // A function-local static, so the first test to call sharedDisplay starts the server and every
  // later test in the process reuses it; its destructor runs only at process exit.
  static const Xvfb server("/dev/null");
  return server.display();
}

class WebWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the trailing XXXXXX in place, so the pattern must be a writable buffer;
    // each test gets its own folder for the page, the screenshot and the PDF.
    std::string pattern = fs::temp_directory_path() / "tarvex-web-XXXXXX";
    root_ = ::mkdtemp(pattern.data());
    // An empty display name means the server never came up; the fatal assert stops SetUp before
    // DISPLAY is pointed at it.
    ASSERT_FALSE(sharedDisplay().empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", sharedDisplay().c_str(), 1);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    ::setenv("TARVEX_WEB_HELPER", TARVEX_WEB_HELPER_PATH, 1);
    // The variables must be set before this call, because GTK opens the display named by DISPLAY
    // here and returns false if it cannot.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // The observer is installed before the window is made so that no event from creation or the
    // first load is lost; events_ keeps every event until roundTrip clears it.
    NativeWindow::setEventObserver(
        [this](const Envelope& event) { events_.push_back(event); });

    // setEventObserver is called on NativeWindow, not on the instance, and is set before any
    // window exists.
    window_ = NativeWindow::makeNativeWindow(kWindowId, false, false, nullptr,
                                             "", "");
    // The 400x300 rect given here is the size that the viewport, screenshot and zoom tests later
    // expect.
    window_->newWindow(writeTestPage(root_), CefRect(0, 0, 400, 300), true,
                       "Standard", "", false);
    // An updateurlinfo event marks the committed load; the tests start only after it, so scripts
    // see the known page and its title.
    ASSERT_TRUE(runUntil([&] {
      return hasEvent(&Envelope::has_updateurlinfo);
    })) << "the page never committed";
  }

  void TearDown() override {
    // The observer goes first because its lambda captures this and must not outlive the fixture.
    NativeWindow::setEventObserver(nullptr);
    if (window_) window_->close();
    window_ = nullptr;
    // A failing test leaves its folder behind, along with the page and any screenshot or PDF it
    // wrote.
    if (!HasFailure()) fs::remove_all(root_);
  }

  // Runs the main loop until `done` holds or the deadline passes.
  bool runUntil(const std::function<bool()>& done) {
    // The deadline is fixed once, so a condition that never holds ends after kDeadline, however
    // many loop iterations have run.
    const auto deadline = Clock::now() + kDeadline;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      // The iteration does not block and returns false when no source was ready; the short sleep
      // then keeps the wait from spinning. Because done() is checked first, a condition that
      // already holds returns at once.
      if (!g_main_context_iteration(nullptr, FALSE)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return true;
  }

  // Takes a has_ accessor such as &Envelope::has_updateurlinfo and reports whether any collected
  // event has that field set.
  bool hasEvent(bool (Envelope::*has)() const) const {
    for (const auto& event : events_) {
      if ((event.*has)()) return true;
    }
    return false;
  }

  // Sends `message` to the window and waits for the first event that
  // `answers` accepts.
  Envelope roundTrip(Envelope message,
                     const std::function<bool(const Envelope&)>& answers) {
    message.set_windowid(kWindowId);
    // Clearing before apply means that only events raised from now on can match, so an older
    // answer of the same kind is never taken for this one.
    events_.clear();
    window_->apply(message);
    Envelope answer;
    // Events are scanned from the start on every pass, so the earliest accepted event is the one
    // returned.
    const bool answered = runUntil([&] {
      for (const auto& event : events_) {
        if (answers(event)) {
          answer = event;
          return true;
        }
      }
      return false;
    });
    // On timeout the failure is recorded but a default envelope is returned, so the caller's later
    // expectations fail without a crash.
    EXPECT_TRUE(answered) << "no answer";
    return answer;
  }

  // Returns the page's answer to the script: flag tells whether it succeeded, and result holds
  // either JSON text or the error message.
  cefclient_messages::windowMessage_javascriptReturn evaluate(
      const std::string& script) {
    Envelope message;
    message.mutable_executejsinfo()->set_script(script);
    return roundTrip(
               message,
               [](const Envelope& e) { return e.has_javascriptreturninfo(); })
        .javascriptreturninfo();
  }

  std::string root_;
  scoped_refptr<NativeWindow> window_;
  std::vector<Envelope> events_;
};

struct ScriptCase {
  const char* script;
  bool succeeds;
  const char* result;  // the whole JSON result, or a part of the error text
};

TEST_F(WebWindowTest, ScriptsAnswerWithJsonOrTheirError) {
  // A string result keeps its JSON quotes, as the title row shows, while undefined comes back as
  // an empty string.
  const ScriptCase cases[] = {
      {"1+1", true, "2"},
      {"document.title", true, "\"Known page\""},
      {"({a: [1, 'x']})", true, "{\"a\":[1,\"x\"]}"},
      {"undefined", true, ""},
      {"throw new Error('boom')", false, "boom"},
      {"this is not javascript", false, "SyntaxError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const auto answer = evaluate(c.script);
    EXPECT_EQ(answer.flag(), c.succeeds);
    if (c.succeeds) {
      EXPECT_EQ(answer.result(), c.result);
    } else {
      // A failed script only needs to contain the expected text, because the engine wraps the
      // message in text of its own.
      EXPECT_THAT(answer.result(), ::testing::HasSubstr(c.result));
    }
  }
}

TEST_F(WebWindowTest, ThePageFollowsTheWindowsSize) {
  EXPECT_EQ(evaluate("innerWidth + 'x' + innerHeight").result(), "\"400x300\"");
  Envelope resize;
  resize.set_windowid(kWindowId);
  resize.mutable_size()->set_width(520);
  resize.mutable_size()->set_height(240);
  // A resize has no answer event to wait for, so the test polls the page until it reports the new
  // size.
  window_->apply(resize);
  EXPECT_TRUE(runUntil([&] {
    // Each poll is a whole evaluate round trip nested inside runUntil, because layout may take a
    // few passes to report the new size.
    return evaluate("innerWidth + 'x' + innerHeight").result() == "\"520x240\"";
  }));
}

TEST_F(WebWindowTest, ScreenshotAndPdfAreWrittenWhereAsked) {
  Envelope shot;
  shot.mutable_screenshotinfo()->set_text(root_ + "/page.png");
  shot.mutable_screenshotinfo()->set_value1(0);
  shot.mutable_screenshotinfo()->set_value2(0);
  const auto taken = roundTrip(shot, [](const Envelope& e) {
    // A command event also ends the wait, so a failure reply stops it at once, and the assert
    // below prints its text.
    return e.has_screenshotinfo() || e.has_command();
  });
  ASSERT_TRUE(taken.has_screenshotinfo()) << taken.command().command();
  // The answer's value1 and value2 must equal the 400x300 the window was opened with.
  EXPECT_EQ(taken.screenshotinfo().value1(), 400);
  EXPECT_EQ(taken.screenshotinfo().value2(), 300);
  // A PNG file starts with one byte followed by "PNG", hence substr(1, 3).
  EXPECT_EQ(readFile(root_ + "/page.png").substr(1, 3), "PNG");

  Envelope print;
  print.mutable_printtopdfinfo()->set_text(root_ + "/page.pdf");
  const auto printed =
      roundTrip(print, [](const Envelope& e) { return e.has_pdfeventinfo(); });
  EXPECT_TRUE(printed.pdfeventinfo().flag());
  EXPECT_EQ(readFile(root_ + "/page.pdf").substr(0, 4), "%PDF");
}

TEST_F(WebWindowTest, RefusedNavigationKeepsThePageButTheHostMayNavigate) {
  Envelope refuse;
  refuse.set_windowid(kWindowId);
  refuse.mutable_allownavigation()->set_allow(false);
  window_->apply(refuse);
  // The refused script navigation still answers, and the title check that follows proves the known
  // page stayed.
  evaluate("location.href = 'about:blank'");
  EXPECT_EQ(evaluate("document.title").result(), "\"Known page\"");

  Envelope navigate;
  // A url envelope from the host is not held back by the refusal; its commit is reported by
  // updateurlinfo with the new address.
  navigate.mutable_url()->set_url("about:blank");
  const auto committed = roundTrip(
      navigate, [](const Envelope& e) { return e.has_updateurlinfo(); });
  EXPECT_EQ(committed.updateurlinfo().url(), "about:blank");
}

TEST_F(WebWindowTest, OutOfRangeZoomIsRefusedAndChangesNothing) {
  Envelope zoom;
  zoom.mutable_zoomlevel()->set_zoomlevel(5000);
  zoom.mutable_size()->set_width(100);
  zoom.mutable_size()->set_height(100);
  // A zoom of 5000 makes apply throw, and the width check proves that the size in the same
  // envelope was not applied either.
  EXPECT_THROW(window_->apply(zoom), std::invalid_argument);
  EXPECT_EQ(evaluate("innerWidth").result(), "400");  // size unchanged too

  // With the size cleared, the second apply changes only the zoom.
  zoom.clear_size();
  zoom.mutable_zoomlevel()->set_zoomlevel(200);
  window_->apply(zoom);
  // At 200 %, 400 window pixels show 400 / 2 = 200 CSS pixels; the test polls because the layout
  // lags behind the zoom.
  EXPECT_TRUE(runUntil([&] {
    return evaluate("innerWidth").result() == "200";  // 400 at 200 %
  }));
}

}  // namespace
