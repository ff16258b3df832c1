// Decisions a page cannot make alone, asked of the product's clients: a
// certificate the engine does not trust, and a proxy's login
// (page_decisions.cpp has the texts and the time-out).
//
// Threading: the helper's GTK main thread only. Ownership: the WebPage owns
// its PageDecisions. Each request waiting holds a reference to its
// certificate or login until it is decided, times out, or the page goes
// (endAll, which the page calls before it destroys its view). The view's
// signals and the time-outs carry this object as their data; the page
// disconnects the signals before this object goes, and endAll removes the
// time-outs, so no callback reaches it once it is gone.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "page_reports.h"

namespace webhelper {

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

 private:
  static gboolean onTlsErrors(WebKitWebView*, const char* uri,
                              GTlsCertificate* certificate,
                              GTlsCertificateFlags errors, void* self);
  static gboolean onAuthenticate(WebKitWebView*,
                                 WebKitAuthenticationRequest* request,
                                 void* self);
  static gboolean onDecisionTimeout(void* request);
  unsigned startTimeout(unsigned id);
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
  };

  const PageReports& reports_;
  Navigate navigate_;
  WebKitWebView* view_ = nullptr;  // the page's, while it has one
  unsigned nextDecisionId_ = 1;
  std::map<unsigned, PendingDecision> pendingDecisions_;  // by request id
};

}  // namespace webhelper
