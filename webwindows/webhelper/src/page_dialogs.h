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
// Threading: the helper's GTK main thread only. Ownership: the WebPage owns
// its PageDialogs; it holds its dialog and the prints that wait. The view's
// signals, the dialog's and the time-outs carry this object as their data;
// the page disconnects the view's signals before this object goes, and
// endAll (which the page calls before its view goes, and when its plug goes)
// closes the dialog and removes the time-outs, so no callback reaches it
// once it is gone.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "page_reports.h"

namespace webhelper {

inline constexpr std::size_t kMaxWaitingPrints = 16;
inline constexpr unsigned kPrintAnswerSeconds = 30;

class PageDialogs {
 public:
  // Prints the page to a PDF target, as printToPDF's text gives it, and
  // reports it (pdfEvent) as printToPDF does.
  using PrintToPdf = std::function<void(const std::string& target)>;

  PageDialogs(const PageReports& reports, PrintToPdf printToPdf);
  ~PageDialogs();
  PageDialogs(const PageDialogs&) = delete;
  PageDialogs& operator=(const PageDialogs&) = delete;

  // `view`'s file choosers and prints come here from now on, the chooser
  // belonging to the window `plug` is embedded in; the plug is used while
  // the page has it.
  void connectTo(WebKitWebView* view, GtkWidget* plug);

  // Closes the file chooser (its request cancelled) and forgets the prints
  // waiting, which then print nothing; lets go of the plug.
  void endAll();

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

  const PageReports& reports_;
  PrintToPdf printToPdf_;
  GtkWidget* plug_ = nullptr;  // the page's, while it has one

  GtkWidget* chooser_ = nullptr;                // the open file chooser, if any
  WebKitFileChooserRequest* choice_ = nullptr;  // its request (referenced)
  GtkWindowGroup* chooserGroup_ = nullptr;      // the plug's and the chooser's
  GdkWindow* hostWindow_ = nullptr;             // foreign, while the chooser is

  unsigned nextPrint_ = 1;
  std::map<unsigned, unsigned> waitingPrints_;  // number -> time-out source
  bool refusedPrintSinceLastWait_ = false;
};

}  // namespace webhelper
