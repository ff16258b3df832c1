// Permissions the product decides for its pages, and the pages'
// notifications.
//
// A page's request for notifications, the position, the camera and
// microphone (or the screen) or reading the clipboard is asked of the
// product's clients as "request <n> <kind> <origin>", numbered and timed
// with the other decisions (PageDecisions): "allow <n>" or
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
#include "page_permissions.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "callback_guard.h"
#include "page_bridge.h"
#include "windowrules/command_texts.h"
#include "windowrules/page_origins.h"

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

void rememberAnswer(const std::string& origin, const std::string& kind,
                    bool allow) {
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
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      guarded<&onNotified>, nullptr);
  g_object_unref(bus);
}

void showOnDesktop(WebKitNotification* notification) {
  if (!sessionBusKnown()) {
    logDropped("no session bus");
    return;
  }
  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, guarded<&onSessionBus>,
            new DesktopNotification{title ? title : "", body ? body : ""});
}

}  // namespace

bool mockCaptureDevicesEnabled() {
  const char* value = std::getenv("TARVEX_WEB_MOCK_CAPTURE_DEVICES");
  return value && std::string_view(value) == "1";
}

PagePermissions::PagePermissions(const PageReports& reports,
                                 PageDecisions& decisions)
    : reports_(reports), decisions_(decisions) {}

PagePermissions::~PagePermissions() { endAll(); }

void PagePermissions::connectTo(WebKitWebView* view) {
  g_signal_connect(view, "permission-request",
                   G_CALLBACK(guarded<&onPermissionRequest>), this);
  g_signal_connect(view, "show-notification",
                   G_CALLBACK(guarded<&onShowNotification>), this);
  g_signal_connect(view, "query-permission-state",
                   G_CALLBACK(guarded<&onQueryPermission>), this);
}

void PagePermissions::endAll() {
  while (!waiting_.empty()) end(waiting_.begin()->first);
}

std::size_t PagePermissions::waiting(bool notifications) const {
  return static_cast<std::size_t>(
      std::count_if(waiting_.begin(), waiting_.end(), [&](const auto& entry) {
        return notifications ? entry.second.notification != nullptr
                             : entry.second.permission != nullptr;
      }));
}

