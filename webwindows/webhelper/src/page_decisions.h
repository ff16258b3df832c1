// Decisions a page cannot make alone, asked of the product's clients: a
// certificate the engine does not trust, and a proxy's login
// (page_decisions.cpp has the texts and the time-out). The page's other
// parts that ask the clients (its permissions, page_permissions.h) number
// and time their requests here too, so one number never names two
// requests of a page.
//
// Threading: the helper's GTK main thread only. Ownership: the WebPage owns
// its PageDecisions. Each request waiting holds a reference to its
// certificate or login until it is decided, times out, or the page goes
// (endAll, which the page calls before it destroys its view). The view's
// signals and the time-outs carry this object as their data; the page
// disconnects the signals before this object goes, and endAll removes the
// time-outs, so no callback reaches it once it is gone. A part that opens
// requests here ends them (close) before it goes, and is called back
// (its Expired) only for a request still open.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "page_reports.h"

namespace webhelper {

// How long the clients have to decide for a page: 30 s, shortened for
// tests through TARVEX_WEB_DECISION_TIMEOUT_SECONDS (1..30) in the
// helper's environment.
unsigned decisionTimeoutSeconds();

class PageDecisions {
 public:
  // Loads `address` in the page (a certificate allowed loads it again).
  using Navigate = std::function<void(const std::string& address)>;

  PageDecisions(const PageReports& reports, Navigate navigate);
  ~PageDecisions();
  PageDecisions(const PageDecisions&) = delete;
  PageDecisions& operator=(const PageDecisions&) = delete;

  // `view`'s certificate errors and proxy logins come here from now on;
  // the view is used while the page has it.
  void connectTo(WebKitWebView* view);

  // A client's answers: "allow <id>" / "refuse <id>" for a certificate;
  // "<id> <user name>" with the password, or "refuse <id>", for a login.
  void decideCertificate(const std::string& answer);
  void decideProxyLogin(const std::string& first, const std::string& password);

  // Ends every request waiting; a login still waiting is cancelled.
  void endAll();

  // Another part's request, called with its number if still open after
  // `seconds` (it is over then, and the part ends it as it must).
  using Expired = std::function<void(unsigned id)>;
  // Opens such a request: its number, from the series shared with the
  // certificates and logins.
  unsigned open(unsigned seconds, Expired expired);
  // Request `id` opened above is over: its time-out stops. Nothing happens
  // when it is over already.
  void close(unsigned id);
  // Tells the clients that request `id` had no answer in time and was
  // refused.
  void reportUnanswered(unsigned id) const;

 private:
  static gboolean onTlsErrors(WebKitWebView*, const char* uri,
                              GTlsCertificate* certificate,
                              GTlsCertificateFlags errors, void* self);
  static gboolean onAuthenticate(WebKitWebView*,
                                 WebKitAuthenticationRequest* request,
                                 void* self);
  static gboolean onDecisionTimeout(void* request);
  unsigned startTimeout(unsigned id, unsigned seconds);
  void endDecision(unsigned id);

  struct PendingCertificate {
    std::string uri;
    std::string host;
    GTlsCertificate* certificate;  // referenced until decided
  };
  struct PendingDecision {
    unsigned timer = 0;
    std::optional<PendingCertificate> certificate;
    WebKitAuthenticationRequest* login = nullptr;  // referenced until decided
    Expired expired;  // another part's request (open)
  };

  const PageReports& reports_;
  Navigate navigate_;
  WebKitWebView* view_ = nullptr;  // the page's, while it has one
  unsigned nextDecisionId_ = 1;
  std::map<unsigned, PendingDecision> pendingDecisions_;  // by request id
};

}  // namespace webhelper
