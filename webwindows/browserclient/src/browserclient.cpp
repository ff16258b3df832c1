/*
 * Implements the browser-client entry points and records each call in the journal.
 * AppInitCommandLine builds the process command line and keeps it in a function-local static.
 * AppGetCommandLine, AppGetSettings and AppInitialize read it afterwards, so they depend on that
 * call coming first. AppGetSettings gives the settings to a test filler when one is installed;
 * otherwise it takes remote_debugging_port from the switch. AppInitialize initialises CEF and then
 * applies the page settings from the same command line. The framework calls forward to the service
 * host's start and stop.
 */
#include "browserclient/browserclient.h"

#include <unistd.h>

#include <charconv>
#include <climits>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "diaglog/diaglog.h"
#include "journal/journal.h"
#include "page_settings.h"
#include "servicehost/servicehost.h"

namespace cefclient {
const char kUrl[] = "url";
const char kTitle[] = "title";
const char kPosition[] = "position";
const char kVisible[] = "visible";
}  // namespace cefclient

namespace {

// Built on first use, whatever the static initialisation order across files; it stays empty until
// AppInitCommandLine runs.
scoped_refptr<CefCommandLine>& processCommandLine() {
  static scoped_refptr<CefCommandLine> commandLine;
  return commandLine;
}

// Empty until setSettingsFillerForTesting installs a function; while it is empty, AppGetSettings
// reads the switch.
std::function<void(CefSettings&)>& settingsFiller() {
  static std::function<void(CefSettings&)> filler;
  return filler;
}

ostra::log::diagnostic_logger settingsChannel("browserclient::settings");

constexpr ostra::log::Severity kInvalidSwitchSeverity = 512;
constexpr char kRemoteDebuggingPortSwitch[] = "remote-debugging-port";

// A whole number: one optional sign and decimal digits, nothing else, in
// the 32-bit range (as the window switches are read). Nothing otherwise.
std::optional<int> parseWholeNumber(const std::string& text) {
  std::string_view digits(text);
  // from_chars accepts '-' but not '+', so one '+' is stripped by hand; a bare "+" or "+-5" would
  // otherwise slip through, and both are refused.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '-') return std::nullopt;
  }
  int value = 0;
  // Values beyond int fail with result_out_of_range (for example "3000000000"), and leading spaces
  // are refused too.
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Trailing text is refused: for "80x", from_chars reads 80 but stops before the end.
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

// The port from the switch: 0 when absent; a value that is not a whole
// number from 0 to 65535 is refused with a record and gives 0 too.
int remoteDebuggingPortSwitch() {
  const auto& commandLine = processCommandLine();
  // Before AppInitCommandLine there is no command line, which counts the same as an absent switch.
  if (!commandLine || !commandLine->hasSwitch(kRemoteDebuggingPortSwitch)) {
    return 0;
  }
  const std::string value =
      commandLine->getSwitchValue(kRemoteDebuggingPortSwitch).toString();
  const std::optional<int> port = parseWholeNumber(value);
  // "70000" parses but is out of range and is logged as "not a port from 0 to 65535"; "abc" is
  // logged as "not a whole number".
  if (port && *port >= 0 && *port <= 65535) return *port;
  settingsChannel.write(
      kInvalidSwitchSeverity, "invalid value \"",
      standin::journal::escapeForLog(value), "\" of switch \"",
      kRemoteDebuggingPortSwitch, "\" (",
      port ? "not a port from 0 to 65535" : "not a whole number", "); using 0");
  return 0;
}

std::string executableFolder() {
  std::string path(PATH_MAX, '\0');
  // readlink does not add a terminating null, so the string is cut to the returned length; on
  // failure the current folder "." is used.
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0) return ".";
  path.resize(static_cast<std::size_t>(length));
  // For "/opt/app/bin/host" this gives "/opt/app/bin".
  return path.substr(0, path.rfind('/'));
}

}  // namespace

ClientApp::ClientApp() { standin::journal::record("ClientApp"); }

ClientApp::~ClientApp() { standin::journal::record("ClientApp released"); }

void AppInitCommandLine(int argc, const char* const* argv) {
  standin::journal::record("AppInitCommandLine " + std::to_string(argc));
  // Each call builds a new command line and replaces the held one; references handed out earlier
  // keep the old object.
  auto commandLine = CefCommandLine::createCommandLine();
  commandLine->initFromArgv(argc, argv);
  processCommandLine() = commandLine;
}

void AppInitResources() { standin::journal::record("AppInitResources"); }

scoped_refptr<CefCommandLine> AppGetCommandLine() {
  standin::journal::record("AppGetCommandLine");
  if (!processCommandLine()) {
    throw std::logic_error("AppInitCommandLine has not been called");
  }
  return processCommandLine();
}

void AppGetSettings(CefSettings& settings) {
  // Logs no_sandbox as the caller passed it, before any filler can change it.
  standin::journal::record("AppGetSettings no_sandbox=" +
                           std::to_string(settings.no_sandbox));
  // With a filler installed, the switch is never read, and remote_debugging_port keeps whatever
  // the filler leaves.
  if (settingsFiller()) {
    settingsFiller()(settings);
    return;
  }
  settings.remote_debugging_port = remoteDebuggingPortSwitch();
}

void GetResourceDir(std::string& dir) {
  dir = executableFolder() + "/resources";
  standin::journal::record("GetResourceDir " + dir);
}

void GetLocaleDir(std::string& dir) {
  dir = executableFolder() + "/locales";
  standin::journal::record("GetLocaleDir " + dir);
}

void AppInitialize(const CefMainArgs& args, const CefSettings& settings,
                   scoped_refptr<ClientApp> application,
                   void* windowsSandboxInfo) {
  standin::journal::record("AppInitialize");
  CefInitialize(args, settings, application, windowsSandboxInfo);
  // Without a command line no page settings are applied, so unsafeRemoteDebuggingAllowed stays
  // false.
  if (processCommandLine()) {
    browserclient_detail::applyPageSettings(*processCommandLine(), settings);
  }
}

// Only the name reaches the service framework; the command line is ignored.
void InitCppmsFramework(const scoped_refptr<CefCommandLine>&,
                        std::string name) {
  standin::journal::record("InitCppmsFramework " + name);
  ostra::cppmicroservices::startFramework(name);
}

void AppPostInitialize() { standin::journal::record("AppPostInitialize"); }

void ShutdownCppmsFramework() {
  standin::journal::record("ShutdownCppmsFramework");
  ostra::cppmicroservices::stopFramework();
}

namespace browserclient_standin {

// Installing an empty function brings back the switch-based default.
void setSettingsFillerForTesting(std::function<void(CefSettings&)> filler) {
  settingsFiller() = std::move(filler);
}

}  // namespace browserclient_standin
