// The web engine behind the native windows: the tarvex-web-helper
// processes that render their pages, which window each one serves, and
// what happens when one ends.
//
// Process model: one helper per host serves every window (each window is
// one XEmbed plug in it); TARVEX_WEB_HELPER_PER_WINDOW=1 gives each window
// a helper of its own instead (kept for measuring the two, see
// docs/benchmarks-web-windows.md). A helper that ends while it still serves
// windows is restarted after a short pause and reloads their pages, at most
// kMaxRestartsPerMinute times a minute; after that its windows show a plain
// error text and have no page anywhere: no helper, this one or a later one,
// opens theirs again until the product asks for it (setURL, or the command
// reload), which opens it in a helper anew. A helper with no windows left
// is stopped.
//
// No command goes unanswered for want of a helper: commands sent while one
// starts wait for it (a bounded number and size) and follow the pages'
// reopening; when one ends, each window it served gets an error saying its
// commands in progress will not be answered; a window showing the error text
// answers every other command with an error.
//
// The helper program is $TARVEX_WEB_HELPER when set, else
// <executable's folder>/../libexec/tarvex/tarvex-web-helper.
//
// Threading: the GTK main thread only. Ownership: the engine is one
// process-wide object; it owns the helpers and refers to windows that
// attach and detach themselves (a window detaches before it is destroyed).
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cefclient_messages.pb.h"
#include "nativewindow/native_window.h"
#include "web_helper_process.h"

namespace nativewindow_detail {

inline constexpr int kMaxRestartsPerMinute = 3;

class WebEngine {
 public:
  static WebEngine& instance();

  // Opens `window`'s page in a helper (starting one from the main loop when
  // needed).
  void attach(NativeWindow* window);
  // Closes `window`'s page; stops its helper when it serves no other.
  void detach(NativeWindow* window);
  // Forwards a content command to the helper serving `window`, or keeps it
  // for the helper that is starting, or refuses it with an error to the
  // window's clients (see above).
  void send(NativeWindow* window,
            const cefclient_messages::windowMessage& message);

  // Helpers started from now on run WebKit's inspector server on
  // 127.0.0.1:port (0: none).
  void setRemoteDebuggingPort(int port) { debuggingPort_ = port; }
  // Helpers started from now on run their pages so (see web_sandbox.h).
  void setPageOptions(WebPageOptions options) {
    pageOptions_ = std::move(options);
  }

  // Stops every helper (waiting a bounded time for each).
  void stopAll();

 private:
  struct Helper {
    std::unique_ptr<WebHelperProcess> process;
    std::vector<NativeWindow*> windows;
    std::deque<std::chrono::steady_clock::time_point> restarts;
    unsigned launchSource = 0;  // a start or restart is due
    bool restarting = false;
    // Content commands sent while no process runs, in order.
    std::vector<cefclient_messages::windowMessage> waiting;
    std::size_t waitingBytes = 0;  // their serialised size
  };

  Helper& helperFor(NativeWindow* window);
  Helper* servingHelper(NativeWindow* window);
  void start(Helper& helper);
  void openPage(Helper& helper, NativeWindow* window);
  void onMessage(Helper& helper,
                 const cefclient_messages::windowMessage& message);
  void onExit(Helper& helper, int status);
  static int onLaunchDue(void* helper);
  void launch(Helper& helper);
  void sendWaiting(Helper& helper);
  // Tells the window's clients that a command of theirs was not carried
  // out, as the page itself reports errors.
  static void refuse(NativeWindow& window, const std::string& reason);
  // `shown`: the text its windows show instead of their pages (null: that
  // the engine stopped too often).
  void fail(Helper& helper, const std::string& reason,
            const char* shown = nullptr);
  void remove(Helper& helper);

  // Whether `message` asks for a page again (setURL, reload).
  static bool asksForPage(const cefclient_messages::windowMessage& message);
  void reopen(NativeWindow* window);

  std::vector<std::unique_ptr<Helper>> helpers_;
  // Windows showing the error text, served by no helper, with the reason
  // their page cannot run.
  std::map<NativeWindow*, std::string> pageless_;
  int debuggingPort_ = 0;
  WebPageOptions pageOptions_;
};

}  // namespace nativewindow_detail
