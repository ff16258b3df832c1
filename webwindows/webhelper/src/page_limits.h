// Pages that hang or eat memory (page_limits.cpp): the web context whose
// processes are held to a memory limit, and the watch that tells the
// clients when a page stops answering and when it answers again.
//
// Threading: the helper's GTK main thread only. Ownership: the context is
// made once and never freed. The WebPage owns its PageWatch. The view's
// responsiveness signal and the watch's timer carry the watch as their
// data; stop removes the timer and cancels the question in flight (whose
// answer then leaves the watch alone), and the page disconnects the signal
// before the watch goes.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>

#include "page_reports.h"

namespace webhelper {

// The web context every page runs in, made on first use: its web processes
// are held to the memory limit TARVEX_WEB_MEMORY_LIMIT_MB gives, so a page
// that eats memory has its process ended (renderProcessExit status 2)
// rather than the machine's memory. Anything configured for the pages
// (proxy, schemes) goes here.
WebKitWebContext* pageContext();

// A page that stops answering: the clients hear when it does and when it
// answers again. The engine notices only when input goes unanswered, so the
// page is also asked a trivial question now and then.
class PageWatch {
 public:
  explicit PageWatch(const PageReports& reports);
  ~PageWatch();
  PageWatch(const PageWatch&) = delete;
  PageWatch& operator=(const PageWatch&) = delete;

  // Watches `view`: its answers find this watch, and the engine's own
  // view of its responsiveness comes here.
  void watch(WebKitWebView* view);
  // Asks the page its questions from now on.
  void start();
  // No more questions, and no answer reaches the watch; the view may go.
  void stop();

 private:
  static void onResponsivenessChanged(GObject*, GParamSpec*, void* self);
  static gboolean onTick(void* self);
  static void onPingAnswered(GObject* view, GAsyncResult* result, void* ping);
  void tellResponsiveness(bool unresponsive);

  const PageReports& reports_;
  WebKitWebView* view_ = nullptr;  // watched, until stop
  unsigned timer_ = 0;
  GCancellable* ping_ = nullptr;  // the question in flight, if any
  std::chrono::steady_clock::time_point pingSent_;
  std::chrono::steady_clock::time_point lastAnswer_;
  bool unresponsive_ = false;  // as last told to the clients
};

}  // namespace webhelper
