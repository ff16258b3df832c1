// The dialogs a page opens belong to its window: the file chooser of
// <input type=file> is transient for, and modal to, the host's top-level
// window (another process's) with and without a window manager, and takes
// a typed path; alert, confirm and prompt take the keyboard and give the
// page what was pressed and typed; window.print() asks the clients, which
// print the page to a PDF or skip it. Real input throughout (XTEST).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "command_client.h"
#include "dialog_windows.h"
#include "process_support.h"
#include "x11_input.h"

namespace {

namespace fs = std::filesystem;
using namespace tarvexwindow::testing;

constexpr char kSession[] = "5d4c3b2a-1908-7766-5544-332211009988";
constexpr char kTitle[] = "Dialogs";
constexpr unsigned kBackground = 0x00ff00;  // the page's, where no dialog is

enum class Desktop { BareX, Openbox };

std::string nameOf(const ::testing::TestParamInfo<Desktop>& info) {
  return info.param == Desktop::BareX ? "NoWindowManager" : "Openbox";
}

// A file field at the top left on a plain background; what was chosen is
// kept as "name:size,..." in `chosen`, and `changes` counts the choices.
std::string writeDialogsPage(const std::string& folder) {
  const std::string path = folder + "/dialogs.html";
  std::ofstream(path)
      << "<!DOCTYPE html><html><head><title>" << kTitle
      << "</title><style>html,body{margin:0;height:100%;background:#00ff00}"
         "input{position:absolute;left:20px;top:20px;width:200px;"
         "height:30px}#files{top:70px}</style></head>"
         "<body><input id=file type=file>"
         "<input id=files type=file multiple accept=text/plain><script>"
         "window.chosen = ''; window.changes = 0;"
         "document.getElementById('file').addEventListener('change', e => {"
         "  changes++; chosen = Array.from(e.target.files)"
         "    .map(f => f.name + ':' + f.size).join(','); });"
         "</script></body></html>\n";
  return "file://" + path;
}

// Points of the page, from the window's top-left corner (480x360).
constexpr ScreenPoint kFileField{70, 35}, kFilesField{70, 85},
    kEmptyPart{300, 300}, kMiddle{240, 180};

class DialogsEndToEndTest : public ::testing::TestWithParam<Desktop> {
 protected:
  void SetUp() override {
    std::string pattern = fs::temp_directory_path() / "tarvex-dialogs-XXXXXX";
    root_ = ::mkdtemp(pattern.data());
    xvfb_.emplace(root_ + "/xvfb.txt");
    display_ = xvfb_->display();
    ASSERT_FALSE(display_.empty()) << readFile(root_ + "/xvfb.txt");
    if (GetParam() == Desktop::Openbox) {
      windowManager_ = spawn({"/usr/bin/openbox", "--sm-disable"},
                             {{"DISPLAY", display_}}, root_ + "/openbox.txt");
      ASSERT_TRUE(eventually([&] { return windowManagerRunning(display_); }))
          << "openbox did not start (scripts/install-deps.sh installs it): "
          << readFile(root_ + "/openbox.txt");
    }
    const std::map<std::string, std::string> environment{
        {"DISPLAY", display_},
        {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
        {"TARVEX_SESSION_ID", kSession},
        {"TARVEX_ENDPOINT_DIR", root_ + "/endpoints"},
        {"XDG_RUNTIME_DIR", root_},
        // The file chooser keeps its recent files and sizes there.
        {"HOME", root_},
        {"ORV_DIAGNOSTIC_DEST", root_ + "/host.log"}};
    host_ = spawn({TARVEXWINDOW_PATH, "--url=" + writeDialogsPage(root_),
                   "--position=40,40,480,360", "--visible=1"},
                  environment, root_ + "/output.txt");
    std::string socket;
    ASSERT_TRUE(eventually([&] {
      socket = readFile(root_ + "/endpoints/" + kSession +
                        "/TarvexWindowCommandSocket");
      return !socket.empty();
    })) << diagnostics();
    client_.emplace(socket);
    ASSERT_TRUE(client_->connected());
    id_ = "window-" + std::to_string(host_) + "-1";
    // Loaded to its end: the engine defers a print() called while the page
    // still loads.
    ASSERT_TRUE(pageComesTo("performance.timing.loadEventEnd > 0", "true"));
    input_.emplace(display_);
    ASSERT_TRUE(input_->available()) << "no XTEST on " << display_;
  }

  void TearDown() override {
    input_.reset();
    client_.reset();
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

  // The first envelope `wanted` accepts, of those read and not yet taken
  // (kept while another was awaited) and those to come.
  std::optional<Envelope> next(
      const std::function<bool(const Envelope&)>& wanted) {
    for (auto kept = unread_.begin(); kept != unread_.end(); ++kept) {
      if (!wanted(*kept)) continue;
      Envelope found = *kept;
      unread_.erase(kept);
      return found;
    }
    return client_->await([&](const Envelope& m) {
      if (wanted(m)) return true;
      unread_.push_back(m);
      return false;
    });
  }

  // The script's result as JSON, or the failure's text.
  std::string run(const std::string& script) {
    client_->send(scriptRequest(id_, script));
    const auto answer = next([&](const Envelope& m) {
      return m.windowid() == id_ && m.has_javascriptreturninfo();
    });
    return answer ? answer->javascriptreturninfo().result() : "(no answer)";
  }

  ::testing::AssertionResult pageComesTo(const std::string& script,
                                         const std::string& expected) {
    std::string last;
    if (eventually([&] { return (last = run(script)) == expected; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << script << " gave " << last << ", not " << expected << "\n"
           << diagnostics();
  }

  // The screen point `offset` from the window's top-left corner.
  ScreenPoint on(ScreenPoint offset) {
    std::optional<ScreenPoint> origin;
    eventually([&] {
      return (origin = windowOriginTitled(display_, kTitle)).has_value();
    });
    EXPECT_TRUE(origin) << "the window is not on the screen";
    if (!origin) return offset;
    return ScreenPoint{origin->x + offset.x, origin->y + offset.y};
  }

  // Clicks the page's empty part and waits until the page has the keyboard.
  ::testing::AssertionResult focusPage() {
    input_->click(on(kEmptyPart));
    return pageComesTo("document.hasFocus()", "true");
  }

  // Whether something other than the page shows over the page's middle (a
  // dialog drawn in the page), waiting for it to be so.
  bool dialogInPage(bool shown) {
    const ScreenPoint middle = on(kMiddle);
    return eventually([&] {
      const auto colour = screenColourAt(display_, middle);
      return colour && (*colour != kBackground) == shown;
    });
  }

  // Runs `call` (alert, confirm or prompt) from a timer, so that the script
  // that starts it is answered; its value goes into `answer`.
  void startScriptDialog(const std::string& call) {
    ASSERT_TRUE(focusPage());
    ASSERT_EQ(run("window.answer = 'waiting'; setTimeout(() => {"
                  " window.answer = " +
                  call + "; }, 0); 1"),
              "1");
    ASSERT_TRUE(dialogInPage(true)) << call << " shows no dialog\n"
                                    << diagnostics();
  }

  // Types `text` at a person's pace. The file chooser's location entry
  // opens as Ctrl+L is handled and a completion list while a path is
  // typed; keys sent all at once race with both, as no person's do.
  void typeSlowly(const std::string& text) {
    for (const char key : text) {
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      input_->type(std::string(1, key));
    }
  }

  // Types `path` into the open file chooser (Ctrl+L, the path, Return)
  // and waits for it to close. While the location entry's completion list
  // is still coming up it may take the Return for itself; a person then
  // presses Return again, and so does this.
  bool choosePath(const std::string& path) {
    input_->pressKey("l", "Control_L");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    typeSlowly(path);
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      input_->pressKey("Return");
      if (eventually([&] { return !windowTitled(display_, "Select File"); },
                     std::chrono::seconds(15))) {
        return true;
      }
    }
    return false;
  }

  std::string diagnostics() const {
    return "log:\n" + readFile(root_ + "/host.log") + "output:\n" +
           readFile(root_ + "/output.txt");
  }

  std::string root_;
  std::optional<Xvfb> xvfb_;
  std::string display_;
  pid_t windowManager_ = -1;
  pid_t host_ = -1;
  std::string id_;
  std::optional<RawClient> client_;
  std::optional<X11Input> input_;
  std::deque<Envelope> unread_;
};

// ---- The file chooser -------------------------------------------------

TEST_P(DialogsEndToEndTest, FileChooserBelongsToTheWindowAndTakesATypedPath) {
  const std::string file = root_ + "/chosen.txt";
  std::ofstream(file) << "hello";
  input_->click(on(kFileField));

  std::optional<unsigned long> chooser;
  ASSERT_TRUE(eventually([&] {
    return (chooser = windowTitled(display_, "Select File")).has_value();
  })) << "no file chooser\n"
      << diagnostics();
  const auto host = windowTitled(display_, kTitle);
  ASSERT_TRUE(host);
  // The window manager sets _NET_WM_STATE itself once it manages the
  // dialog: wait for it.
  DialogHints hints;
  EXPECT_TRUE(eventually([&] {
    hints = dialogHintsOf(display_, *chooser);
    return hints.transientFor == *host && hints.modal;
  })) << "transient for "
      << hints.transientFor << " (the window is " << *host << "), modal "
      << hints.modal;
  // It takes the keyboard by itself, with or without a window manager.
  ASSERT_TRUE(eventually([&] { return hasKeyboard(display_, *chooser); }))
      << "the file chooser does not have the keyboard";

  ASSERT_TRUE(choosePath(file)) << diagnostics();
  EXPECT_TRUE(pageComesTo("chosen", "\"chosen.txt:5\""));
}

TEST_P(DialogsEndToEndTest, EscapeCancelsTheFileChooserAndItOpensAgain) {
  input_->click(on(kFileField));
  std::optional<unsigned long> chooser;
  ASSERT_TRUE(eventually([&] {
    return (chooser = windowTitled(display_, "Select File")).has_value();
  })) << diagnostics();
  ASSERT_TRUE(eventually([&] { return hasKeyboard(display_, *chooser); }));
  input_->pressKey("Escape");
  ASSERT_TRUE(eventually(
      [&] { return !windowTitled(display_, "Select File").has_value(); }));
  EXPECT_EQ(run("changes + ' ' + chosen"), "\"0 \"");

  // The page takes input again, and asks again.
  input_->click(on(kFileField));
  EXPECT_TRUE(eventually([&] {
    return windowTitled(display_, "Select File").has_value();
  })) << diagnostics();
}

TEST_P(DialogsEndToEndTest, AFieldTakingSeveralFilesAsksForFiles) {
  input_->click(on(kFilesField));
  std::optional<unsigned long> chooser;
  ASSERT_TRUE(eventually([&] {
    return (chooser = windowTitled(display_, "Select Files")).has_value();
  })) << diagnostics();
  EXPECT_EQ(dialogHintsOf(display_, *chooser).transientFor,
            windowTitled(display_, kTitle).value_or(0));
  ASSERT_TRUE(eventually([&] { return hasKeyboard(display_, *chooser); }));
  input_->pressKey("Escape");
  EXPECT_TRUE(eventually(
      [&] { return !windowTitled(display_, "Select Files").has_value(); }));
}

// Its window closed, a page's chooser goes with it; the helper goes on
// serving the other windows.
TEST_P(DialogsEndToEndTest, ClosingTheWindowClosesItsFileChooser) {
  Envelope open = newWindowRequest("second", "about:blank");
  open.mutable_newwindowinfo()->set_value1(600);  // beside the first
  open.mutable_newwindowinfo()->set_value2(400);
  client_->send(open);
  ASSERT_TRUE(next([&](const Envelope& m) {
    return m.has_newwindowinfo() && m.newwindowinfo().text5() == "second";
  })) << diagnostics();
  input_->click(on(kFileField));
  ASSERT_TRUE(eventually([&] {
    return windowTitled(display_, "Select File").has_value();
  })) << diagnostics();

  client_->send(commandRequest(id_, "close"));
  EXPECT_TRUE(eventually(
      [&] { return !windowTitled(display_, "Select File").has_value(); }));
  const std::string second = "window-" + std::to_string(host_) + "-2";
  client_->send(scriptRequest(second, "6 * 7"));
  const auto answer = next([&](const Envelope& m) {
    return m.windowid() == second && m.has_javascriptreturninfo();
  });
  ASSERT_TRUE(answer) << diagnostics();
  EXPECT_EQ(answer->javascriptreturninfo().result(), "42");
}

// ---- alert, confirm, prompt -------------------------------------------

struct ScriptDialogCase {
  const char* name;
  const char* call;    // the page's call
  const char* typed;   // typed into the dialog first, if anything
  const char* key;     // then pressed
  const char* answer;  // what the call returns, as JSON
};

const ScriptDialogCase kScriptDialogs[] = {
    {"AlertDismissedByReturn", "alert('Saved')", "", "Return", "\"undefined\""},
    {"ConfirmTrueByReturn", "confirm('Go on?')", "", "Return", "true"},
    {"ConfirmFalseByEscape", "confirm('Go on?')", "", "Escape", "false"},
    {"PromptReturnsTypedText", "prompt('Name?')", "Ann Lee", "Return",
     "\"Ann Lee\""},
    {"PromptNullByEscape", "prompt('Name?', 'x')", "typed", "Escape", "null"},
};

TEST_P(DialogsEndToEndTest, ScriptDialogsTakeTheKeyboard) {
  for (const ScriptDialogCase& dialog : kScriptDialogs) {
    SCOPED_TRACE(dialog.name);
    ASSERT_NO_FATAL_FAILURE(startScriptDialog(dialog.call));
    if (*dialog.typed) input_->type(dialog.typed);
    input_->pressKey(dialog.key);
    EXPECT_TRUE(
        pageComesTo("window.answer === undefined ? 'undefined' : "
                    "window.answer",
                    dialog.answer));
    EXPECT_TRUE(dialogInPage(false));
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, DialogsEndToEndTest,
                         ::testing::Values(Desktop::BareX, Desktop::Openbox),
                         nameOf);

// ---- window.print() ----------------------------------------------------
// No dialog at all, so no window manager matters.

class PrintEndToEndTest : public DialogsEndToEndTest {
 protected:
  bool isAsked(const Envelope& m, const std::string& text) const {
    return m.windowid() == id_ && m.has_command() &&
           m.command().command() == text;
  }
  std::optional<Envelope> awaitPdfEventOrError() {
    return next([&](const Envelope& m) {
      return m.windowid() == id_ && (m.has_pdfeventinfo() || isError(m, id_));
    });
  }
};

TEST_P(PrintEndToEndTest, AClientPrintsThePageToAPdf) {
  EXPECT_EQ(run("print(); 'returned'"), "\"returned\"");
  ASSERT_TRUE(next([&](const Envelope& m) { return isAsked(m, "print 1"); }))
      << diagnostics();

  const std::string pdf = root_ + "/printed.pdf";
  client_->send(commandRequest(id_, "print 1 " + pdf));
  const auto printed = next([&](const Envelope& m) {
    return m.windowid() == id_ && m.has_pdfeventinfo();
  });
  ASSERT_TRUE(printed) << diagnostics();
  EXPECT_TRUE(printed->pdfeventinfo().flag());
  EXPECT_EQ(readFile(pdf).substr(0, 5), "%PDF-");

  // Answered once: a second answer names no waiting print.
  client_->send(commandRequest(id_, "print 1 " + root_ + "/again.pdf"));
  const auto refused = awaitPdfEventOrError();
  ASSERT_TRUE(refused);
  EXPECT_TRUE(isError(*refused, id_));
  EXPECT_FALSE(fs::exists(root_ + "/again.pdf"));
}

TEST_P(PrintEndToEndTest, ASkippedPrintPrintsNothing) {
  run("print()");
  ASSERT_TRUE(next([&](const Envelope& m) { return isAsked(m, "print 1"); }));
  client_->send(commandRequest(id_, "print-skip 1"));
  // Skipped: the number waits no more, and nothing was written.
  client_->send(commandRequest(id_, "print 1 " + root_ + "/late.pdf"));
  const auto answer = awaitPdfEventOrError();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(isError(*answer, id_));
  for (const auto& entry : fs::directory_iterator(root_)) {
    EXPECT_NE(entry.path().extension(), ".pdf") << entry.path();
  }
}

// The host refuses answers a window could not take before they reach it.
TEST_P(PrintEndToEndTest, AnswersTheHostRefuses) {
  for (const std::string bad :
       {"print 0 /tmp/x.pdf", "print -1 /tmp/x.pdf", "print x /tmp/x.pdf",
        "print 1", "print 1 relative.pdf", "print 99999999999 /tmp/x.pdf",
        "print-skip", "print-skip +1", "print-skip 1 more"}) {
    SCOPED_TRACE(bad);
    client_->send(commandRequest(id_, bad));
    const auto answer =
        next([&](const Envelope& m) { return isError(m, id_); });
    EXPECT_TRUE(answer);
  }
}

// A page calling print() in a loop: at most 16 wait, one error says the
// rest were refused, and an answered print makes room again.
TEST_P(PrintEndToEndTest, HowManyPrintsMayWaitIsBounded) {
  run("for (let i = 0; i < 40; i++) print()");
  ASSERT_TRUE(next([&](const Envelope& m) { return isAsked(m, "print 16"); }));
  ASSERT_TRUE(next([&](const Envelope& m) {
    return isError(m, id_) && m.command().command().find(
                                  "print refused: 16 prints already "
                                  "wait") != std::string::npos;
  })) << diagnostics();
  unread_.clear();  // the prints asked so far
  client_->send(commandRequest(id_, "print-skip 3"));
  run("print()");
  const auto asked = next([&](const Envelope& m) {
    return m.windowid() == id_ && m.has_command() &&
           (m.command().command().rfind("print ", 0) == 0 || isError(m, id_));
  });
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->command().command(), "print 17");
}

INSTANTIATE_TEST_SUITE_P(BareX, PrintEndToEndTest,
                         ::testing::Values(Desktop::BareX), nameOf);

}  // namespace
