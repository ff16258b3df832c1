// The dialogs a page opens, made to belong to its window: the file chooser
// of <input type=file>, and window.print().
//
// The file chooser is the helper's own dialog, transient for and modal to the
// host's top-level window (another process's window, found from the page's
// plug), and modal within the helper only to that page: the plug and the
// dialog share a window group of their own, so the other windows' pages
// keep taking input. What the user chooses reaches the page; closing the
// dialog cancels. A page has one open at most.
//
// window.print() shows no dialog: the clients are asked "print <n>" and
// the page's print() returns at once. A client's "print <n> <PDF target>"
// prints the page, as it then is, the way printToPDF does; "print-skip
// <n>", or no answer within kPrintAnswerSeconds, prints nothing. At most
// kMaxWaitingPrints wait at once; later prints are refused.
//
// Threading: the GTK main thread only. Ownership: the page owns this and
// destroys it before its view; it holds its dialog and the requests that
// wait, and lets go of the view when the view goes first.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <string>

#include "cefclient_messages.pb.h"

namespace webhelper {

inline constexpr std::size_t kMaxWaitingPrints = 16;
inline constexpr unsigned kPrintAnswerSeconds = 30;

class PageDialogs {
 public:
  using Send = std::function<void(const cefclient_messages::windowMessage&)>;
  // Prints the page to a PDF target, as printToPDF's text gives it, and
  // reports it (pdfEvent) as printToPDF does.
  using PrintToPdf = std::function<void(const std::string& target)>;

  PageDialogs(std::string windowId, Send send, WebKitWebView* view,
              GtkWidget* plug, PrintToPdf printToPdf);
  ~PageDialogs();
  PageDialogs(const PageDialogs&) = delete;
  PageDialogs& operator=(const PageDialogs&) = delete;

  // Carries out `command` when it answers a print ("print <n> <target>",
  // "print-skip <n>") and says so; false for any other command.
  bool takeCommand(const std::string& command);

 private:
  static gboolean onRunFileChooser(WebKitWebView*,
                                   WebKitFileChooserRequest* request,
                                   void* self);
  static void onChooserResponse(GtkDialog* dialog, int response, void* self);
  static gboolean onChooserMapped(GtkWidget* dialog, GdkEvent*, void*);
  // Shows `chooser` for this page, belonging to its window.
  void openChooser(GtkWidget* chooser, GCallback onResponse);
  void closeChooser();

  static gboolean onPrint(WebKitWebView*, WebKitPrintOperation*, void* self);
  static gboolean onPrintTimeout(void* waiting);
  void error(const std::string& text) const;

  std::string windowId_;
  Send send_;
  WebKitWebView* view_;  // null once the view has gone (a weak pointer)
  GtkWidget* plug_;      // null once the plug has gone (a weak pointer)
  PrintToPdf printToPdf_;

  GtkWidget* chooser_ = nullptr;                // the open file chooser, if any
  WebKitFileChooserRequest* choice_ = nullptr;  // its request (referenced)
  GtkWindowGroup* chooserGroup_ = nullptr;      // the plug's and the chooser's
  GdkWindow* hostWindow_ = nullptr;             // foreign, while the chooser is

  unsigned nextPrint_ = 1;
  std::map<unsigned, unsigned> waitingPrints_;  // number -> time-out source
  bool refusedPrintSinceLastWait_ = false;
};

}  // namespace webhelper
