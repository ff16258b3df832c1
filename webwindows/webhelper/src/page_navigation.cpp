// Navigations the product decides. The top frame loads what the host asks
// for (setURL, reload, back, forward, and their redirects) whatever it is;
// a load the page starts itself (a link, a script, a form, a redirect of
// those) goes through only to a trusted address and only while navigation
// is allowed. Otherwise it does not load, the page stays as it was, and the
// clients are told with `setCommand` "navigation-refused <by> <address>",
// <by> being "user" when a user's click or key caused it and "page"
// otherwise, so that the product decides (say, to open it in the user's
// browser). Iframes load as the page's content security policy allows.
//
// WebKit does not say at a navigation's start whether it is the top
// frame's, only when its response comes: so a navigation is noted when it
// starts (for the gesture) and decided at its response, before anything of
// it reaches the page. Downloads are left to the download rules. Addresses
// the engine makes up itself (about:, data:, blob:) have no response to
// decide at; they hold no origin's content and never get window.tarvex, so
// they load, except while navigation is off, when the page's own ones are
// ignored in any frame, silently, as they cannot be told apart.
#include "page_navigation.h"

#include <libsoup/soup.h>
#include <strings.h>

#include "callback_guard.h"

namespace webhelper {
namespace {

// Addresses whose gesture is remembered at once; older ones are forgotten.
constexpr std::size_t kRememberedNavigations = 64;

bool hasNoResponse(const char* uri) {
  for (const char* scheme : {"about:", "data:", "blob:"}) {
    if (g_str_has_prefix(uri, scheme)) return true;
  }
  return false;
}

bool isDownload(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_mime_type_supported(decision)) {
    return true;
  }
  WebKitURIResponse* response =
      webkit_response_policy_decision_get_response(decision);
  SoupMessageHeaders* headers =
      response ? webkit_uri_response_get_http_headers(response) : nullptr;
  const char* disposition =
      headers ? soup_message_headers_get_one(headers, "Content-Disposition")
              : nullptr;
  return disposition && strncasecmp(disposition, "attachment", 10) == 0;
}

}  // namespace

PageNavigation::PageNavigation(const PageReports& reports,
                               const pageorigins::TrustedOrigins& trusted,
                               bool allowed)
    : reports_(reports), trusted_(trusted), allowed_(allowed) {}

void PageNavigation::connectTo(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(guarded<&onDecidePolicy>),
                   this);
}

gboolean PageNavigation::onDecidePolicy(WebKitWebView*,
                                        WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type,
                                        void* self) {
  auto* page = static_cast<PageNavigation*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    if (!page->noteNavigation(
            webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision)))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE &&
             page->refusesResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;  // the default decision
}

// Notes a navigation as it starts; false when it is ignored at once. The
// first one after a load the host asked for is that load: its address (and
// those of its redirects) go through whatever frame they turn out to be.
bool PageNavigation::noteNavigation(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri) return true;
  const bool redirect = webkit_navigation_action_is_redirect(action);
  if (!redirect) lastNavigationByHost_ = hostLoadPending_;
  if (hostLoadPending_ || (redirect && lastNavigationByHost_)) {
    if (hostAddresses_.size() >= kRememberedNavigations) hostAddresses_.clear();
    hostAddresses_.insert(uri);
    hostLoadPending_ = false;
    return true;
  }
  if (!allowed_ && hasNoResponse(uri) && !redirect) return false;
  if (navigationGestures_.size() >= kRememberedNavigations) {
    navigationGestures_.clear();
  }
  navigationGestures_[uri] = webkit_navigation_action_is_user_gesture(action);
  return true;
}

void PageNavigation::noteMainLoad(WebKitLoadEvent event) {
  if (event == WEBKIT_LOAD_STARTED) refusedMainLoad_ = false;
}

bool PageNavigation::takeRefusedMainLoad() {
  const bool refused = refusedMainLoad_;
  refusedMainLoad_ = false;
  return refused;
}

// Whether the top frame's response `decision` is refused (and reported).
bool PageNavigation::refusesResponse(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision) ||
      isDownload(decision)) {
    return false;
  }
  WebKitURIRequest* request =
      webkit_response_policy_decision_get_request(decision);
  const char* requestUri = request ? webkit_uri_request_get_uri(request) : "";
  const std::string requested = requestUri ? requestUri : "";
  if (hostAddresses_.erase(requested)) return false;  // the host's own
  WebKitURIResponse* response =
      webkit_response_policy_decision_get_response(decision);
  const char* answered =
      response ? webkit_uri_response_get_uri(response) : nullptr;
  const std::string address = answered && *answered ? answered : requested;
  if (allowed_ && trusted_.contains(address)) return false;

  refusedMainLoad_ = true;
  const auto gesture = navigationGestures_.find(requested);
  const bool byUser = gesture != navigationGestures_.end() && gesture->second;
  Envelope report = reports_.event();
  report.mutable_command()->set_command(std::string("navigation-refused ") +
                                        (byUser ? "user " : "page ") + address);
  reports_.send(report);
  return true;
}

}  // namespace webhelper
