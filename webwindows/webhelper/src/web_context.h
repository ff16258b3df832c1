// How the helper sets up WebKit before any page exists: what the host asks
// for (through the helper's environment, see docs/window-protocol.md), the
// sandbox of the web processes, the product's own scheme, and what web
// processes must never see of the host.
//
// Threading: the GTK main thread, once, before the first web view.
#pragma once

#include <string>

namespace webhelper {

struct HelperOptions {
  bool sandbox = false;          // web processes run in WebKit's sandbox
  bool developerExtras = false;  // "Inspect Element" and the inspector
  std::string appFolder;         // served under tarvex://app/; empty: none
  std::string appPolicy;         // Content-Security-Policy; empty: default
};

// Reads the options from the environment, then removes them, and every
// variable naming the host's session, endpoint folder or log, from it, so
// that WebKit's processes, which inherit it, never see them.
HelperOptions takeOptionsFromEnvironment();

// Applies `options` to the pages' web context (pageContext()). Must run before
// any web process starts.
void setUpWebContext(const HelperOptions& options);

// Whether pages get developer extras (as setUpWebContext was told).
bool developerExtrasEnabled();

}  // namespace webhelper
