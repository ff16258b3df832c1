// A person working in TARVEXWindow's pages: real keyboard and mouse input
// (XTEST) on a bare X server, under a window manager and on a Wayland
// compositor's XWayland reaches the page as in a browser: clicks focus fields
// and press buttons, typed text lands in the focused field, Tab moves the
// focus, the wheel scrolls, and keys follow the window last clicked.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "process_support.h"
#include "x11_input.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvexwindow::testing;

constexpr char kSession[] = "1e2d3c4b-5a69-7887-96a5-b4c3d2e1f000";

// Where the windows live: a bare X server, one with a window manager, or
// a Wayland compositor's XWayland (whose window manager is the compositor).
enum class Desktop { BareX, Openbox, WestonXWayland };

std::string nameOf(const ::testing::TestParamInfo<Desktop>& info) {
  switch (info.param) {
    case Desktop::BareX:
      return "NoWindowManager";
    case Desktop::Openbox:
      return "Openbox";
    case Desktop::WestonXWayland:
      return "WestonXWayland";
  }
  return "unknown";
}

// Fields, a button and a long body; the title names the window
// ("Input <fragment>") so that each can be found on the screen.
std::string writeInputPage(const std::string& folder) {
  const std::string path = folder + "/input.html";
  std::ofstream(path)
      << "<!DOCTYPE html><html><head><title>Input</title><style>"
         "html,body{margin:0}input,button{position:absolute;left:20px;"
         "width:200px;height:30px}#field{top:20px}#next{top:70px}"
         "#button{top:120px}#long{height:5000px}</style></head><body>"
         "<input id=field autofocus><input id=next><button "
         "id=button>Press</button>"
         "<div id=long></div><script>"
         "document.title = 'Input ' + location.hash.slice(1);"
         "window.clicks = 0; window.trusted = true;"
         "document.getElementById('button').addEventListener('click', e => {"
         "  clicks++; trusted = trusted && e.isTrusted; });"
         "</script></body></html>\n";
  return "file://" + path;
}

// Points of the page, from the window's top-left corner.
constexpr ScreenPoint kField{120, 35}, kButton{70, 135}, kEmptyPart{300, 250};

