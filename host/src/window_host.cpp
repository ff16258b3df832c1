/*
 * Runs the window host's life. The constructor does the start-up both roles share, dispatchProcess
 * lets the framework pick the role, and runWindowHost either finishes a child at once or takes the
 * browser process through start, message loop and shutdown. Members carry state between phases:
 * the destination taken in the constructor is applied in startBrowserProcess, and the loop and
 * endpoint made there are released in shutDownBrowserProcess.
 */
#include "tarvexwindow/window_host.h"

#include <cstdlib>
#include <iostream>

#include "browserclient/tarvex_handler.h"
#include "tarvexwindow/diagnostics.h"
#include "tarvexwindow/window_host_helper_functions.h"
#include "tarvexwindow/window_launch_options.h"
#include "textenv/i18n.h"

namespace tarvexwindow {
namespace {

constexpr char kTypeSwitch[] = "type";
constexpr char16_t kRendererType[] = u"renderer";
constexpr char kEnableSandboxSwitch[] = "enable-sandbox";
constexpr char kFromWebWindowSwitch[] = "from-webwindow";
constexpr char kServiceFrameworkName[] = "CEFWindowManager";

}  // namespace

// Each string owns a copy of one argument, and pointers_ points into those strings. Neither vector
// changes after construction, so the pointers and array_ stay valid for the object's life. With
// argc 0 the array is only the closing null.
ArgumentCopy::ArgumentCopy(int argc, char** argv)
    : strings_(argv, argv + argc), count_(argc) {
  pointers_.reserve(strings_.size() + 1);
  for (std::string& argument : strings_) pointers_.push_back(argument.data());
  pointers_.push_back(nullptr);
  array_ = pointers_.data();
}

// errorEcho_ is declared first, so it is built first and observes records from all later start-up.
// mainArgs_ keeps the real argv for the framework, while GTK gets the copy.
WindowHost::WindowHost(int argc, char** argv, SystemCalls system)
    : errorEcho_(std::cerr), system_(std::move(system)), mainArgs_(argc, argv) {
  lingo::i18n::initialize();
  diagnosticDest_ = takeDiagnosticDestination();
  argumentCopy_.emplace(argc, argv);
  AppInitCommandLine(argc, argv);
  AppInitResources();
  application_ = new ClientApp;
  commandLine_ = AppGetCommandLine();
}

WindowHost::~WindowHost() = default;

int WindowHost::dispatchProcess() {
  return CefExecuteProcess(mainArgs_, application_, nullptr);
}

// No destination will be applied in a child, so errors go to standard error from here on.
int WindowHost::finishChildProcess(int exitCode) {
  // A child process never applies a destination.
  errorEcho_.destinationDecided(false);
  cefclientGtkChannel.write(severity::kInformation,
                            "Done running the child process");
  if (commandLine_->hasSwitch(kTypeSwitch) &&
      commandLine_->getSwitchValue(kTypeSwitch).toString16() == kRendererType) {
    ShutdownCppmsFramework();
  }
  return exitCode;
}

void WindowHost::startBrowserProcess() {
  settings_ = CefSettings{};
  settings_.size = sizeof(CefSettings);

  if (!commandLine_->hasSwitch(kTypeSwitch)) detail::setPosixGroupId(system_);

  // The sandbox cannot run as the super-user; otherwise it is opt-in.
  const uid_t effectiveUser = system_.effectiveUserId();
  // For example, user 1000 with --enable-sandbox gives no_sandbox 0; user 0 always gives 1, switch
  // or not.
  settings_.no_sandbox =
      effectiveUser != 0 && commandLine_->hasSwitch(kEnableSandboxSwitch) ? 0
                                                                          : 1;

  GetResourceDir(resourceDir_);
  // AppGetSettings runs before the two folder paths are set, so these paths replace any it chose.
  AppGetSettings(settings_);
  settings_.resources_dir_path = CefString(resourceDir_);
  GetLocaleDir(localeDir_);
  settings_.locales_dir_path = CefString(localeDir_);

  messageLoop_ = std::make_unique<client::MainMessageLoopStd>();
  AppInitialize(mainArgs_, settings_, application_, nullptr);

  // This comes after AppInitialize, so only here does errorEcho_ learn whether error records go to
  // the log or to standard error.
  applyDiagnosticDestination(*commandLine_, diagnosticDest_);
  errorEcho_.destinationDecided(diagnosticDestinationInUse());
  testChannel.write(severity::kInformation,
                    "TARVEXWindow browser process logging enabled");
  testChannel.write(severity::kProgress, "AppInitialize done");

  // The service framework must be running before publishEndpoint, which looks up the session
  // registrar in it.
  InitCppmsFramework(commandLine_, kServiceFrameworkName);
  // GTK must start before the first window, which is a GTK window.
  startToolkit();
  AppPostInitialize();

  if (!commandLine_->hasSwitch(kTypeSwitch))
    endpoint_ = publishEndpoint(system_);
  if (!commandLine_->hasSwitch(kFromWebWindowSwitch)) {
    openFirstWindow(readWindowLaunchOptions(*commandLine_));
  }

  client::tarvex_interface::getTarvexHandler()->setRemoteDebuggingPort(
      settings_.remote_debugging_port);
  client::tarvex_interface::getTarvexHandler()->beforeMessageLoop();
}

void WindowHost::startToolkit() {
  if (system_.initToolkit(argumentCopy_->count(), argumentCopy_->pointers())) {
    return;
  }
  // GTK is about to end the process with its own message on standard
  // error; the log says why too, while it still can.
  const char* display = std::getenv("DISPLAY");
  testChannel.write(severity::kError, "cannot open the X display \"",
                    printable(display ? display : ""),
                    "\"; GTK ends the process");
  // If endForToolkit returns, start-up carries on from here.
  system_.endForToolkit(argumentCopy_->count(), argumentCopy_->pointers());
}

int WindowHost::runMessageLoop() { return messageLoop_->run(); }

void WindowHost::shutDownBrowserProcess() {
  CefShutdown();  // the last call into the browser framework
  messageLoop_.reset();
  // The product handler is told only once the framework is shut down and the loop is gone.
  client::tarvex_interface::getTarvexHandler()->afterBrowserShutdown();
  ShutdownCppmsFramework();
  // The publication outlives the service framework.
  endpoint_.reset();
}

int runWindowHost(int argc, char** argv, SystemCalls system) {
  WindowHost host(argc, argv, std::move(system));
  const int dispatchResult = host.dispatchProcess();
  if (dispatchResult >= 0) return host.finishChildProcess(dispatchResult);
  host.startBrowserProcess();
  const int exitCode = host.runMessageLoop();
  host.shutDownBrowserProcess();
  return exitCode;
}

}  // namespace tarvexwindow