gboolean PagePermissions::onPermissionRequest(WebKitWebView* view,
                                              WebKitPermissionRequest* request,
                                              void* self) {
  auto* permissions = static_cast<PagePermissions*>(self);
  const auto kind = kindOf(request);
  if (!kind) return FALSE;  // WebKit's own answer
  const std::string origin = originOfView(view);
  // A page of no origin (about:, data:) cannot be told apart from another:
  // it is refused without asking. So is one with too many requests waiting.
  if (origin == "null" ||
      permissions->waiting(false) >= kMaxWaitingPermissions) {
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
  permissions->ask(request, *kind, origin);
  return TRUE;  // decided by a client, or refused at the time-out
}

// Asks the clients for `request`, of `kind` from `origin`.
void PagePermissions::ask(WebKitPermissionRequest* request,
                          const std::string& kind, const std::string& origin) {
  const unsigned id =
      decisions_.open(decisionTimeoutSeconds(),
                      [this](unsigned expired) { timedOut(expired); });
  Waiting& entry = waiting_[id];
  entry.permission = WEBKIT_PERMISSION_REQUEST(g_object_ref(request));
  entry.kind = kind;
  entry.origin = origin;

  Envelope message = reports_.event();
  message.mutable_command()->set_command(
      windowrules::texts::permissionRequest(id, kind, origin));
  reports_.send(message);
}

gboolean PagePermissions::onQueryPermission(WebKitWebView* view,
                                            WebKitPermissionStateQuery* query,
                                            void*) {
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

void PagePermissions::restoreRemembered(const std::string& lines) {
  std::istringstream listed(lines);
  for (std::string answer, kind, origin; listed >> answer >> kind >> origin;) {
    if (answer == "allow" || answer == "refuse") {
      rememberAnswer(origin, kind, answer == "allow");
    }
  }
}

bool PagePermissions::decide(const std::string& command) {
  using namespace windowrules::texts;
  if (const auto shown = shownNotification(command)) {
    takeShown(command, *shown);
    return true;
  }
  const auto answer = permissionAnswer(command);
  if (!answer) return false;
  decidePermission(command, answer->allow, answer->remember, answer->id);
  return true;
}

void PagePermissions::takeShown(const std::string& command, unsigned id) {
  const auto found = waiting_.find(id);
  if (found == waiting_.end() || !found->second.notification) {
    reports_.error("no notification waits for: " + command);
    return;
  }
  end(id);
}

void PagePermissions::decidePermission(const std::string& command, bool allow,
                                       bool remember, unsigned id) {
  const auto found = waiting_.find(id);
  if (found == waiting_.end() || !found->second.permission) {
    reports_.error("no permission request waits for: " + command);
    return;
  }
  Waiting& entry = found->second;
  if (remember) rememberAnswer(entry.origin, entry.kind, allow);
  if (allow) {
    webkit_permission_request_allow(entry.permission);
    g_object_unref(entry.permission);
    entry.permission = nullptr;
  }
  end(id);  // refuses what was not allowed
}

gboolean PagePermissions::onShowNotification(WebKitWebView* view,
                                             WebKitNotification* notification,
                                             void* self) {
  auto* permissions = static_cast<PagePermissions*>(self);
  if (permissions->waiting(true) >= kMaxWaitingNotifications) {
    logDropped("too many of the page's notifications wait");
    return TRUE;
  }
  const unsigned id = permissions->decisions_.open(
      notificationWaitSeconds(),
      [permissions](unsigned expired) { permissions->timedOut(expired); });
  Waiting& entry = permissions->waiting_[id];
  entry.notification = WEBKIT_NOTIFICATION(g_object_ref(notification));
  entry.origin = originOfView(view);
  // Closed by the page (or gone with it) while it waits: never shown.
  g_signal_connect(notification, "closed",
                   G_CALLBACK(guarded<&onNotificationClosed>), permissions);

  const char* title = webkit_notification_get_title(notification);
  const char* body = webkit_notification_get_body(notification);
  Envelope message = permissions->reports_.event();
  message.mutable_command()->set_command(windowrules::texts::notification(
      id, entry.origin,
      "{\"title\":" + jsonText(title ? title : "") +
          ",\"body\":" + jsonText(body ? body : "") + "}"));
  permissions->reports_.send(message);
  return TRUE;  // shown by a client or on the desktop, never by WebKit
}

void PagePermissions::onNotificationClosed(WebKitNotification* notification,
                                           void* self) {
  auto* permissions = static_cast<PagePermissions*>(self);
  const auto found =
      std::find_if(permissions->waiting_.begin(), permissions->waiting_.end(),
                   [&](const auto& entry) {
                     return entry.second.notification == notification;
                   });
  if (found != permissions->waiting_.end()) permissions->end(found->first);
}

// Request `id` had no answer in time: a notification goes to the desktop,
// a permission is refused and the clients are told.
void PagePermissions::timedOut(unsigned id) {
  const auto found = waiting_.find(id);
  if (found == waiting_.end()) return;
  if (found->second.notification) {
    showOnDesktop(found->second.notification);
    end(id);
    return;
  }
  end(id);
  decisions_.reportUnanswered(id);
}

void PagePermissions::end(unsigned id) {
  const auto found = waiting_.find(id);
  if (found == waiting_.end()) return;
  Waiting entry = std::move(found->second);
  waiting_.erase(found);
  decisions_.close(id);
  if (entry.permission) {
    webkit_permission_request_deny(entry.permission);
    g_object_unref(entry.permission);
  }
  if (entry.notification) {
    g_signal_handlers_disconnect_by_data(entry.notification, this);
    g_object_unref(entry.notification);
  }
}

}  // namespace webhelper
