// The content commands a page carries out for the host, and their answers.
// Screenshots and PDF prints go to absolute paths only; each is written
// under a temporary name beside its destination and moved into place once
// complete (file_placement.h), replacing an existing file (or a symbolic
// link, never its target) only when the host asks for that: ScreenShot
// value2 1, or a printToPDF text "replace <path>".
#include <sys/stat.h>

#include <cairo.h>

#include <memory>

#include "callback_guard.h"
#include "file_placement.h"
#include "web_page.h"
#include "windowrules/command_texts.h"

namespace webhelper {
namespace {

constexpr int kMinZoomPercent = 25;
constexpr int kMaxZoomPercent = 500;

constexpr char kReplacePrefix[] = "replace ";

// What an asynchronous answer needs once the page may be gone.
struct Answer {
  Answer(std::string id, SendToHost sender, std::string file = {},
         bool replaceFile = false)
      : windowId(std::move(id)),
        send(std::move(sender)),
        path(std::move(file)),
        replace(replaceFile) {}

  std::string windowId;
  SendToHost send;
  std::string path;      // the file to write, absolute
  bool replace = false;  // an existing file there may be replaced
  std::unique_ptr<StagingFolder> staging;  // while a print is written
  std::string stagedPath;

  Envelope envelope() const {
    Envelope message;
    message.set_windowid(windowId);
    return message;
  }
  void error(const std::string& text) const {
    send(errorEnvelope(windowId, text));
  }
};

void placeFile(const std::string& staged, const Answer& answer) {
  if (answer.replace) {
    moveReplacing(staged, answer.path);
  } else {
    moveWithoutReplacing(staged, answer.path);
  }
}

// Why a file cannot be written to `path`, or nothing: a relative path, or
// an entry there that is not to be replaced (checked again, atomically,
// when the file is moved into place).
std::optional<std::string> unwritable(const std::string& path, bool replace) {
  if (!isAbsolutePath(path)) return "not an absolute file path";
  struct stat status {};
  if (!replace && ::lstat(path.c_str(), &status) == 0) {
    return "it exists; not replaced";
  }
  return std::nullopt;
}

// The script's value as JSON text; undefined (no value) as empty text.
std::string scriptResultText(JSCValue* value) {
  if (jsc_value_is_undefined(value)) return "";
  char* json = jsc_value_to_json(value, 0);
  if (!json) {
    char* text = jsc_value_to_string(value);
    std::string result = text ? text : "";
    g_free(text);
    return result;
  }
  std::string result(json);
  g_free(json);
  return result;
}

void onScriptDone(GObject* view, GAsyncResult* result, void* data) {
  std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(
      WEBKIT_WEB_VIEW(view), result, &error);
  Envelope message = answer->envelope();
  auto* info = message.mutable_javascriptreturninfo();
  if (value) {
    std::string result = scriptResultText(value);
    g_object_unref(value);
    // A result past the limit would strain the link and every client; the
    // script is answered as failed, with the reason.
    info->set_flag(result.size() <= kMaxScriptResultBytes);
    if (!info->flag()) {
      result = "the script's result is " + std::to_string(result.size()) +
               " bytes, more than the " +
               std::to_string(kMaxScriptResultBytes) + " a result may have";
    }
    info->set_result(std::move(result));
  } else {
    info->set_flag(false);
    info->set_result(error ? error->message : "the script failed");
  }
  if (error) g_error_free(error);
  answer->send(message);
}

void onSnapshotDone(GObject* view, GAsyncResult* result, void* data) {
  std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(
      WEBKIT_WEB_VIEW(view), result, &error);
  if (!surface) {
    answer->error("screenshot failed: " +
                  std::string(error ? error->message : "no image"));
    if (error) g_error_free(error);
    return;
  }
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  try {
    StagingFolder staging(folderOf(answer->path));
    const std::string staged = staging.fileNamed("screenshot.png");
    const cairo_status_t status =
        cairo_surface_write_to_png(surface, staged.c_str());
    cairo_surface_destroy(surface);
    surface = nullptr;
    if (status != CAIRO_STATUS_SUCCESS) {
      throw FilePlacementError(cairo_status_to_string(status));
    }
    placeFile(staged, *answer);
  } catch (const FilePlacementError& error) {
    if (surface) cairo_surface_destroy(surface);
    answer->error("screenshot not written to " + answer->path + ": " +
                  error.what());
    return;
  }
  Envelope message = answer->envelope();
  auto* shot = message.mutable_screenshotinfo();
  shot->set_text(answer->path);
  shot->set_value1(width);
  shot->set_value2(height);
  answer->send(message);
}

void sendPdfEvent(const Answer& answer, bool written) {
  Envelope message = answer.envelope();
  message.mutable_pdfeventinfo()->set_flag(written);
  answer.send(message);
}

void onPrintFinished(WebKitPrintOperation* operation, void* data) {
  std::unique_ptr<Answer> answer(static_cast<Answer*>(data));
  // "failed" may have answered already; finished always comes last. The
  // temporary folder goes before the answer, which may be awaited by a
  // client that looks at the folder next.
  if (!g_object_get_data(G_OBJECT(operation), "tarvex-failed")) {
    try {
      placeFile(answer->stagedPath, *answer);
      answer->staging.reset();
      sendPdfEvent(*answer, true);
    } catch (const FilePlacementError& error) {
      answer->staging.reset();
      answer->error("printing to " + answer->path + " failed: " + error.what());
      sendPdfEvent(*answer, false);
    }
  }
  g_object_unref(operation);
}

void onPrintFailed(WebKitPrintOperation* operation, GError* error, void* data) {
  auto* answer = static_cast<Answer*>(data);
  g_object_set_data(G_OBJECT(operation), "tarvex-failed", GINT_TO_POINTER(1));
  answer->staging.reset();
  answer->error("printing to " + answer->path + " failed: " + error->message);
  sendPdfEvent(*answer, false);
}

}  // namespace

void WebPage::apply(const Envelope& message) {
  if (!view_) return;
  if (message.has_url()) navigate(message.url().url());
  if (message.has_allownavigation()) {
    navigation_.allow(message.allownavigation().allow());
  }
  if (message.has_zoomlevel()) setZoomPercent(message.zoomlevel().zoomlevel());
  if (message.has_executejsinfo()) {
    executeScript(message.executejsinfo().script());
  }
  if (message.has_screenshotinfo()) takeScreenshot(message.screenshotinfo());
  if (message.has_printtopdfinfo()) printToPdf(message.printtopdfinfo().text());
  if (message.has_allowcertificateinfo()) {
    decisions_.decideCertificate(message.allowcertificateinfo().text());
  }
  if (message.has_proxyauthinfo()) {
    decisions_.decideProxyLogin(message.proxyauthinfo().text1(),
                                message.proxyauthinfo().text2());
  }
  if (message.has_downloaddir()) {
    downloads_.setFolder(message.downloaddir().directory());
  }
  if (message.has_command()) runCommand(message.command().command());
}

void WebPage::executeScript(const std::string& script) {
  webkit_web_view_evaluate_javascript(
      view_, script.data(), static_cast<gssize>(script.size()), nullptr,
      nullptr, nullptr, guarded<&onScriptDone>,
      new Answer(reports_.windowId(), reports_.sender()));
}

void WebPage::takeScreenshot(
    const cefclient_messages::windowMessage_ScreenShot& shot) {
  const std::string& path = shot.text();
  if (shot.value2() != 0 && shot.value2() != 1) {
    reports_.error("screenshot value2 " + std::to_string(shot.value2()) +
                   " is neither 0 (keep an existing file) nor 1 (replace "
                   "it)");
    return;
  }
  const bool replace = shot.value2() == 1;
  if (const auto why = unwritable(path, replace)) {
    reports_.error("screenshot not written to " + path + ": " + *why);
    return;
  }
  const auto region = shot.value1() == 1 ? WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT
                                         : WEBKIT_SNAPSHOT_REGION_VISIBLE;
  webkit_web_view_get_snapshot(
      view_, region, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      guarded<&onSnapshotDone>,
      new Answer(reports_.windowId(), reports_.sender(), path, replace));
}

void WebPage::printToPdf(const std::string& text) {
  const bool replace = text.rfind(kReplacePrefix, 0) == 0;
  auto answer = std::make_unique<Answer>(
      reports_.windowId(), reports_.sender(),
      replace ? text.substr(sizeof kReplacePrefix - 1) : text, replace);
  auto refuse = [&](const std::string& why) {
    answer->error("printing to " + answer->path + " failed: " + why);
    sendPdfEvent(*answer, false);
  };
  if (const auto why = unwritable(answer->path, replace)) {
    refuse(*why);
    return;
  }
  try {
    answer->staging = std::make_unique<StagingFolder>(folderOf(answer->path));
  } catch (const FilePlacementError& error) {
    refuse(error.what());
    return;
  }
  answer->stagedPath = answer->staging->fileNamed("print.pdf");
  char* uri = g_filename_to_uri(answer->stagedPath.c_str(), nullptr, nullptr);
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT,
                         "pdf");
  g_free(uri);

