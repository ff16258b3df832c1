/*
 * Builds the web helper's environment and finds out whether WebKit's bubblewrap sandbox can start
 * here. isWithheldFromHelper filters the host's inherited entries by name. helperEnvironment adds
 * back only the entries the page options and inspector port call for. sandboxProblem checks both
 * programs once, runs a trial bubblewrap, and keeps the resulting text, which is empty on success,
 * for the rest of the process.
 */
#include "web_sandbox.h"

#include <glib.h>
#include <unistd.h>

#include <optional>

namespace nativewindow_detail {
namespace {

// Where WebKitGTK looks for them (fixed when it is built, as Debian's is).
constexpr char kBubblewrap[] = "/usr/bin/bwrap";
constexpr char kDbusProxy[] = "/usr/bin/xdg-dbus-proxy";

// Strips only trailing newlines and spaces, so the captured stderr ends cleanly once appended
// after ": "; for example "text \n\n" becomes "text".
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// Runs bubblewrap as WebKit would need it: new namespaces of every kind.
std::string tryBubblewrap() {
  // /bin/true does nothing itself, so a failure can only come from making the namespaces and
  // mounts.
  const char* argv[] = {kBubblewrap,
                        "--die-with-parent",
                        "--unshare-all",
                        "--ro-bind",
                        "/",
                        "/",
                        "--proc",
                        "/proc",
                        "--dev",
                        "/dev",
                        "/bin/true",
                        nullptr};
  char* errors = nullptr;
  int status = 0;
  GError* error = nullptr;
  // A false return means bubblewrap could not be started at all, and error is set; a start
  // followed by a failing exit shows up in status instead.
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                    G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                    &errors, &status, &error)) {
    std::string problem =
        std::string(kBubblewrap) + " cannot run: " + error->message;
    g_error_free(error);
    return problem;
  }
  // errors may be null, so a null is read as empty text.
  std::string said = trimmed(errors ? errors : "");
  g_free(errors);
  if (g_spawn_check_wait_status(status, nullptr)) return "";
  return std::string(kBubblewrap) + " cannot make the sandbox's namespaces" +
         (said.empty() ? "" : ": " + said);
}

}  // namespace

bool isWithheldFromHelper(std::string_view entry) {
  // The name is everything before the first '='; an entry without '=' is compared whole, since
  // substr up to npos takes the rest.
  const std::string_view name = entry.substr(0, entry.find('='));
  for (const std::string_view withheld :
       {"TARVEX_SESSION_ID", "TARVEX_ENDPOINT_DIR", "ORV_DIAGNOSTIC_DEST",
        "TARVEX_WEB_SANDBOX", "TARVEX_WEB_DEVELOPER_EXTRAS", "TARVEX_APP_ROOT",
        "TARVEX_APP_CSP", "WEBKIT_INSPECTOR_SERVER",
        "WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_FORCE_SANDBOX",
        "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"}) {
    if (name == withheld) return true;
  }
  return false;
}

std::vector<std::string> helperEnvironment(const WebPageOptions& options,
                                           int inspectorPort) {
  std::vector<std::string> entries;
  // Empty folder or policy and a port of 0 or below add nothing; each name here is also withheld,
  // so the host's own value never appears twice.
  if (options.sandbox) entries.emplace_back("TARVEX_WEB_SANDBOX=1");
  if (options.developerExtras) {
    entries.emplace_back("TARVEX_WEB_DEVELOPER_EXTRAS=1");
  }
  if (!options.appFolder.empty()) {
    entries.push_back("TARVEX_APP_ROOT=" + options.appFolder);
  }
  if (!options.appPolicy.empty()) {
    entries.push_back("TARVEX_APP_CSP=" + options.appPolicy);
  }
  if (inspectorPort > 0) {
    entries.push_back("WEBKIT_INSPECTOR_SERVER=127.0.0.1:" +
                      std::to_string(inspectorPort));
  }
  return entries;
}

std::string sandboxProblem() {
  // The static local runs the lambda only once per process, so a program installed later is not
  // noticed until restart.
  static const std::string problem = [] {
    for (const char* program : {kBubblewrap, kDbusProxy}) {
      // Checked in order, so when both are missing only bubblewrap is named.
      if (::access(program, X_OK) != 0) {
        return std::string(program) +
               " is missing (install bubblewrap and xdg-dbus-proxy)";
      }
    }
    return tryBubblewrap();
  }();
  return problem;
}

}  // namespace nativewindow_detail
