// Stand-in of the maker's native window library: top-level windows that
// show web pages, and the notification interface a window reports to.
//
// Stand-in behaviour: newWindow opens a GTK 2 top-level window at the
// rectangle (width and height of at least 1), shown only when visible,
// holding an XEmbed socket into which the web helper process
// (tarvex-web-helper, GTK 3 and WebKitGTK) plugs the page; see
// src/web_engine.h for the process model, and src/page_platform.h for how a
// window and the engine meet. The page fills the window and
// follows its size; the window's title is the page's title, or the address
// while the page has none. What the page reports (committed addresses,
// pop-up requests, the end of its web process, errors) is logged on the
// channel "nativewindow::window" and passed to the event observer. When no
// display is open (GTK not initialised) newWindow is only recorded. Closing
// the last open window quits the running GTK main loop. Every call is
// recorded in the stand-in journal.
//
// Ownership: reference-counted. An open GTK window holds one reference to
// its NativeWindow until it is destroyed; a NativeWindow holds its
// notification handler.
// Thread-safety: GTK's main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cef/app.h"
#include "cef/ref_counting.h"
#include "cefclient_messages.pb.h"

#define NATIVEWINDOW_EXPORT __attribute__((visibility("default")))

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkEventConfigure GdkEventConfigure;
typedef struct _GdkDragContext GdkDragContext;
typedef struct _GtkSelectionData GtkSelectionData;

namespace nativewindow_detail {
class WindowReports;
class CloseRequests;
class RememberedPermissions;
}  // namespace nativewindow_detail

namespace window_notifier {

// What a native window tells the product about itself.
class NATIVEWINDOW_EXPORT ITarvexWindowInterface : public CefBaseRefCounted {
 public:
  // The window was closed (its GTK window destroyed); main thread.
  virtual void windowClosed() = 0;

 protected:
  ~ITarvexWindowInterface() override = default;
};

}  // namespace window_notifier

// How the web helper runs the pages (stand-in only; see
// docs/window-protocol.md, "How the host starts the helper").
struct NATIVEWINDOW_EXPORT WebPageOptions {
  bool sandbox = false;          // web processes in WebKit's bubblewrap sandbox
  bool developerExtras = false;  // "Inspect Element" and the inspector
  std::string appFolder;         // served under tarvex://app/; empty: none
  std::string appPolicy;         // its Content-Security-Policy; empty: default
};

class NATIVEWINDOW_EXPORT NativeWindow : public CefBaseRefCounted {
 public:
  using Envelope = cefclient_messages::windowMessage;
  using EventObserver = std::function<void(const Envelope&)>;

  // A window with id `id` that reports to `handler`; nothing is shown until
  // newWindow. The flags and texts belong to the product's window kinds and
  // are recorded only.
  static scoped_refptr<NativeWindow> makeNativeWindow(
      std::string id, bool flag1, bool flag2,
      scoped_refptr<window_notifier::ITarvexWindowInterface> handler,
      const std::string& text1, std::string text2);

  // Opens the window at `rect` showing the page at `url` (see above).
  // `kind`, `text` and `flag` are recorded only. Throws std::logic_error
  // when this window is already open.
  void newWindow(std::string url, CefRect rect, bool visible, std::string kind,
                 std::string text, bool flag);

  // Destroys the GTK window (and closes its page) if it is open.
  void close();

  // Carries out the commands in `message` (docs/window-protocol.md): the
  // title, size and position here, the content commands (setURL, executeJS,
  // setZoomLevel, setAllowNavigation, ScreenShot, printToPDF, setCommand)
  // in the page, whose answers come back as events; see
  // docs/window-protocol.md for the geometry commands and their ranges. The
  // envelope's window id is this window's, whatever it holds. Ignored while
  // closed. Throws std::invalid_argument, having changed nothing, when a
  // command lacks a field or carries a value out of range. With setDragDrop
  // on, files dropped on the window are reported to the event observer as
  // droppedFiles (local paths).
  void apply(const Envelope& message);

  const std::string& id() const { return id_; }
  bool isOpen() const { return widget_ != nullptr; }
  // The page's last committed address (the opening address before that).
  const std::string& address() const { return address_; }
  // The window's inner rectangle, and the rectangle of its frame (the same
  // without a window manager), in screen pixels.
  CefRect position() const;
  CefRect outerPosition() const;