  WebKitPrintOperation* operation = webkit_print_operation_new(view_);
  webkit_print_operation_set_print_settings(operation, settings);
  g_object_unref(settings);
  // Until "finished" the operation's handlers own the answer.
  Answer* pending = answer.release();
  g_signal_connect(operation, "failed", G_CALLBACK(guarded<&onPrintFailed>),
                   pending);
  g_signal_connect(operation, "finished", G_CALLBACK(guarded<&onPrintFinished>),
                   pending);
  webkit_print_operation_print(operation);
}

void WebPage::runCommand(const std::string& command) {
  using namespace windowrules::texts;
  if (command == kReload) {
    navigation_.expectHostLoad();
    webkit_web_view_reload(view_);
  } else if (command == kStop) {
    webkit_web_view_stop_loading(view_);
  } else if (command == kBack) {
    // The host's own steps through the history go through, wherever to.
    if (webkit_web_view_can_go_back(view_)) navigation_.expectHostLoad();
    webkit_web_view_go_back(view_);
  } else if (command == kForward) {
    if (webkit_web_view_can_go_forward(view_)) navigation_.expectHostLoad();
    webkit_web_view_go_forward(view_);
  } else if (command == kFocus) {
    gtk_widget_grab_focus(GTK_WIDGET(view_));
  } else if (command == kTryClose) {
    // The page's beforeunload decides, in the page's own dialog; the view
    // says "close" when it may.
    webkit_web_view_try_close(view_);
  } else if (command == kTerminate) {
    terminateWebProcess();
  } else if (const auto answer = argumentOf(command, kReplyPrefix)) {
    bridge_.answer(*answer);
  } else if (const auto origin = argumentOf(command, kTrustPrefix)) {
    bridge_.trust(*origin);
  } else if (permissions_.decide(command)) {
    // a permission's or notification's answer, taken there
  } else if (dialogs_.takeCommand(command)) {
  } else if (command != kClose) {  // close is the page table's
    reports_.error("unknown command: " + command);
  }
}

void WebPage::terminateWebProcess() {
  webkit_web_view_terminate_web_process(view_);
}

void WebPage::onCloseAgreed(WebKitWebView*, void* self) {
  auto* page = static_cast<WebPage*>(self);
  Envelope agreed;
  agreed.set_windowid(page->reports_.windowId());
  agreed.mutable_command()->set_command(
      std::string(windowrules::texts::kCloseAllowed));
  page->reports_.send(agreed);
}

void WebPage::setZoomPercent(int percent) {
  if (percent < kMinZoomPercent || percent > kMaxZoomPercent) {
    reports_.error("zoom level " + std::to_string(percent) +
                   " is outside 25..500");
    return;
  }
  webkit_web_view_set_zoom_level(view_, percent / 100.0);
}

}  // namespace webhelper
