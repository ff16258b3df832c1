// One host window's page inside the helper: a WebKit web view in a GtkPlug
// embedded (XEmbed) into the host window's socket. It carries out the
// content commands the host forwards and reports what happens to the page.
//
// The page is the owner that wires its parts, each with a header of its
// own: how it reports to the host (page_reports.h), its bridge to the
// product and trusted entries (page_bridge.h), its downloads
// (page_downloads.h), the decisions its clients make for it
// (page_decisions.h), the permissions and notifications they decide
// (page_permissions.h), which navigations it may make (page_navigation.h),
// the watch on a page that hangs (page_limits.h), and the dialogs it opens
// (page_dialogs.h). The page itself keeps the plug and the view, their
// events, and the commands (page_commands.cpp).
//
// Threading: the GTK main thread only. Ownership: the helper's page table
// owns each WebPage; the page owns its plug and view and destroys them with
// itself, and owns its parts. Before it destroys the view, and so before
// the parts go, the page stops their callbacks (their signals, their
// time-outs, their entries in the tables that find a page by its view), so
// none reaches a part that is gone; when the plug goes first (the host's
// window closed), the parts that use it or the view let go of them at once.
// Answers to asynchronous commands (scripts, snapshots, printing) hold only
// the window id and the sender, so they stay safe after the page is gone.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

#include "cefclient_messages.pb.h"
#include "page_bridge.h"
#include "page_decisions.h"
#include "page_dialogs.h"
#include "page_downloads.h"
#include "page_limits.h"
#include "page_navigation.h"
#include "page_permissions.h"
#include "page_reports.h"

namespace webhelper {

// The largest script result sent back (as JSON text); a larger one is
// answered as a failed script.
inline constexpr std::size_t kMaxScriptResultBytes = 8u << 20;

class WebPage {
 public:
  // Opens the page described by `info` (see docs/window-protocol.md) in the
  // host socket it names.
  WebPage(std::string windowId,
          const cefclient_messages::windowMessage_newWindow& info,
          SendToHost send);
  ~WebPage();
  WebPage(const WebPage&) = delete;
  WebPage& operator=(const WebPage&) = delete;

  // Carries out every content command present in `message`.
  void apply(const Envelope& message);

  // Whether the host's socket has gone (the plug was destroyed with it).
  bool isGone() const { return plug_ == nullptr; }

 private:
  // The constructor's steps (web_page.cpp).
  void createPlug(unsigned long socketId);
  void createView();
  void registerView();
  void configureView();
  void connectSignals();
  void showFocused();

  void navigate(const std::string& url);
  void executeScript(const std::string& script);
  void takeScreenshot(const cefclient_messages::windowMessage_ScreenShot& shot);
  void printToPdf(const std::string& text);  // ["replace "] path
  void runCommand(const std::string& command);
  void setZoomPercent(int percent);
  Envelope event() const;

  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, void* self);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri,
                               GError* error, void* self);
  static void onTitleChanged(GObject*, GParamSpec*, void* self);
  static void onWebProcessTerminated(WebKitWebView*,
                                     WebKitWebProcessTerminationReason,
                                     void* self);
  // The page agreed to close, after the host's "try-close" (its
  // beforeunload, if any, let it go): the host decides the rest.
  static void onCloseAgreed(WebKitWebView*, void* self);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*,
                             void* self);
  static void onPlugDestroyed(GtkWidget*, void* self);
  // setCommand "terminate": ends the web process of a page that hangs; the
  // page is reloaded in a new one.
  void terminateWebProcess();

  // The parts; each holds a reference to reports_, declared first, and
  // the navigation rules read the bridge's trusted entries.
  PageReports reports_;
  PageBridge bridge_;
  PageNavigation navigation_;
  PageDecisions decisions_;
  PagePermissions permissions_;  // numbered and timed by decisions_
  PageDownloads downloads_;
  PageWatch watch_;
  PageDialogs dialogs_;
  GtkWidget* plug_ = nullptr;      // null once destroyed
  WebKitWebView* view_ = nullptr;  // owned by plug_
  std::deque<std::chrono::steady_clock::time_point> reloadsAfterCrash_;
};

}  // namespace webhelper
