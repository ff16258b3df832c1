/*
 * Answers --help and --version. helpText is the fixed usage text, programVersion gives the
 * TARVEX_VERSION macro as text, and answerProgramQuestion scans the arguments and writes the first
 * answer it meets.
 */
#include "tarvexwindow/program_info.h"

#include <ostream>
#include <string_view>

namespace tarvexwindow {

std::string programVersion() { return TARVEX_VERSION; }

// The defaults and ranges in this text are kept by hand. The position default and bounds must
// match WindowLaunchOptions and the X11 limits in window_launch_options.cpp, and each switch and
// variable name must match what the host reads. A change on either side needs this text changed
// too.
std::string helpText() {
  return R"(Usage: TARVEXWindow [--switch[=value]...]

Hosts the product's web pages in native windows. Started by the product it
is the browser process; the browser framework starts it again with --type
for its child processes.

Switches:
  --url=<address>           first window's address
                            (default https://www.debian.org/)
  --position=x,y,w,h        first window's rectangle (default 0,0,800,600;
                            x, y in -32768..32767, w, h in 1..32767)
  --visible=1|0             first window shown or hidden (default shown)
  --title=<text>            first window's title (read, not applied)
  --from-webwindow          open no first window (another component does)
  --orvDiagnosticDest=<file>
                            diagnostic log file; wins over
                            ORV_DIAGNOSTIC_DEST
  --enable-sandbox          sandbox for ordinary users (never as root)
  --remote-debugging-port=<port>
                            web inspector on 127.0.0.1:<port>, only with
                            --allow-unsafe-remote-debugging
  --allow-unsafe-remote-debugging
                            opens that port: any local user can then drive
                            the pages; unsafe on a shared machine
  --enable-developer-extras "Inspect Element" and the web inspector
  --app-root=<folder>       the product's pages, served as tarvex://app/;
                            wins over TARVEX_APP_ROOT
  --app-content-security-policy=<policy>
                            the policy of every tarvex://app/ response;
                            wins over TARVEX_APP_CSP
  --help                    this text
  --version                 the version

Environment:
  ORV_DIAGNOSTIC_DEST       diagnostic log file, when no switch names one;
                            without either, errors go to standard error
  TARVEX_SESSION_ID         product session (8-4-4-4-12 hexadecimal) under
                            which the process group id is published
  TARVEX_ENDPOINT_DIR       folder of the publications (default
                            $XDG_RUNTIME_DIR/tarvex-endpoints, else
                            /tmp/tarvex-endpoints-<uid>)
  DISPLAY                   the X display the windows open on
  TARVEX_WEB_HELPER         web helper program to run instead of
                            <bindir>/../libexec/tarvex/tarvex-web-helper
  TARVEX_WEB_HELPER_PER_WINDOW=1
                            one web helper per window (for measuring)
  TARVEX_WEB_MEMORY_LIMIT_MB
                            the most a page's web process may use, in MiB
                            (default 2048; 0: no limit); past it the
                            process is ended and the page reloaded
  TARVEX_APP_ROOT           the product's pages, served as tarvex://app/
  TARVEX_APP_CSP            their content security policy (default: the
                            app's own files only)

It stops, in order and with exit code 0, on SIGTERM, SIGINT or SIGHUP to
its process group or when its last window closes; losing the X display
ends it in order with exit code 1.
)";
}

std::optional<int> answerProgramQuestion(int argc, char** argv,
                                         std::ostream& out) {
  // The loop also stops at a null argv entry, so a count larger than the array cannot read past
  // its end. Arguments are checked in order and the first question wins: "--version --help" prints
  // only the version.
  for (int i = 1; i < argc && argv[i]; ++i) {
    const std::string_view argument = argv[i];
    // Nothing after a lone "--" counts, so "-- --help" starts the window host as usual.
    if (argument == "--") break;
    // "-h" is accepted as well as "--help".
    if (argument == "--help" || argument == "-h") {
      out << helpText() << std::flush;
      return 0;
    }
    if (argument == "--version") {
      out << "TARVEXWindow " << programVersion() << '\n' << std::flush;
      return 0;
    }
  }
  // No question was asked, so main() goes on to runWindowHost.
  return std::nullopt;
}

}  // namespace tarvexwindow
