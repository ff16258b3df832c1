// Which navigations a page may make: the host's loads go through whatever
// they are; the page's own only to trusted addresses while navigation is
// allowed; a refused one is reported to the clients (page_navigation.cpp
// tells how WebKit's decisions are read).
//
// Threading: the helper's GTK main thread only. Ownership: the WebPage owns
// its PageNavigation, which reads the trusted entries the page's bridge
// keeps (the bridge outlives it). The view's decide-policy signal carries
// this object as its data; the page disconnects it before this object goes.
#pragma once

#include <webkit2/webkit2.h>

#include <map>
#include <set>
#include <string>

#include "page_reports.h"
#include "windowrules/page_origins.h"

namespace webhelper {

class PageNavigation {
 public:
  PageNavigation(const PageReports& reports,
                 const pageorigins::TrustedOrigins& trusted, bool allowed);
  PageNavigation(const PageNavigation&) = delete;
  PageNavigation& operator=(const PageNavigation&) = delete;

  // `view`'s navigation decisions are made here from now on.
  void connectTo(WebKitWebView* view);

  // setAllowNavigation: whether the page may navigate by itself.
  void allow(bool allowed) { allowed_ = allowed; }
  // The host asked for a load (setURL, reload, a step through the history,
  // a reload after a crash): its navigation goes through.
  void expectHostLoad() { hostLoadPending_ = true; }
  // A top-frame load event.
  void noteMainLoad(WebKitLoadEvent event);
  // Whether the top frame's last load was refused here (so its end is no
  // failure to report); asking clears it.
  bool takeRefusedMainLoad();

 private:
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*,
                                 WebKitPolicyDecisionType, void* self);
  bool noteNavigation(WebKitNavigationAction* action);
  bool refusesResponse(WebKitResponsePolicyDecision* decision);

  const PageReports& reports_;
  const pageorigins::TrustedOrigins& trusted_;
  bool allowed_ = true;
  // The host asked for a load whose navigation has not started yet; the
  // addresses of the host's loads (and their redirects) whose response is
  // still to come, which go through whatever they are; the top frame's last
  // load was refused here (so its end is no failure to report).
  bool hostLoadPending_ = false;
  std::set<std::string> hostAddresses_;
  bool lastNavigationByHost_ = false;  // the latest that was no redirect
  bool refusedMainLoad_ = false;
  // Whether a user's gesture caused the latest navigation to each address
  // (bounded; read when its response is decided).
  std::map<std::string, bool> navigationGestures_;
};

}  // namespace webhelper
