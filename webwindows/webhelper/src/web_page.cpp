#include "web_page.h"

#include <gtk/gtkx.h>

#include <sstream>
#include "web_context.h"

#include "callback_guard.h"
#include "page_dialogs.h"
#include "windowrules/command_texts.h"

namespace webhelper {
namespace {

constexpr int kMaxReloadsAfterCrashPerMinute = 3;

// renderProcessExit status: why the page's web process ended.
int terminationStatus(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return 1;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return 2;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return 3;
  }
  return 1;
}

}  // namespace

std::map<WebKitWebView*, WebPage*>& livePages() {
  static std::map<WebKitWebView*, WebPage*> pages;
  return pages;
}

Envelope errorEnvelope(const std::string& windowId, const std::string& text) {
  Envelope message;
  message.set_windowid(windowId);
  message.mutable_command()->set_command(windowrules::texts::error(text));
  return message;
}

WebPage::WebPage(std::string windowId,
                 const cefclient_messages::windowMessage_newWindow& info,
                 SendToHost send)
    : windowId_(std::move(windowId)), send_(std::move(send)) {
  // Trusted: the product's origin, and what the host lists (the address
  // the window was opened with, and the origins its clients trusted), one
  // a line. Navigation may have been turned off before a helper restart.
  std::istringstream trusted(info.text4());
  for (std::string entry; std::getline(trusted, entry);) trust_.add(entry);
  allowNavigation_ = !info.flag2();
  plug_ = gtk_plug_new(
      static_cast<Window>(static_cast<std::uint32_t>(info.value5())));
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  installBridge(content);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                       pageContext(), "user-content-manager",
                                       content, nullptr));
  g_object_unref(content);  // the view holds it
  watchDownloads(webkit_web_view_get_context(view_));
  livePages()[view_] = this;
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings,
                                              developerExtrasEnabled());
  webkit_settings_set_javascript_can_open_windows_automatically(settings,
                                                                FALSE);
  gtk_container_add(GTK_CONTAINER(plug_), GTK_WIDGET(view_));

  g_signal_connect(view_, "load-changed", G_CALLBACK(guarded<&onLoadChanged>),
                   this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(guarded<&onLoadFailed>),
                   this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(guarded<&onTitleChanged>),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(guarded<&onWebProcessTerminated>), this);
  g_signal_connect(view_, "notify::is-web-process-responsive",
                   G_CALLBACK(guarded<&onResponsivenessChanged>), this);
  g_signal_connect(view_, "create", G_CALLBACK(guarded<&onCreate>), this);
  g_signal_connect(view_, "load-failed-with-tls-errors",
                   G_CALLBACK(guarded<&onTlsErrors>), this);
  g_signal_connect(view_, "authenticate", G_CALLBACK(guarded<&onAuthenticate>),
                   this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(guarded<&onDecidePolicy>),
                   this);
  g_signal_connect(plug_, "destroy", G_CALLBACK(guarded<&onPlugDestroyed>),
                   this);
  dialogs_ = std::make_unique<PageDialogs>(
      windowId_, send_, view_, plug_,
      [this](const std::string& target) { printToPdf(target); });

  // The view is the plug's focus widget from the start, so the page has the
  // keyboard whenever the host's window gives it to the plug.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  gtk_widget_show_all(plug_);
  navigate(info.text1());
  startWatch();
}

WebPage::~WebPage() {
  dialogs_.reset();
  stopWatch();
  std::erase_if(livePages(),
                [this](const auto& entry) { return entry.second == this; });
  while (!pendingDecisions_.empty()) {
    endDecision(pendingDecisions_.begin()->first);
  }
  while (!pendingMessages_.empty()) {
    settle(pendingMessages_.begin()->first, nullptr);
  }
  if (!plug_) return;
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(plug_, this);
  gtk_widget_destroy(plug_);
}

Envelope WebPage::event() const {
  Envelope message;
  message.set_windowid(windowId_);
  return message;
}

void WebPage::navigate(const std::string& url) {
  hostLoadPending_ = true;
  webkit_web_view_load_uri(view_, url.c_str());
}

void WebPage::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event,
                            void* self) {
  auto* page = static_cast<WebPage*>(self);
  page->noteMainLoad(event);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  Envelope message = page->event();
  const char* uri = webkit_web_view_get_uri(view);
  message.mutable_updateurlinfo()->set_url(uri ? uri : "");
  page->send_(message);
}

gboolean WebPage::onLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri,
                               GError* error, void* self) {
  auto* page = static_cast<WebPage*>(self);
  // A load replaced by another one is not a failure worth reporting, nor is
  // one refused here (the clients were told why).
  const bool refused =
      page->refusedMainLoad_ &&
      g_error_matches(
          error, WEBKIT_POLICY_ERROR,
          WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
  page->refusedMainLoad_ = false;
  if (!refused && !g_error_matches(error, WEBKIT_NETWORK_ERROR,
                                   WEBKIT_NETWORK_ERROR_CANCELLED)) {
    page->send_(errorEnvelope(page->windowId_, std::string("load failed: ") +
                                                   (uri ? uri : "") + ": " +
                                                   error->message));
  }
  return FALSE;  // the engine shows its error page
}

void WebPage::onTitleChanged(GObject*, GParamSpec*, void* self) {
  auto* page = static_cast<WebPage*>(self);
  const char* title = webkit_web_view_get_title(page->view_);
  Envelope message = page->event();
  message.mutable_title()->set_title(title ? title : "");
  page->send_(message);
}

void WebPage::onWebProcessTerminated(WebKitWebView* view,
                                     WebKitWebProcessTerminationReason reason,
                                     void* self) {
  auto* page = static_cast<WebPage*>(self);
  Envelope message = page->event();
  message.mutable_renderprocessexitinfo()->set_status(
      terminationStatus(reason));
  page->send_(message);
  // Ended on the product's request (a page that hung): a new process
  // loads it again, as many times as the product asks.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
    webkit_web_view_reload(view);
    return;
  }

  // Reload, but not in a loop when the page itself kills its process.
  const auto now = std::chrono::steady_clock::now();
  auto& reloads = page->reloadsAfterCrash_;
  while (!reloads.empty() && now - reloads.front() > std::chrono::minutes(1)) {
    reloads.pop_front();
  }
  if (static_cast<int>(reloads.size()) >= kMaxReloadsAfterCrashPerMinute) {
    page->send_(errorEnvelope(
        page->windowId_, "web process ended too often; page not reloaded"));
    return;
  }
  reloads.push_back(now);
  page->hostLoadPending_ = true;  // what was there comes back, trusted or not
  webkit_web_view_reload(view);
}

GtkWidget* WebPage::onCreate(WebKitWebView*, WebKitNavigationAction* action,
                             void* self) {
  auto* page = static_cast<WebPage*>(self);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const char* frame = webkit_navigation_action_get_frame_name(action);
  Envelope message = page->event();
  auto* popUp = message.mutable_popupwindowinfo();
  popUp->set_text1(uri ? uri : "");
  popUp->set_text2(frame ? frame : "");
  popUp->set_flag(webkit_navigation_action_is_user_gesture(action));
  popUp->set_value64(0);
  page->send_(message);
  return nullptr;  // the product decides whether a window opens
}

void WebPage::onPlugDestroyed(GtkWidget*, void* self) {
  auto* page = static_cast<WebPage*>(self);
  page->stopWatch();
  page->dialogs_.reset();
  livePages().erase(page->view_);
  page->plug_ = nullptr;
  page->view_ = nullptr;
}

}  // namespace webhelper
