/*
 * Reads the host's options from the environment, strips them from it, and applies them to the
 * pages' web context. takeOptionsFromEnvironment must run before setUpWebContext, which stores the
 * developer-extras flag that developerExtrasEnabled later returns.
 */
#include "web_context.h"

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string_view>

#include "app_scheme.h"
#include "web_page.h"

namespace webhelper {
namespace {

bool developerExtras = false;

// An unset variable reads as empty, so its flag compares false and its folder or policy stays
// empty.
std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

HelperOptions takeOptionsFromEnvironment() {
  HelperOptions options;
  options.sandbox = variable("TARVEX_WEB_SANDBOX") == "1";
  options.developerExtras = variable("TARVEX_WEB_DEVELOPER_EXTRAS") == "1";
  options.appFolder = variable("TARVEX_APP_ROOT");
  options.appPolicy = variable("TARVEX_APP_CSP");
  // Removal comes after every read above, so values already copied survive.
  for (const char* name :
       {"TARVEX_WEB_SANDBOX", "TARVEX_WEB_DEVELOPER_EXTRAS", "TARVEX_APP_ROOT",
        "TARVEX_APP_CSP", "TARVEX_SESSION_ID", "TARVEX_ENDPOINT_DIR",
        "ORV_DIAGNOSTIC_DEST"}) {
    ::unsetenv(name);
  }
  if (options.sandbox) {
    // WebKit's own ways round its sandbox: a sandboxed helper has none.
    ::unsetenv("WEBKIT_FORCE_SANDBOX");
    ::unsetenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
  }
  return options;
}

void setUpWebContext(const HelperOptions& options) {
  WebKitWebContext* context = pageContext();
  if (options.sandbox) webkit_web_context_set_sandbox_enabled(context, TRUE);
  // Until this runs, developerExtrasEnabled returns false.
  developerExtras = options.developerExtras;
  registerAppScheme(context, options.appFolder, options.appPolicy);
}

bool developerExtrasEnabled() { return developerExtras; }

}  // namespace webhelper
