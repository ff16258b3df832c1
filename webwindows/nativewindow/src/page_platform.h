// Where a native window meets the web engine that renders its page: the one
// interface between them, in two halves.
//
// - PageSite is what the engine needs from a window: its id, the envelope
//   that opens its page in a helper (which names the X id of the socket the
//   page's plug joins), the page's events, and a place to show a text when
//   no page can run there.
// - PageEngine is what a window needs from the engine: open its page, carry
//   its content commands to the page, close the page.
//
// The window side (native_window.cpp and its siblings) knows only
// PageEngine and implements PageSite; the engine (web_engine.cpp) knows only
// PageSite and implements PageEngine. Neither reaches the other's insides.
//
// Threading: the GTK main thread only, both halves. Ownership: neither
// half owns the other. A window opens its page once it is open and closes
// it before it is destroyed, so the engine never holds a PageSite that is
// gone; the engine is one process-wide object that is never destroyed.
#pragma once

#include <string>

#include "cefclient_messages.pb.h"
#include "nativewindow/native_window.h"

namespace nativewindow_detail {

class PageSite {
 public:
  using Envelope = cefclient_messages::windowMessage;

  // The window's id, which every envelope about its page carries.
  virtual const std::string& windowId() const = 0;
  // The newWindow envelope that opens the page in a helper: its address,
  // rectangle, socket, trust entries and navigation rule.
  virtual Envelope pageOpening() const = 0;
  // An event the page reported, or an error the engine reports for it.
  virtual void onPageEvent(const Envelope& event) = 0;
  // No page can run here: `text` replaces the page's socket.
  virtual void showError(const std::string& text) = 0;
  // The page is asked for again: a fresh socket replaces the text.
  virtual void restorePage() = 0;

 protected:
  ~PageSite() = default;
};

class PageEngine {
 public:
  using Envelope = cefclient_messages::windowMessage;

  // Opens `site`'s page in a helper (starting one from the main loop when
  // needed).
  virtual void openPage(PageSite& site) = 0;
  // Carries a content command to `site`'s page, or keeps it for a helper
  // that is starting, or refuses it with an error event to `site`.
  virtual void applyToPage(PageSite& site, const Envelope& message) = 0;
  // Closes `site`'s page; the engine forgets `site`.
  virtual void closePage(PageSite& site) = 0;

  // Helpers started from now on serve WebKit's inspector on
  // 127.0.0.1:port (0: none), and run their pages so.
  virtual void setRemoteDebuggingPort(int port) = 0;
  virtual void setPageOptions(WebPageOptions options) = 0;

 protected:
  ~PageEngine() = default;
};

// The process's web engine (web_engine.cpp).
PageEngine& webEngine();

}  // namespace nativewindow_detail
