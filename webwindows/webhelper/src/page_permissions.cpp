// Permissions the product decides for its pages, and the pages'
// notifications.
//
// A page's request for notifications, the position, the camera and
// microphone (or the screen) or reading the clipboard is asked of the
// product's clients as "request <n> <kind> <origin>", numbered and timed
// like the other decisions (page_decisions.cpp): "allow <n>" or
// "refuse <n>", optionally followed by " remember", decides; no answer
// within the decision time-out refuses. A remembered answer decides later
// requests of that origin and kind without asking (and is what the page's
// navigator.permissions.query() reports), for the helper's life
// (a helper started again, or one of another window with one helper a
// window, asks again). Requests WebKit raises for anything else (the
// storage access API, device names, pointer lock, media keys, missing
// media plug-ins) keep WebKit's own answers.
//
// A notification a page shows goes to the clients first as
// "notification <n> <origin> <json>"; unless one answers
// "notification-shown <n>" within kNotificationWaitSeconds, the helper shows
// it through the desktop's notification service on the session bus.
// docs/window-protocol.md gives the texts.
#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "callback_guard.h"
#include "web_page.h"
#include "windowrules/command_texts.h"

namespace webhelper {
namespace {

// How many permission requests, and how many notifications, one page may
// have waiting at once; beyond that a request is refused and a
// notification dropped without asking, so a page cannot flood the clients.
constexpr std::size_t kMaxWaitingPermissions = 16;
constexpr std::size_t kMaxWaitingNotifications = 16;

// How long the clients have to say they showed a notification themselves;
// tests lengthen it through the helper's environment (a testing knob).
constexpr unsigned kNotificationWaitSeconds = 2;
constexpr char kNotificationWaitVariable[] =
    "TARVEX_WEB_NOTIFICATION_WAIT_SECONDS";

unsigned notificationWaitSeconds() {
  static const unsigned seconds = [] {
    const char* text = std::getenv(kNotificationWaitVariable);
    const unsigned long value = text ? std::strtoul(text, nullptr, 10) : 0;
    return value >= 1 && value <= 60 ? static_cast<unsigned>(value)
                                     : kNotificationWaitSeconds;
  }();
  return seconds;
}

// Remembered answers, by origin and single kind (a request for the camera
// and the microphone together is decided from both), for every page of the
// helper.
std::map<std::pair<std::string, std::string>, bool>& rememberedAnswers() {
  static std::map<std::pair<std::string, std::string>, bool> answers;
  return answers;
}

std::vector<std::string> partsOf(const std::string& kind) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t plus; (plus = kind.find('+', start)) != std::string::npos;
       start = plus + 1) {
    parts.push_back(kind.substr(start, plus - start));
  }
  parts.push_back(kind.substr(start));
  return parts;
}

// The remembered answer for `kind` from `origin`: refused when any part of
// it was refused, allowed when every part was allowed, else nothing.
std::optional<bool> rememberedAnswer(const std::string& origin,
                                     const std::string& kind) {
  bool allowed = true;
  for (const auto& part : partsOf(kind)) {
    const auto found = rememberedAnswers().find({origin, part});
    if (found == rememberedAnswers().end()) {
      allowed = false;
    } else if (!found->second) {
      return false;
    }
  }
  if (allowed) return true;
  return std::nullopt;
}

void remember(const std::string& origin, const std::string& kind, bool allow) {
  for (const auto& part : partsOf(kind)) {
    rememberedAnswers()[{origin, part}] = allow;
  }
}

// What the clients are asked for; nothing for requests left to WebKit.
std::optional<std::string> kindOf(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    return "notifications";
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return "geolocation";
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return "clipboard-read";
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return std::nullopt;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  std::string kind;
  if (webkit_user_media_permission_is_for_display_device(media)) {
    kind = "screen";
  } else if (webkit_user_media_permission_is_for_video_device(media)) {
    kind = "camera";
  }
  if (webkit_user_media_permission_is_for_audio_device(media)) {
    kind += kind.empty() ? "microphone" : "+microphone";
  }
  if (kind.empty()) return std::nullopt;
  return kind;
}

std::string originOfView(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return pageorigins::originOf(uri ? uri : "");
}

void logDropped(const std::string& why) {
  std::fprintf(stderr, "tarvex-web-helper: notification not shown: %s\n",
               why.c_str());
}

// Whether a session bus is there to ask, without GIO starting one of its
// own (it would launch a bus daemon that outlives the helper).
bool sessionBusKnown() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    return *address != '\0';
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime) return false;
  const std::string bus = std::string(runtime) + "/bus";
  return g_file_test(bus.c_str(), G_FILE_TEST_EXISTS);
}

struct DesktopNotification {
  std::string title;
  std::string body;
};

void onNotified(GObject* bus, GAsyncResult* result, void*) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  logDropped(std::string("the desktop's notification service: ") +
             (error ? error->message : "no answer"));
  if (error) g_error_free(error);
}

void onSessionBus(GObject*, GAsyncResult* result, void* data) {
  std::unique_ptr<DesktopNotification> shown(
      static_cast<DesktopNotification*>(data));
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    logDropped(std::string("no session bus: ") +
               (error ? error->message : "unknown"));
    if (error) g_error_free(error);
    return;
  }
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susss@as@a{sv}i)", "TARVEX", 0u, "", shown->title.c_str(),
                    shown->body.c_str(), g_variant_new_strv(nullptr, 0),
                    g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                    -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, onNotified,
      nullptr);
  g_object_unref(bus);
}

void showOnDesktop(WebKitNotification* notification) {
  if (!sessionBusKnown()) {
    logDropped("no session bus");
    return;
  }
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, onSessionBus,
            new DesktopNotification{title ? title : "", body ? body : ""});
}

}  // namespace

