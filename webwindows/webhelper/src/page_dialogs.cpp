#include "page_dialogs.h"

#include <memory>
#include <vector>

#include "callback_guard.h"
#include "host_window.h"
#include "windowrules/command_texts.h"

namespace webhelper {
namespace {

// The chooser's size over the window (at most the screen's).
constexpr int kChooserWidth = 640;
constexpr int kChooserHeight = 420;

// What a print's time-out source needs.
struct WaitingPrint {
  PageDialogs* dialogs;
  unsigned number;
};

}  // namespace

PageDialogs::PageDialogs(const PageReports& reports, PrintToPdf printToPdf)
    : reports_(reports), printToPdf_(std::move(printToPdf)) {}

PageDialogs::~PageDialogs() { endAll(); }

void PageDialogs::connectTo(WebKitWebView* view, GtkWidget* plug) {
  plug_ = plug;
  g_signal_connect(view, "run-file-chooser",
                   G_CALLBACK(guarded<&onRunFileChooser>), this);
  g_signal_connect(view, "print", G_CALLBACK(guarded<&onPrint>), this);
}

void PageDialogs::endAll() {
  closeChooser();
  for (const auto& [number, timer] : waitingPrints_) g_source_remove(timer);
  waitingPrints_.clear();
  plug_ = nullptr;
}

// ---- The file chooser -------------------------------------------------

gboolean PageDialogs::onRunFileChooser(WebKitWebView*,
                                       WebKitFileChooserRequest* request,
                                       void* self) {
  auto* dialogs = static_cast<PageDialogs*>(self);
  if (dialogs->chooser_ || !dialogs->plug_) {
    // One chooser a page: the engine asks for no second one while the
    // first is open, and a page without its window has no one to ask.
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  const bool multiple =
      webkit_file_chooser_request_get_select_multiple(request);
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      multiple ? "Select Files" : "Select File", nullptr,
      GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel", GTK_RESPONSE_CANCEL, "_Open",
      GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  if (GtkFileFilter* filter =
          webkit_file_chooser_request_get_mime_types_filter(request)) {
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  if (const char* const* chosen =
          webkit_file_chooser_request_get_selected_files(request);
      chosen && chosen[0]) {
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), chosen[0]);
  }

  dialogs->choice_ = WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request));
  dialogs->openChooser(chooser, G_CALLBACK(guarded<&onChooserResponse>));
  return TRUE;
}

void PageDialogs::openChooser(GtkWidget* chooser, GCallback onResponse) {
  // Modal to this page alone: a grab only holds within its window group.
  chooserGroup_ = gtk_window_group_new();
  gtk_window_group_add_window(chooserGroup_, GTK_WINDOW(plug_));
  gtk_window_group_add_window(chooserGroup_, GTK_WINDOW(chooser));
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  chooser_ = chooser;
  gtk_widget_realize(chooser);
  if (const auto host = hostTopLevelOf(plug_)) {
    hostWindow_ = attachToHostWindow(chooser, *host);
  }
  g_signal_connect(chooser, "response", onResponse, this);
  g_signal_connect(chooser, "map-event", G_CALLBACK(guarded<&onChooserMapped>),
                   this);
  gtk_widget_show(chooser);
}

// Shown: over the window's middle, at a size a small screen holds (the
// chooser's own, without sizes saved from an earlier use, is larger), and
// with the keyboard, as a window manager would give it (without one
// nothing else would).
gboolean PageDialogs::onChooserMapped(GtkWidget* dialog, GdkEvent*,
                                      void* self) {
  auto* dialogs = static_cast<PageDialogs*>(self);
  placeOver(dialog, dialogs->hostWindow_, kChooserWidth, kChooserHeight);
  gtk_window_present(GTK_WINDOW(dialog));
  return FALSE;
}

void PageDialogs::onChooserResponse(GtkDialog* dialog, int response,
                                    void* self) {
  auto* dialogs = static_cast<PageDialogs*>(self);
  if (response == GTK_RESPONSE_ACCEPT && dialogs->choice_) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::vector<const char*> names;
    for (GSList* file = files; file; file = file->next) {
      names.push_back(static_cast<const char*>(file->data));
    }
    names.push_back(nullptr);
    if (names.size() > 1) {
      webkit_file_chooser_request_select_files(dialogs->choice_, names.data());
    }
    g_slist_free_full(files, g_free);
  }
  dialogs->closeChooser();  // cancels what was not chosen
}

void PageDialogs::closeChooser() {
  // Cancelling a request already answered does nothing.
  if (choice_) {
    webkit_file_chooser_request_cancel(choice_);
    g_object_unref(choice_);
    choice_ = nullptr;
  }
  if (chooser_) {
    g_signal_handlers_disconnect_by_data(chooser_, this);
    gtk_widget_destroy(chooser_);
    chooser_ = nullptr;
  }
  if (chooserGroup_) {
    if (plug_) {
      gtk_window_group_remove_window(chooserGroup_, GTK_WINDOW(plug_));
    }
    g_object_unref(chooserGroup_);
    chooserGroup_ = nullptr;
  }
  if (hostWindow_) {
    g_object_unref(hostWindow_);
    hostWindow_ = nullptr;
  }
}

// ---- window.print() ---------------------------------------------------

gboolean PageDialogs::onPrint(WebKitWebView*, WebKitPrintOperation*,
                              void* self) {
  auto* dialogs = static_cast<PageDialogs*>(self);
  if (dialogs->waitingPrints_.size() >= kMaxWaitingPrints) {
    // Told once for a run of refusals, so that a page calling print() in a
    // loop cannot flood the clients.
    if (!dialogs->refusedPrintSinceLastWait_) {
      dialogs->refusedPrintSinceLastWait_ = true;
      dialogs->reports_.error(
          "print refused: " + std::to_string(kMaxWaitingPrints) +
          " prints already wait for an answer");
    }
    return TRUE;
  }
  dialogs->refusedPrintSinceLastWait_ = false;
  const unsigned number = dialogs->nextPrint_++;
  dialogs->waitingPrints_[number] = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kPrintAnswerSeconds, guarded<&onPrintTimeout>,
      new WaitingPrint{dialogs, number},
      [](void* data) { delete static_cast<WaitingPrint*>(data); });
  Envelope ask = dialogs->reports_.event();
  ask.mutable_command()->set_command(windowrules::texts::printRequest(number));
  dialogs->reports_.send(ask);
  return TRUE;  // no print dialog; the page's print() returns
}

gboolean PageDialogs::onPrintTimeout(void* waiting) {
  const auto* print = static_cast<WaitingPrint*>(waiting);
  PageDialogs* dialogs = print->dialogs;
  if (dialogs->waitingPrints_.erase(print->number)) {
    dialogs->reports_.error(
        "no answer to print " + std::to_string(print->number) + " within " +
        std::to_string(kPrintAnswerSeconds) + " s; nothing printed");
  }
  return G_SOURCE_REMOVE;
}

bool PageDialogs::takeCommand(const std::string& command) {
  const auto answer = windowrules::texts::printAnswerOf(command);
  if (!answer) return false;
  const auto number = windowrules::texts::printNumberOf(answer->number);
  const auto waiting =
      number ? waitingPrints_.find(*number) : waitingPrints_.end();
  if (waiting == waitingPrints_.end()) {
    reports_.error("no print waits for: " + command);
    return true;
  }
  g_source_remove(waiting->second);
  waitingPrints_.erase(waiting);
  if (answer->target) printToPdf_(*answer->target);
  return true;
}

}  // namespace webhelper