class InputEndToEndTest : public ::testing::TestWithParam<Desktop> {
 protected:
  void SetUp() override {
    std::string pattern = fs::temp_directory_path() / "tarvex-input-XXXXXX";
    root_ = ::mkdtemp(pattern.data());
    if (GetParam() == Desktop::WestonXWayland) {
      ASSERT_NO_FATAL_FAILURE(startWeston());
    } else {
      xvfb_.emplace(root_ + "/xvfb.txt");
      display_ = xvfb_->display();
      ASSERT_FALSE(display_.empty()) << readFile(root_ + "/xvfb.txt");
    }
    if (GetParam() == Desktop::Openbox) {
      ASSERT_NO_FATAL_FAILURE(startWindowManager());
    }
    page_ = writeInputPage(root_);
    environment_ = {{"DISPLAY", display_},
                    {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                    {"TARVEX_SESSION_ID", kSession},
                    {"TARVEX_ENDPOINT_DIR", root_ + "/endpoints"},
                    {"XDG_RUNTIME_DIR", root_},
                    {"ORV_DIAGNOSTIC_DEST", root_ + "/host.log"}};
    if (GetParam() == Desktop::WestonXWayland) {
      environment_["WAYLAND_DISPLAY"] = kWaylandSocket;
    }
    host_ = spawn({TARVEXWINDOW_PATH, "--url=" + page_ + "#one",
                   "--position=40,40,480,360", "--visible=1"},
                  environment_, root_ + "/output.txt");
    ASSERT_TRUE(eventually([&] { return !socketPath().empty(); }))
        << diagnostics();
    input_.emplace(display_);
    ASSERT_TRUE(input_->available()) << "no XTEST on " << display_;
  }

  void TearDown() override {
    input_.reset();
    if (host_ > 0) {
      ::kill(-host_, SIGTERM);
      if (!waitForExit(host_)) ::kill(-host_, SIGKILL);
      waitForEmptyGroup(host_, std::chrono::seconds(10));
    }
    if (windowManager_ > 0) {
      ::kill(windowManager_, SIGTERM);
      if (!waitForExit(windowManager_)) ::kill(windowManager_, SIGKILL);
    }
    xvfb_.reset();
    if (!HasFailure()) fs::remove_all(root_);
  }

  void startWindowManager() {
    windowManager_ = spawn({"/usr/bin/openbox", "--sm-disable"},
                           {{"DISPLAY", display_}}, root_ + "/openbox.txt");
    ASSERT_TRUE(eventually([&] { return windowManagerRunning(display_); }))
        << "openbox did not start (scripts/install-deps.sh installs it): "
        << readFile(root_ + "/openbox.txt");
  }

  // Weston without a screen, with XWayland: the X display it names in its
  // log, once its window manager runs there.
  void startWeston() {
    const std::string log = root_ + "/weston.txt";
    windowManager_ =
        spawn({"/usr/bin/weston", "--backend=headless-backend.so", "--xwayland",
               std::string("--socket=") + kWaylandSocket, "--width=1024",
               "--height=768", "--idle-time=0"},
              {{"XDG_RUNTIME_DIR", root_}}, log);
    const std::string said = "xserver listening on display ";
    ASSERT_TRUE(eventually([&] {
      const std::string text = readFile(log);
      const auto at = text.find(said);
      if (at == std::string::npos) return false;
      display_ =
          text.substr(at + said.size(), text.find('\n', at) - at - said.size());
      return true;
    })) << "weston did not start (scripts/install-deps.sh installs it): "
        << readFile(log);
    ASSERT_TRUE(eventually([&] { return windowManagerRunning(display_); }))
        << readFile(log);
  }

  std::string socketPath() const {
    return readFile(root_ + "/endpoints/" + kSession +
                    "/TarvexWindowCommandSocket");
  }

  // What tarvexctl printed, and whether it succeeded.
  std::pair<bool, std::string> tarvexctl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), TARVEXCTL_PATH);
    const Finished run =
        runToEnd(arguments, environment_,
                 root_ + "/tarvexctl-" + std::to_string(runs_++));
    return {run.status == 0, trimmed(run.output)};
  }

  // Whether `script` comes to give `expected` (as JSON) in window `id`.
  ::testing::AssertionResult pageComesTo(const std::string& id,
                                         const std::string& script,
                                         const std::string& expected) {
    std::string last;
    if (eventually([&] {
          last = tarvexctl({"eval", id, script}).second;
          return last == expected;
        })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << script << " in " << id << " gave "
                                         << last << ", not " << expected << "\n"
                                         << diagnostics();
  }

  // Clicks into the field of the window titled `title` and waits until it
  // has the keyboard, as a person would look before typing. The window is
  // made active first by a click beside the field: a click straight into
  // the field of an inactive window may reach the page before the window's
  // activation, which WebKit then answers by selecting the field's whole
  // text (a known fault, seen when the host is slow).
  ::testing::AssertionResult focusField(const std::string& id,
                                        const std::string& title) {
    const auto beside = on(title, kEmptyPart), field = on(title, kField);
    if (!beside || !field) {
      return ::testing::AssertionFailure() << "no window " << title;
    }
    input_->click(*beside);
    if (auto active = pageComesTo(id, "document.hasFocus()", "true"); !active) {
      return active;
    }
    input_->click(*field);
    return pageComesTo(id,
                       "document.activeElement.id + ' ' + document.hasFocus()",
                       "\"field true\"");
  }

  // The screen point `offset` from the top-left corner of the window
  // titled `title`, once that window is on the screen; nothing if it never
  // comes.
  std::optional<ScreenPoint> on(const std::string& title, ScreenPoint offset) {
    std::optional<ScreenPoint> origin;
    eventually([&] {
      return (origin = windowOriginTitled(display_, title)).has_value();
    });
    if (!origin) return std::nullopt;
    return ScreenPoint{origin->x + offset.x, origin->y + offset.y};
  }

  // Opens the page as "Input two" beside the first window; its id, or
  // nothing when it did not open.
  std::string openSecondWindow() {
    const auto [opened, output] =
        tarvexctl({"open", page_ + "#two", "--geometry", "560,40,420,360"});
    if (opened) return output;
    ADD_FAILURE() << "no second window: " << output << "\n" << diagnostics();
    return "";
  }

  std::string firstWindow() const {
    return "window-" + std::to_string(host_) + "-1";
  }

  std::string diagnostics() const {
    return "log:\n" + readFile(root_ + "/host.log") + "output:\n" +
           readFile(root_ + "/output.txt");
  }

  static constexpr char kWaylandSocket[] = "wayland-tarvex";
  std::string root_;
  std::optional<Xvfb> xvfb_;
  std::string display_;
  std::optional<X11Input> input_;
  std::map<std::string, std::string> environment_;
  std::string page_;
  pid_t host_ = -1;
  pid_t windowManager_ = -1;
  int runs_ = 0;
};

