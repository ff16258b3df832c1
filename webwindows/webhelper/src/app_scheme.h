// Serves the product's own pages under tarvex://app/ from the app folder
// (rules in app_files.h), registered as a secure, CORS-enabled scheme so
// that ES modules, fetch and workers behave as on https.
//
// Every response carries a Content-Security-Policy header (the product's,
// or kDefaultContentSecurityPolicy), X-Content-Type-Options: nosniff and
// Cache-Control: no-cache. A missing file, or an address the rules refuse,
// gets a 404 page; a method other than GET or HEAD gets 405.
//
// Threading: the GTK main thread. Call before the first web view exists.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace webhelper {

// Registers the scheme on `context`. `folder` empty: no app folder was
// named, and every address under the scheme gets the 404 page. `policy`
// empty: the default policy.
void registerAppScheme(WebKitWebContext* context, const std::string& folder,
                       const std::string& policy);

}  // namespace webhelper
