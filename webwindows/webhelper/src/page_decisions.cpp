// Decisions the page cannot make alone are asked of the product's clients:
// whether to trust a certificate the engine refused, and which login to give
// a proxy that asks for one. Each request carries a number; the first answer
// naming it decides; with no answer within kDecisionTimeoutSeconds the page
// refuses (the engine's error page stays, the proxy login is cancelled).
// docs/window-protocol.md gives the texts.
#include "page_decisions.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "callback_guard.h"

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

// "<word> <number>" split; number 0 when there is none.
std::pair<std::string, unsigned> wordAndNumber(const std::string& text) {
  std::istringstream in(text);
  std::string word;
  unsigned long number = 0;
  in >> word >> number;
  return {word, in ? static_cast<unsigned>(number) : 0u};
}

struct DecisionTimeout {
  PageDecisions* decisions;
  unsigned id;
};

}  // namespace

PageDecisions::PageDecisions(const PageReports& reports, Navigate navigate)
    : reports_(reports), navigate_(std::move(navigate)) {}

PageDecisions::~PageDecisions() { endAll(); }

void PageDecisions::connectTo(WebKitWebView* view) {
  view_ = view;
  g_signal_connect(view, "load-failed-with-tls-errors",
                   G_CALLBACK(guarded<&onTlsErrors>), this);
  g_signal_connect(view, "authenticate", G_CALLBACK(guarded<&onAuthenticate>),
                   this);
}

// The time-out of request `id`, after `seconds`.
unsigned PageDecisions::startTimeout(unsigned id, unsigned seconds) {
  return g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, seconds, guarded<&onDecisionTimeout>,
      new DecisionTimeout{this, id},
      [](void* data) { delete static_cast<DecisionTimeout*>(data); });
}

gboolean PageDecisions::onTlsErrors(WebKitWebView*, const char* uri,
                                    GTlsCertificate* certificate,
                                    GTlsCertificateFlags errors, void* self) {
  auto* decisions = static_cast<PageDecisions*>(self);
  const unsigned id = decisions->nextDecisionId_++;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  const std::string host =
      parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  if (parsed) g_uri_unref(parsed);

  PendingDecision& pending = decisions->pendingDecisions_[id];
  pending.certificate = PendingCertificate{
      uri, host, G_TLS_CERTIFICATE(g_object_ref(certificate))};
  pending.timer = decisions->startTimeout(id, decisionTimeoutSeconds());

  Envelope request = decisions->reports_.event();
  request.mutable_allowcertificateinfo()->set_text(
      "request " + std::to_string(id) + " " + std::to_string(errors) + " " +
      uri);
  decisions->reports_.send(request);
  return FALSE;  // the engine's error page shows until a client allows it
}

void PageDecisions::decideCertificate(const std::string& answer) {
  const auto [word, id] = wordAndNumber(answer);
  const auto found = pendingDecisions_.find(id);
  if ((word != "allow" && word != "refuse") ||
      found == pendingDecisions_.end() || !found->second.certificate) {
    reports_.error("no certificate decision waits for: " + answer);
    return;
  }
  if (word == "allow") {
    const PendingCertificate& certificate = *found->second.certificate;
    webkit_web_context_allow_tls_certificate_for_host(
        webkit_web_view_get_context(view_), certificate.certificate,
        certificate.host.c_str());
    navigate_(certificate.uri);
  }
  endDecision(id);
}

gboolean PageDecisions::onAuthenticate(WebKitWebView*,
                                       WebKitAuthenticationRequest* request,
                                       void* self) {
  if (!webkit_authentication_request_is_for_proxy(request)) return FALSE;
  auto* decisions = static_cast<PageDecisions*>(self);
  const unsigned id = decisions->nextDecisionId_++;
  PendingDecision& pending = decisions->pendingDecisions_[id];
  pending.login = WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(request));
  pending.timer = decisions->startTimeout(id, decisionTimeoutSeconds());

  Envelope ask = decisions->reports_.event();
  auto* proxy = ask.mutable_proxyauthinfo();
  proxy->set_text1(
      "request " + std::to_string(id) + " " +
      webkit_authentication_request_get_host(request) + ":" +
      std::to_string(webkit_authentication_request_get_port(request)));
  proxy->set_text2("");
  decisions->reports_.send(ask);
  return TRUE;  // answered by a client, or cancelled at the time-out
}

void PageDecisions::decideProxyLogin(const std::string& first,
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
    reports_.error("no proxy login waits for: " + first);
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

gboolean PageDecisions::onDecisionTimeout(void* data) {
  auto* timeout = static_cast<DecisionTimeout*>(data);
  PageDecisions* decisions = timeout->decisions;
  const auto found = decisions->pendingDecisions_.find(timeout->id);
  if (found != decisions->pendingDecisions_.end()) {
    found->second.timer = 0;  // this source ends by returning
    if (found->second.expired) {
      // Another part's request: that part ends it and says what it must.
      const Expired expired = std::move(found->second.expired);
      decisions->pendingDecisions_.erase(found);
      expired(timeout->id);
      return G_SOURCE_REMOVE;
    }
    decisions->endDecision(timeout->id);
    // The clients learn that the request is over, and why.
    decisions->reportUnanswered(timeout->id);
  }
  return G_SOURCE_REMOVE;
}

void PageDecisions::endAll() {
  while (!pendingDecisions_.empty()) {
    endDecision(pendingDecisions_.begin()->first);
  }
}

unsigned PageDecisions::open(unsigned seconds, Expired expired) {
  const unsigned id = nextDecisionId_++;
  PendingDecision& pending = pendingDecisions_[id];
  pending.expired = std::move(expired);
  pending.timer = startTimeout(id, seconds);
  return id;
}

void PageDecisions::close(unsigned id) {
  const auto found = pendingDecisions_.find(id);
  if (found != pendingDecisions_.end() && found->second.expired) {
    endDecision(id);
  }
}

void PageDecisions::reportUnanswered(unsigned id) const {
  reports_.error("no answer to request " + std::to_string(id) + " within " +
                 std::to_string(decisionTimeoutSeconds()) + " s; refused");
}

// Forgets decision `id`; a login still waiting is cancelled (refused).
void PageDecisions::endDecision(unsigned id) {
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
}

}  // namespace webhelper