  // Stand-in only: the open window with id `id`, or null.
  static NativeWindow* findOpen(const std::string& id);
  // Stand-in only: how many device pixels a logical pixel is. Sizes and
  // positions given to and reported by windows are logical pixels.
  static int scale();
  // Stand-in only: the ids of the open windows, in the order they opened.
  static std::vector<std::string> openWindowIds();

  // Stand-in only: the number of GTK windows open in the process.
  static int openWindowCount();

  // Stand-in only: `observer` sees every event a page reports, with its
  // window id, after the window has handled it; empty removes it.
  static void setEventObserver(EventObserver observer);

  // Stand-in only: pages opened from now on serve WebKit's inspector on
  // 127.0.0.1:port (0: none).
  static void setRemoteDebuggingPort(int port);

  // Stand-in only: helpers started from now on run their pages so.
  static void setPageOptions(WebPageOptions options);

 private:
  // This window's side of the page (src/page_platform.h): what the web
  // engine sees of it (page_site.cpp).
  class Site;

  NativeWindow(std::string id,
               scoped_refptr<window_notifier::ITarvexWindowInterface> handler);
  ~NativeWindow() override;

  // newWindow's steps (native_window.cpp).
  void rememberOpening(std::string url, CefRect rect, bool visible);
  void createToplevel();
  void connectSignals();
  void watchTheWindow();
  void showAsOpen();
  void openPage();
  static void onDestroy(GtkWidget* widget, void* self);
  // The user asks to close the window: see src/close_requests.h.
  static int onDeleteEvent(GtkWidget* widget, void* event, void* self);
  // Who hears of the windows' events (setEventObserver), and telling it.
  static EventObserver& eventObserver();
  static void report(const Envelope& event);

  // The page's side of the window (page_site.cpp): the newWindow envelope
  // that opens this page in a helper, an event the page reported, and what
  // a page opened anew must still know.
  Envelope pageOpening() const;
  void onPageEvent(const Envelope& event);
  void rememberForThePage(Envelope& message);
  void updateTitle();

  // The page's place (page_socket.cpp): the XEmbed socket, made and put in
  // the window; showError replaces it by a text, restorePage puts a fresh
  // one back. Drops, and the focus a joining plug is told of.
  void embedSocket();
  void showError(const std::string& text);
  void restorePage();
  void acceptDrops(bool enabled);
  void passDragsToPage();
  void tellPlugItsFocus();
  static void onPlugAdded(GtkWidget* socket, void* self);
  static void onDropReceived(GtkWidget* widget, GdkDragContext* context, int x,
                             int y, GtkSelectionData* data, unsigned info,
                             unsigned time, void* self);
  void reportDrop(char** uris);

  // The top-level window's title, place, looks and stacking
  // (window_geometry.cpp).
  void applyGeometry(const Envelope& message);
  static int onConfigure(GtkWidget* widget, GdkEventConfigure* event,
                         void* self);
  // Gives the GTK window `title`, cut to a few KiB: an address or a page's
  // title may be megabytes long, more than an X request may carry.
  void showTitle(const std::string& title);
  // SetAllWindowsActivated: every shown window of the process raised and
  // presented (true) or lowered beneath other programs' windows (false);
  // this window last, so that it ends on top and, when activated, focused.
  void setAllActivated(bool activated);
  void setActivated(bool activated);

  std::string id_;
  scoped_refptr<window_notifier::ITarvexWindowInterface> handler_;
  std::unique_ptr<Site> site_;   // this window as the web engine sees it
  GtkWidget* widget_ = nullptr;  // the open GTK window, if any
  GtkWidget* socket_ = nullptr;  // its XEmbed socket, while it has one
  std::string address_;
  std::string pageTitle_;
  CefRect rect_;
  bool visible_ = false;
  bool acceptsDrops_ = false;  // setDragDrop: off until a client enables it
  // The page's trust entries (the opening address's, then those clients
  // added with "trust"), and setAllowNavigation's last value: given to the
  // page each time a helper opens it.
  std::vector<std::string> trustedOrigins_;
  bool navigationAllowed_ = true;
  // What the clients hear unasked (while the window is open), and the
  // closes the user asks for.
  std::unique_ptr<nativewindow_detail::WindowReports> reports_;
  std::unique_ptr<nativewindow_detail::CloseRequests> closeRequests_;
  // The permission requests its page asked, for the answers remembered.
  std::unique_ptr<nativewindow_detail::RememberedPermissions> permissions_;
};
