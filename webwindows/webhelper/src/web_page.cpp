#include "web_page.h"

#include <gtk/gtkx.h>

#include <sstream>

#include "callback_guard.h"
#include "web_context.h"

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

// Trusted: the product's origin, and what the host lists (the address the
// window was opened with, and the origins its clients trusted), one a line.
pageorigins::TrustedOrigins trustedEntries(
    const cefclient_messages::windowMessage_newWindow& info) {
  pageorigins::TrustedOrigins trust;
  std::istringstream listed(info.text4());
  for (std::string entry; std::getline(listed, entry);) trust.add(entry);
  return trust;
}

}  // namespace

WebPage::WebPage(std::string windowId,
                 const cefclient_messages::windowMessage_newWindow& info,
                 SendToHost send)
    : reports_(std::move(windowId), std::move(send)),
      bridge_(reports_, trustedEntries(info)),
      // Navigation may have been turned off before a helper restart.
      navigation_(reports_, bridge_.trusted(), !info.flag2()),
      decisions_(reports_,
                 [this](const std::string& address) { navigate(address); }),
      permissions_(reports_, decisions_),
      downloads_(reports_),
      watch_(reports_),
      dialogs_(reports_,
               [this](const std::string& target) { printToPdf(target); }) {
  PagePermissions::restoreRemembered(info.text3());
  createPlug(static_cast<std::uint32_t>(info.value5()));
  createView();
  registerView();
  configureView();
  connectSignals();
  showFocused();
  navigate(info.text1());
  watch_.start();
}

// The plug that joins the host window's socket.
void WebPage::createPlug(unsigned long socketId) {
  plug_ = gtk_plug_new(static_cast<Window>(socketId));
}

// The web view in the pages' context, the bridge in its content.
void WebPage::createView() {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  bridge_.installIn(content);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                       pageContext(), "user-content-manager",
                                       content, nullptr));
  g_object_unref(content);  // the view holds it
}

// Downloads and the watch's answers find the page by its view.
void WebPage::registerView() {
  downloads_.watch(view_);
  watch_.watch(view_);
}

// Developer tools when the host allows them, no pop-ups a script opens by
// itself; the view fills the plug.
void WebPage::configureView() {
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings,
                                              developerExtrasEnabled());
  webkit_settings_set_javascript_can_open_windows_automatically(settings,
                                                                FALSE);
  // Cameras and microphones are the product's to grant (page_permissions.h),
  // so pages may ask for them.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mock_capture_devices(settings,
                                                  mockCaptureDevicesEnabled());
  gtk_container_add(GTK_CONTAINER(plug_), GTK_WIDGET(view_));
}

// The view's and the plug's signals reach the page and its parts.
void WebPage::connectSignals() {
  g_signal_connect(view_, "load-changed", G_CALLBACK(guarded<&onLoadChanged>),
                   this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(guarded<&onLoadFailed>),
                   this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(guarded<&onTitleChanged>),
                   this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(guarded<&onWebProcessTerminated>), this);
  g_signal_connect(view_, "create", G_CALLBACK(guarded<&onCreate>), this);
  g_signal_connect(view_, "close", G_CALLBACK(guarded<&onCloseAgreed>), this);
  decisions_.connectTo(view_);
  permissions_.connectTo(view_);
  navigation_.connectTo(view_);
  dialogs_.connectTo(view_, plug_);
  g_signal_connect(plug_, "destroy", G_CALLBACK(guarded<&onPlugDestroyed>),
                   this);
}

// The view is the plug's focus widget from the start, so the page has the
// keyboard whenever the host's window gives it to the plug.
void WebPage::showFocused() {
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  gtk_widget_show_all(plug_);
}

WebPage::~WebPage() {
  watch_.stop();
  downloads_.forget();
  permissions_.endAll();
  decisions_.endAll();
  bridge_.rejectAll();
  dialogs_.endAll();
  if (!plug_) return;
  bridge_.disconnect();
  g_signal_handlers_disconnect_by_data(view_, this);
  for (void* part :
       {static_cast<void*>(&navigation_), static_cast<void*>(&decisions_),
        static_cast<void*>(&permissions_), static_cast<void*>(&watch_),
        static_cast<void*>(&dialogs_)}) {
    g_signal_handlers_disconnect_by_data(view_, part);
  }
  g_signal_handlers_disconnect_by_data(plug_, this);
  gtk_widget_destroy(plug_);
}

Envelope WebPage::event() const { return reports_.event(); }

void WebPage::navigate(const std::string& url) {
  navigation_.expectHostLoad();
  webkit_web_view_load_uri(view_, url.c_str());
}

void WebPage::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event,
                            void* self) {
  auto* page = static_cast<WebPage*>(self);
  page->navigation_.noteMainLoad(event);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  Envelope message = page->event();
  const char* uri = webkit_web_view_get_uri(view);
  message.mutable_updateurlinfo()->set_url(uri ? uri : "");
  page->reports_.send(message);
}

gboolean WebPage::onLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri,
                               GError* error, void* self) {
  auto* page = static_cast<WebPage*>(self);
  // A load replaced by another one is not a failure worth reporting, nor is
  // one refused here (the clients were told why).
  const bool refused =
      page->navigation_.takeRefusedMainLoad() &&
      g_error_matches(
          error, WEBKIT_POLICY_ERROR,
          WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
  if (!refused && !g_error_matches(error, WEBKIT_NETWORK_ERROR,
                                   WEBKIT_NETWORK_ERROR_CANCELLED)) {
    page->reports_.error(std::string("load failed: ") + (uri ? uri : "") +
                         ": " + error->message);
  }
  return FALSE;  // the engine shows its error page
}

void WebPage::onTitleChanged(GObject*, GParamSpec*, void* self) {
  auto* page = static_cast<WebPage*>(self);
  const char* title = webkit_web_view_get_title(page->view_);
  Envelope message = page->event();
  message.mutable_title()->set_title(title ? title : "");
  page->reports_.send(message);
}

void WebPage::onWebProcessTerminated(WebKitWebView* view,
                                     WebKitWebProcessTerminationReason reason,
                                     void* self) {
  auto* page = static_cast<WebPage*>(self);
  Envelope message = page->event();
  message.mutable_renderprocessexitinfo()->set_status(
      terminationStatus(reason));
  page->reports_.send(message);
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
    page->reports_.error("web process ended too often; page not reloaded");
    return;
  }
  reloads.push_back(now);
  // What was there comes back, trusted or not.
  page->navigation_.expectHostLoad();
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
  page->reports_.send(message);
  return nullptr;  // the product decides whether a window opens
}

void WebPage::onPlugDestroyed(GtkWidget*, void* self) {
  auto* page = static_cast<WebPage*>(self);
  page->watch_.stop();
  page->downloads_.forget();
  page->dialogs_.endAll();  // its chooser goes with the window
  page->plug_ = nullptr;
  page->view_ = nullptr;
}

}  // namespace webhelper