bool mockCaptureDevicesEnabled() {
  const char* value = std::getenv("TARVEX_WEB_MOCK_CAPTURE_DEVICES");
  return value && std::string_view(value) == "1";
}

std::size_t WebPage::waitingPermissions() const {
  return static_cast<std::size_t>(
      std::count_if(pendingDecisions_.begin(), pendingDecisions_.end(),
                    [](const auto& entry) { return entry.second.permission; }));
}

gboolean WebPage::onPermissionRequest(WebKitWebView* view,
                                      WebKitPermissionRequest* request,
                                      void* self) {
  auto* page = static_cast<WebPage*>(self);
  const auto kind = kindOf(request);
  if (!kind) return FALSE;  // WebKit's own answer
  const std::string origin = originOfView(view);
  // A page of no origin (about:, data:) cannot be told apart from another:
  // it is refused without asking. So is one with too many requests waiting.
  if (origin == "null" ||
      page->waitingPermissions() >= kMaxWaitingPermissions) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  if (const auto answer = rememberedAnswer(origin, *kind)) {
    if (*answer) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }
  const unsigned id = page->nextDecisionId_++;
  PendingDecision& pending = page->pendingDecisions_[id];
  pending.permission = WEBKIT_PERMISSION_REQUEST(g_object_ref(request));
  pending.kind = *kind;
  pending.origin = origin;
  page->startDecisionTimer(id, decisionTimeoutSeconds());

  Envelope ask = page->event();
  ask.mutable_command()->set_command(
      windowrules::texts::permissionRequest(id, *kind, origin));
  page->send_(ask);
  return TRUE;  // decided by a client, or refused at the time-out
}

gboolean WebPage::onQueryPermission(WebKitWebView* view,
                                    WebKitPermissionStateQuery* query, void*) {
  static const std::set<std::string, std::less<>> kinds{
      "notifications", "geolocation", "camera", "microphone", "clipboard-read"};
  const char* name = webkit_permission_state_query_get_name(query);
  if (!name || !kinds.count(std::string_view(name))) return FALSE;
  const auto answer = rememberedAnswer(originOfView(view), name);
  if (!answer) return FALSE;  // WebKit's own: "prompt"
  webkit_permission_state_query_finish(
      query, *answer ? WEBKIT_PERMISSION_STATE_GRANTED
                     : WEBKIT_PERMISSION_STATE_DENIED);
  return TRUE;
}

bool WebPage::decidePermission(const std::string& command) {
  using namespace windowrules::texts;
  if (const auto shown = shownNotification(command)) {
    const auto found = pendingDecisions_.find(*shown);
    if (found == pendingDecisions_.end() || !found->second.notification) {
      send_(errorEnvelope(windowId_, "no notification waits for: " + command));
    } else {
      endDecision(*shown);
    }
    return true;
  }
  const auto answer = permissionAnswer(command);
  if (!answer) return false;
  const auto found = pendingDecisions_.find(answer->id);
  if (found == pendingDecisions_.end() || !found->second.permission) {
    send_(errorEnvelope(windowId_,
                        "no permission request waits for: " + command));
    return true;
  }
  PendingDecision& pending = found->second;
  if (answer->remember) remember(pending.origin, pending.kind, answer->allow);
  if (answer->allow) {
    webkit_permission_request_allow(pending.permission);
    g_object_unref(pending.permission);
    pending.permission = nullptr;
  }
  endDecision(answer->id);  // denies what was not allowed
  return true;
}

gboolean WebPage::onShowNotification(WebKitWebView* view,
                                     WebKitNotification* notification,
                                     void* self) {
  auto* page = static_cast<WebPage*>(self);
  const auto waiting = std::count_if(
      page->pendingDecisions_.begin(), page->pendingDecisions_.end(),
      [](const auto& entry) { return entry.second.notification; });
  if (static_cast<std::size_t>(waiting) >= kMaxWaitingNotifications) {
    logDropped("too many of the page's notifications wait");
    return TRUE;
  }
  const unsigned id = page->nextDecisionId_++;
  PendingDecision& pending = page->pendingDecisions_[id];
  pending.notification = WEBKIT_NOTIFICATION(g_object_ref(notification));
  pending.origin = originOfView(view);
  page->startDecisionTimer(id, notificationWaitSeconds());
  // Closed by the page (or gone with it) while it waits: never shown.
  g_signal_connect(notification, "closed",
                   G_CALLBACK(guarded<&onNotificationClosed>), page);

  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  Envelope event = page->event();
  event.mutable_command()->set_command(windowrules::texts::notification(
      id, pending.origin,
      "{\"title\":" + jsonText(title ? title : "") +
          ",\"body\":" + jsonText(body ? body : "") + "}"));
  page->send_(event);
  return TRUE;  // shown by a client or on the desktop, never by WebKit
}

void WebPage::onNotificationClosed(WebKitNotification* notification,
                                   void* self) {
  auto* page = static_cast<WebPage*>(self);
  const auto found =
      std::find_if(page->pendingDecisions_.begin(),
                   page->pendingDecisions_.end(), [&](const auto& entry) {
                     return entry.second.notification == notification;
                   });
  if (found != page->pendingDecisions_.end()) page->endDecision(found->first);
}

bool WebPage::passNotificationOn(unsigned id) {
  const auto found = pendingDecisions_.find(id);
  if (found == pendingDecisions_.end() || !found->second.notification) {
    return false;
  }
  showOnDesktop(found->second.notification);
  endDecision(id);
  return true;
}

}  // namespace webhelper
