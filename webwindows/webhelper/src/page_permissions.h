// The permissions a page asks for (notifications, the position, the camera
// and microphone or the screen, reading the clipboard) and the
// notifications it shows, decided by the product's clients
// (page_permissions.cpp has the kinds, what is remembered, the limits and
// where a notification goes when no client shows it).
//
// Requests are numbered and timed by the page's PageDecisions, in the
// series its certificates and logins use.
//
// Threading: the helper's GTK main thread only. Ownership: the WebPage owns
// its PagePermissions, after its PageDecisions, which outlives it. Each
// request waiting holds a reference to WebKit's permission request or
// notification until it is decided, times out, or the page goes (endAll,
// which the page calls before it destroys its view, and the destructor).
// The view's and the notifications' signals carry this object as their
// data: the page disconnects the view's before this object goes, endAll
// disconnects the notifications' and closes the time-outs, so no callback
// reaches it once it is gone.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <map>
#include <string>

#include "page_decisions.h"
#include "page_reports.h"

namespace webhelper {

// Whether pages see WebKit's made-up camera and microphone instead of the
// machine's: TARVEX_WEB_MOCK_CAPTURE_DEVICES=1 in the helper's environment,
// a testing knob for machines without devices.
bool mockCaptureDevicesEnabled();

class PagePermissions {
 public:
  PagePermissions(const PageReports& reports, PageDecisions& decisions);
  ~PagePermissions();
  PagePermissions(const PagePermissions&) = delete;
  PagePermissions& operator=(const PagePermissions&) = delete;

  // `view`'s permission requests, permission queries and notifications
  // come here from now on.
  void connectTo(WebKitWebView* view);

  // A client's answer: "allow <n>" / "refuse <n>" [" remember"] for a
  // permission, "notification-shown <n>" for a notification. False when
  // `command` is neither (it is some other part's).
  bool decide(const std::string& command);

  // Takes the answers the host remembers for its whole life, one a line
  // ("<allow|refuse> <kind> <origin>", the helper link's newWindow text3):
  // a helper started anew decides them as the old one did.
  static void restoreRemembered(const std::string& lines);

  // Ends every request waiting: permissions still waiting are refused,
  // notifications still waiting are never shown.
  void endAll();

 private:
  static gboolean onPermissionRequest(WebKitWebView* view,
                                      WebKitPermissionRequest* request,
                                      void* self);
  static gboolean onQueryPermission(WebKitWebView* view,
                                    WebKitPermissionStateQuery* query, void*);
  static gboolean onShowNotification(WebKitWebView* view,
                                     WebKitNotification* notification,
                                     void* self);
  static void onNotificationClosed(WebKitNotification* notification,
                                   void* self);

  void ask(WebKitPermissionRequest* request, const std::string& kind,
           const std::string& origin);
  void decidePermission(const std::string& command, bool allow, bool remember,
                        unsigned id);
  void takeShown(const std::string& command, unsigned id);
  void timedOut(unsigned id);
  // Forgets request `id`; a permission not allowed by then is refused.
  void end(unsigned id);
  std::size_t waiting(bool notifications) const;

  struct Waiting {
    WebKitPermissionRequest* permission = nullptr;  // referenced; refused
                                                    // unless allowed first
    WebKitNotification* notification = nullptr;     // referenced until done
    std::string kind;    // of the permission asked for
    std::string origin;  // of the page asking or notifying
  };

  const PageReports& reports_;
  PageDecisions& decisions_;
  std::map<unsigned, Waiting> waiting_;  // by request number
};

}  // namespace webhelper
