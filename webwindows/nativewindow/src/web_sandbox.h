// What the host tells a web helper about running its pages, and what it
// keeps from it: the helper's environment, and whether WebKit's bubblewrap
// sandbox can start on this machine.
//
// A helper's environment is the host's without the variables that name the
// host's session, endpoint folder (where the command socket lives) or log,
// nor WebKit's own switches for the inspector server and round the sandbox:
// WebKit's processes inherit the helper's environment, and a page's process
// must learn nothing that leads it to the product's command socket; the
// inspector, the sandbox and the app folder are the host's decisions alone
// (it has read the app's variables itself). To that come
// the page options (docs/window-protocol.md, "How the host starts the
// helper").
//
// Threading: the GTK main thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nativewindow/native_window.h"

namespace nativewindow_detail {

// The text a window shows when its page cannot run sandboxed.
inline constexpr char kNoSandboxText[] =
    "This page cannot be shown: the web sandbox cannot start on this "
    "machine.";

// Whether `entry` ("NAME=value") is one the helper never inherits.
bool isWithheldFromHelper(std::string_view entry);

// The "NAME=value" entries added to a helper's environment for `options`
// and the inspector port (0: none).
std::vector<std::string> helperEnvironment(const WebPageOptions& options,
                                           int inspectorPort);

// Why WebKit's sandbox cannot start here (bubblewrap or xdg-dbus-proxy
// missing, or unable to make its namespaces), or empty when it can. Tried
// once per process.
std::string sandboxProblem();

}  // namespace nativewindow_detail
