/*
 * Decides, once at start-up, how the windows' pages run. applyPageSettings combines the sandbox
 * flag from the browser settings, the switches and the environment variables into WebPageOptions
 * and hands them to NativeWindow::setPageOptions. It also stores whether the unsafe
 * remote-debugging switch was given; unsafeRemoteDebuggingAllowed returns that flag. Refused
 * values fall back to empty and are logged on the settings channel.
 */
#include "page_settings.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "diaglog/diaglog.h"
#include "journal/journal.h"
#include "nativewindow/native_window.h"

namespace browserclient_detail {
namespace {

ostra::log::diagnostic_logger settingsChannel("browserclient::settings");

constexpr ostra::log::Severity kInformation = 8;
constexpr ostra::log::Severity kError = 512;

constexpr char kDeveloperExtrasSwitch[] = "enable-developer-extras";
constexpr char kUnsafeRemoteDebuggingSwitch[] = "allow-unsafe-remote-debugging";
constexpr char kAppRootSwitch[] = "app-root";
constexpr char kAppRootVariable[] = "TARVEX_APP_ROOT";
constexpr char kAppPolicySwitch[] = "app-content-security-policy";
constexpr char kAppPolicyVariable[] = "TARVEX_APP_CSP";

// Written only by applyPageSettings, and each call overwrites it.
bool remoteDebuggingAllowed = false;

// The switch's value when it is given, else the variable's (empty when
// neither is).
std::string switchOrVariable(const CefCommandLine& commandLine,
                             const char* switchName, const char* variable) {
  // The switch takes priority even when its value is empty, so "--app-root=" gives no folder even
  // if the variable is set.
  if (commandLine.hasSwitch(switchName)) {
    return commandLine.getSwitchValue(switchName).toString();
  }
  const char* value = std::getenv(variable);
  return value ? value : "";
}

// The app folder as an absolute path without links, or empty (with a
// record) when it cannot serve.
std::string appFolder(const std::string& named) {
  if (named.empty()) return "";
  std::error_code error;
  // The error_code overloads report failures instead of throwing; canonical fails for a path that
  // does not exist and resolves a relative one against the current folder.
  const auto folder = std::filesystem::canonical(named, error);
  // For an existing file, canonical succeeds and is_directory is false without an error, so the
  // log says "not a directory".
  if (!error && std::filesystem::is_directory(folder, error)) {
    return folder.string();
  }
  settingsChannel.write(
      kError, "the app folder \"", standin::journal::escapeForLog(named),
      "\" is not a folder (",
      error ? error.message() : std::string("not a directory"),
      "); tarvex://app/ serves nothing");
  return "";
}

// The policy, or empty (the default) with a record when it could not
// travel as a header.
std::string appPolicy(const std::string& policy) {
  const bool usable = std::ranges::none_of(policy, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Refuses every byte below 0x20, tab included, and DEL; bytes from 0x80 up pass, so UTF-8 text
    // is kept.
    return byte < 0x20 || byte == 0x7f;
  });
  if (usable) return policy;
  settingsChannel.write(kError,
                        "the app's content security policy holds control "
                        "characters; the default policy is used instead");
  return "";
}

}  // namespace

void applyPageSettings(const CefCommandLine& commandLine,
                       const CefSettings& settings) {
  WebPageOptions options;
  // A no_sandbox of zero means the pages run in the sandbox.
  options.sandbox = settings.no_sandbox == 0;
  options.developerExtras = commandLine.hasSwitch(kDeveloperExtrasSwitch);
  options.appFolder = appFolder(
      switchOrVariable(commandLine, kAppRootSwitch, kAppRootVariable));
  options.appPolicy = appPolicy(
      switchOrVariable(commandLine, kAppPolicySwitch, kAppPolicyVariable));
  remoteDebuggingAllowed = commandLine.hasSwitch(kUnsafeRemoteDebuggingSwitch);
  settingsChannel.write(
      kInformation,
      options.sandbox
          ? "web pages run in the sandbox"
          : "web pages run without the sandbox (no --enable-sandbox, or run "
            "as root)");
  if (options.developerExtras) {
    settingsChannel.write(kInformation, "developer extras on");
  }
  NativeWindow::setPageOptions(std::move(options));
}

bool unsafeRemoteDebuggingAllowed() { return remoteDebuggingAllowed; }

}  // namespace browserclient_detail
