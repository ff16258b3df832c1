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
// The engine serves windows through page_platform.h alone: it knows each
// as a PageSite, and they reach it as the PageEngine webEngine() returns.
//
// Threading: the GTK main thread only. Ownership: the engine is one
// process-wide object; it owns the helpers and refers to sites that open and
// close their pages themselves (a window closes its page before it is
// destroyed).
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cefclient_messages.pb.h"
#include "page_platform.h"
#include "web_helper_process.h"

namespace nativewindow_detail {

inline constexpr int kMaxRestartsPerMinute = 3;

class WebEngine final : public PageEngine {
 public:
  // PageEngine: opening a page starts a helper from the main loop when
  // none serves it yet; a command goes to the helper serving the site, or
  // waits for the one starting, or is refused with an error to the site's
  // clients (see above); closing the last page of a helper stops it.
  void openPage(PageSite& site) override;
  void applyToPage(PageSite& site, const Envelope& message) override;
  void closePage(PageSite& site) override;
  void setRemoteDebuggingPort(int port) override { debuggingPort_ = port; }
  // See web_sandbox.h.
  void setPageOptions(WebPageOptions options) override {
    pageOptions_ = std::move(options);
  }

  // Stops every helper (waiting a bounded time for each).
  void stopAll();

 private:
  struct Helper {
    WebEngine* engine = nullptr;  // the engine that owns it
    std::unique_ptr<WebHelperProcess> process;
    std::vector<PageSite*> sites;
    std::deque<std::chrono::steady_clock::time_point> restarts;
    unsigned launchSource = 0;  // a start or restart is due
    bool restarting = false;
    // Content commands sent while no process runs, in order.
    std::vector<cefclient_messages::windowMessage> waiting;
    std::size_t waitingBytes = 0;  // their serialised size
  };

  Helper& helperFor(PageSite* site);
  Helper* servingHelper(PageSite* site);
  void start(Helper& helper);
  void sendOpening(Helper& helper, PageSite* site);
  void onMessage(Helper& helper,
                 const cefclient_messages::windowMessage& message);
  void onExit(Helper& helper, int status);
  static int onLaunchDue(void* helper);
  void launch(Helper& helper);
  void sendWaiting(Helper& helper);
  // Tells the window's clients that a command of theirs was not carried
  // out, as the page itself reports errors.
  static void refuse(PageSite& site, const std::string& reason);
  // `shown`: the text its windows show instead of their pages (null: that
  // the engine stopped too often).
  void fail(Helper& helper, const std::string& reason,
            const char* shown = nullptr);
  void remove(Helper& helper);

  // Whether `message` asks for a page again (setURL, reload).
  static bool asksForPage(const cefclient_messages::windowMessage& message);
  void reopen(PageSite* site);

  std::vector<std::unique_ptr<Helper>> helpers_;
  // Sites showing the error text, served by no helper, with the reason
  // their page cannot run.
  std::map<PageSite*, std::string> pageless_;
  int debuggingPort_ = 0;
  WebPageOptions pageOptions_;
};

}  // namespace nativewindow_detail