TEST_P(InputEndToEndTest, TypingClicksTabAndTheWheelReachThePage) {
  const std::string id = firstWindow();
  ASSERT_TRUE(focusField(id, "Input one"));

  input_->type("Hello, web 42!");
  EXPECT_TRUE(pageComesTo(id, "document.getElementById('field').value",
                          "\"Hello, web 42!\""));

  input_->pressKey("Tab");
  EXPECT_TRUE(pageComesTo(id, "document.activeElement.id", "\"next\""));
  // A shortcut reaches the page with its modifier: select all, then typing
  // replaces the selection. (Not copy and paste: headless Weston ends when
  // an X client takes the clipboard.)
  input_->type("abc");
  input_->pressKey("a", "Control_L");
  input_->type("x");
  EXPECT_TRUE(
      pageComesTo(id, "document.getElementById('next').value", "\"x\""));

  const auto button = on("Input one", kButton);
  const auto emptyPart = on("Input one", kEmptyPart);
  ASSERT_TRUE(button && emptyPart);
  input_->click(*button);
  EXPECT_TRUE(pageComesTo(id, "clicks + ' ' + trusted", "\"1 true\""));

  for (int step = 0; step < 3; ++step) input_->click(*emptyPart, 5);
  EXPECT_TRUE(pageComesTo(id, "scrollY > 0", "true"));
}

TEST_P(InputEndToEndTest, KeysGoToTheWindowLastClicked) {
  const std::string one = firstWindow();
  const std::string two = openSecondWindow();
  ASSERT_FALSE(two.empty());

  ASSERT_TRUE(focusField(one, "Input one"));
  input_->type("left");
  ASSERT_TRUE(
      pageComesTo(one, "document.getElementById('field').value", "\"left\""));

  ASSERT_TRUE(focusField(two, "Input two"));
  EXPECT_TRUE(pageComesTo(one, "document.hasFocus()", "false"));
  input_->type("right");
  ASSERT_TRUE(
      pageComesTo(two, "document.getElementById('field').value", "\"right\""));

  ASSERT_TRUE(focusField(one, "Input one"));
  input_->type("+");
  EXPECT_TRUE(
      pageComesTo(one, "document.getElementById('field').value", "\"left+\""));
  EXPECT_TRUE(
      pageComesTo(two, "document.getElementById('field').value", "\"right\""));
}

