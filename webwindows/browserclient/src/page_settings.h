// How the windows' pages run, decided once at start-up from the switches,
// the environment and the sandbox decision the browser settings carry:
// the web sandbox, developer extras, the product's app folder and its
// content security policy, and whether an inspector port may be opened.
//
// Threading: the process's main thread. Lock order: none (no locks).
#pragma once

#include "cef/app.h"
#include "cef/command_line.h"

namespace browserclient_detail {

// Reads the page switches and variables (README, "TARVEXWindow in short")
// and hands the result to the native windows; writes a record for each
// value refused and for the sandbox decision.
void applyPageSettings(const CefCommandLine& commandLine,
                       const CefSettings& settings);

// Whether the second opt-in for the inspector port was given
// (--allow-unsafe-remote-debugging). False before applyPageSettings.
bool unsafeRemoteDebuggingAllowed();

}  // namespace browserclient_detail
