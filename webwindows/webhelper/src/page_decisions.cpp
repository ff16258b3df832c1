// Decisions the page cannot make alone are asked of the product's clients:
// whether to trust a certificate the engine refused, and which login to give
// a proxy that asks for one. Each request carries a number; the first answer
// naming it decides; with no answer within kDecisionTimeoutSeconds the page
// refuses (the engine's error page stays, the proxy login is cancelled).
// docs/window-protocol.md gives the texts.
#include <cstdlib>
#include <sstream>

#include "callback_guard.h"
#include "web_page.h"

namespace webhelper {
namespace {

constexpr unsigned kDecisionTimeoutSeconds = 30;
// Tests shorten the wait through the helper's environment (a testing knob,
// 1..kDecisionTimeoutSeconds).
constexpr char kDecisionTimeoutVariable[] =
    "TARVEX_WEB_DECISION_TIMEOUT_SECONDS";

}  // namespace

unsigned decisionTimeoutSeconds() {
  static const unsigned seconds = [] {
    const char* text = std::getenv(kDecisionTimeoutVariable);
    const unsigned long value = text ? std::strtoul(text, nullptr, 10) : 0;
    return value >= 1 && value <= kDecisionTimeoutSeconds
               ? static_cast<unsigned>(value)
               : kDecisionTimeoutSeconds;
  }();
  return seconds;
}

namespace {

struct DecisionTimeout {
  WebPage* page;
  unsigned id;
};

// "<word> <number>" split; number 0 when there is none.
std::pair<std::string, unsigned> wordAndNumber(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  unsigned long number = 0;
  in >> word >> number;
  return {word, in ? static_cast<unsigned>(number) : 0u};
}

}  // namespace

gboolean WebPage::onTlsErrors(WebKitWebView*, const char* uri,
                              GTlsCertificate* certificate,
                              GTlsCertificateFlags errors, void* self) {
  auto* page = static_cast<WebPage*>(self);
  const unsigned id = page->nextDecisionId_++;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  const std::string host =
      parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  if (parsed) g_uri_unref(parsed);

  page->pendingDecisions_[id].certificate = PendingCertificate{
      uri, host, G_TLS_CERTIFICATE(g_object_ref(certificate))};
  page->startDecisionTimer(id, decisionTimeoutSeconds());

  Envelope request = page->event();
  request.mutable_allowcertificateinfo()->set_text(
      "request " + std::to_string(id) + " " + std::to_string(errors) + " " +
      uri);
  page->send_(request);
  return FALSE;  // the engine's error page shows until a client allows it
}

void WebPage::decideCertificate(const std::string& answer) {
  const auto [word, id] = wordAndNumber(answer);
  const auto found = pendingDecisions_.find(id);
  if ((word != "allow" && word != "refuse") ||
      found == pendingDecisions_.end() || !found->second.certificate) {
    send_(errorEnvelope(windowId_,
                        "no certificate decision waits for: " + answer));
    return;
  }
  if (word == "allow") {
    const PendingCertificate& certificate = *found->second.certificate;
    webkit_web_context_allow_tls_certificate_for_host(
        webkit_web_view_get_context(view_), certificate.certificate,
        certificate.host.c_str());
    navigate(certificate.uri);
  }
  endDecision(id);
}

gboolean WebPage::onAuthenticate(WebKitWebView*,
                                 WebKitAuthenticationRequest* request,
                                 void* self) {
  if (!webkit_authentication_request_is_for_proxy(request)) return FALSE;
  auto* page = static_cast<WebPage*>(self);
  const unsigned id = page->nextDecisionId_++;
  page->pendingDecisions_[id].login =
      WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request));
  page->startDecisionTimer(id, decisionTimeoutSeconds());

  Envelope ask = page->event();
  auto* proxy = ask.mutable_proxyauthinfo();
  proxy->set_text1(
      "request " + std::to_string(id) + " " +
      webkit_authentication_request_get_host(request) + ":" +
      std::to_string(webkit_authentication_request_get_port(request)));
  proxy->set_text2("");
  page->send_(ask);
  return TRUE;  // answered by a client, or cancelled at the time-out
}

void WebPage::decideProxyLogin(const std::string& first,
                               const std::string& password) {
  // "<id> <user name>" logs in; "refuse <id>" cancels.
  std::istringstream in(first);
  std::string head;
  in >> head;
  const bool refuse = head == "refuse";
  std::string numberText = head;
  if (refuse) in >> numberText;
  unsigned long number = 0;
  try {
    number = std::stoul(numberText);
  } catch (const std::exception&) {
    number = 0;  // names no request
  }
  const auto found = pendingDecisions_.find(static_cast<unsigned>(number));
  if (found == pendingDecisions_.end() || !found->second.login) {
    send_(errorEnvelope(windowId_, "no proxy login waits for: " + first));
    return;
  }
  if (!refuse) {
    std::string user;
    std::getline(in >> std::ws, user);
    WebKitCredential* credential =
        webkit_credential_new(user.c_str(), password.c_str(),
                              WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    webkit_authentication_request_authenticate(found->second.login, credential);
    webkit_credential_free(credential);
    g_object_unref(found->second.login);
    found->second.login = nullptr;
  }
  endDecision(found->first);
}

gboolean WebPage::onDecisionTimeout(void* data) {
  auto* timeout = static_cast<DecisionTimeout*>(data);
  const auto found = timeout->page->pendingDecisions_.find(timeout->id);
  if (found != timeout->page->pendingDecisions_.end()) {
    found->second.timer = 0;  // this source ends by returning
    if (timeout->page->passNotificationOn(timeout->id)) {
      return G_SOURCE_REMOVE;
    }
    timeout->page->endDecision(timeout->id);
    // The clients learn that the request is over, and why.
    timeout->page->send_(errorEnvelope(
        timeout->page->windowId_,
        "no answer to request " + std::to_string(timeout->id) + " within " +
            std::to_string(decisionTimeoutSeconds()) + " s; refused"));
  }
  return G_SOURCE_REMOVE;
}

// Decision `id` ends unanswered after `seconds`.
void WebPage::startDecisionTimer(unsigned id, unsigned seconds) {
  pendingDecisions_[id].timer = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, seconds, guarded<&onDecisionTimeout>,
      new DecisionTimeout{this, id},
      [](void* data) { delete static_cast<DecisionTimeout*>(data); });
}

// Forgets decision `id`; a login or permission still waiting is cancelled
// (refused).
void WebPage::endDecision(unsigned id) {
  const auto found = pendingDecisions_.find(id);
  if (found == pendingDecisions_.end()) return;
  PendingDecision pending = std::move(found->second);
  pendingDecisions_.erase(found);
  if (pending.timer) g_source_remove(pending.timer);
  if (pending.certificate) g_object_unref(pending.certificate->certificate);
  if (pending.login) {
    webkit_authentication_request_cancel(pending.login);
    g_object_unref(pending.login);
  }
  if (pending.permission) {
    webkit_permission_request_deny(pending.permission);
    g_object_unref(pending.permission);
  }
  if (pending.notification) {
    g_signal_handlers_disconnect_by_data(pending.notification, this);
    g_object_unref(pending.notification);
  }
}

}  // namespace webhelper