TEST_P(InputEndToEndTest, ANewWindowTakesTypingWithoutAClick) {
  const std::string two = openSecondWindow();
  ASSERT_FALSE(two.empty());
  // Without a window manager the keyboard follows the pointer.
  if (GetParam() == Desktop::BareX) {
    const auto emptyPart = on("Input two", kEmptyPart);
    ASSERT_TRUE(emptyPart);
    input_->moveTo(*emptyPart);
  }
  ASSERT_TRUE(pageComesTo(two, "document.hasFocus()", "true"));
  input_->type("at once");
  EXPECT_TRUE(pageComesTo(two, "document.getElementById('field').value",
                          "\"at once\""));
}

TEST_P(InputEndToEndTest, TypingGoesOnInThePageOfARestartedWebHelper) {
  const std::string id = firstWindow();
  ASSERT_TRUE(focusField(id, "Input one"));
  input_->type("before");
  ASSERT_TRUE(
      pageComesTo(id, "document.getElementById('field').value", "\"before\""));

  const pid_t helper = processInGroup(host_, "tarvex-web-help");
  ASSERT_GT(helper, 0);
  ::kill(helper, SIGKILL);
  // The reopened page is a fresh one: its field is empty and focused.
  ASSERT_TRUE(pageComesTo(id,
                          "document.getElementById('field').value + ' ' + "
                          "document.hasFocus()",
                          "\" true\""));
  input_->type("after");
  EXPECT_TRUE(
      pageComesTo(id, "document.getElementById('field').value", "\"after\""));
}

// On Weston's XWayland the click that should make a window shown late
// active was at times not taken (seen under AddressSanitizer; the cause is
// not known), so this case runs on X11 desktops only.
class HiddenWindowTest : public InputEndToEndTest {};

TEST_P(HiddenWindowTest, TakesTypingOnceShown) {
  const auto [opened, two] = tarvexctl(
      {"open", page_ + "#two", "--geometry", "560,40,420,360", "--hidden"});
  ASSERT_TRUE(opened) << two << diagnostics();
  ASSERT_TRUE(pageComesTo(two, "document.readyState", "\"complete\""));
  ASSERT_TRUE(tarvexctl({"state", two, "shown"}).first);
  // Its page joined the window while hidden: it must hear of the focus the
  // window gets once shown.
  ASSERT_TRUE(focusField(two, "Input two"));
  input_->type("shown");
  EXPECT_TRUE(
      pageComesTo(two, "document.getElementById('field').value", "\"shown\""));
}

// On X11 desktops a program may bring its window forward with the
// keyboard. A Wayland compositor gives the keyboard only where the user
// asks for it, so there the request may be refused: not tested there.
class FocusCommandTest : public InputEndToEndTest {};

TEST_P(FocusCommandTest, GivesTheWindowTheKeyboard) {
  const std::string one = firstWindow();
  const std::string two = openSecondWindow();
  ASSERT_FALSE(two.empty());
  ASSERT_TRUE(focusField(one, "Input one"));
  ASSERT_TRUE(focusField(two, "Input two"));

  // The pointer stays over the other window, as when a product component
  // brings a window forward while the user's mouse rests elsewhere.
  ASSERT_TRUE(tarvexctl({"focus", one}).first);
  ASSERT_TRUE(pageComesTo(one, "document.hasFocus()", "true"));
  input_->type("typed");
  EXPECT_TRUE(
      pageComesTo(one, "document.getElementById('field').value", "\"typed\""));
  EXPECT_TRUE(
      pageComesTo(two, "document.getElementById('field').value", "\"\""));
}

INSTANTIATE_TEST_SUITE_P(Desktops, InputEndToEndTest,
                         ::testing::Values(Desktop::BareX, Desktop::Openbox,
                                           Desktop::WestonXWayland),
                         nameOf);

INSTANTIATE_TEST_SUITE_P(X11Desktops, HiddenWindowTest,
                         ::testing::Values(Desktop::BareX, Desktop::Openbox),
                         nameOf);

INSTANTIATE_TEST_SUITE_P(X11Desktops, FocusCommandTest,
                         ::testing::Values(Desktop::BareX, Desktop::Openbox),
                         nameOf);

}  // namespace
