#include "browserclient/main_message_loop.h"

// Before Xlib, whose macros (Status, ...) break the message classes.
#include "command_endpoint.h"
#include "product_windows.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <stdexcept>
#include <utility>

#include "diaglog/diaglog.h"
#include "journal/journal.h"

namespace client {
namespace {

ostra::log::diagnostic_logger loopChannel("browserclient::mainloop");

constexpr ostra::log::Severity kDisplayLostSeverity = 512;

std::function<int()>& runOverride() {
  static std::function<int()> run;
  return run;
}

// Set once the X connection is gone; never cleared (a display does not come
// back). Main thread only: GTK, Xlib and its handlers all run there.
bool displayLost = false;

// Xlib calls this when the connection to the X server breaks. GTK's own
// handler ends the process at once (exit 1): no record, no shutdown, the
// endpoint left behind. Ours records why and returns; Xlib then calls the
// exit handler below.
int onDisplayIoError(Display*) {
  if (!std::exchange(displayLost, true)) {
    loopChannel.write(kDisplayLostSeverity,
                      "lost the connection to the X display; ending the "
                      "message loop");
    standin::journal::recordQuietly("MainMessageLoopStd display lost");
  }
  return 0;
}

// Called after the handler above instead of exit(). Returning marks the
// connection dead: every later Xlib call on it does nothing, so shutdown
// can close windows without reaching the server again.
void onDisplayIoErrorExit(Display*, void*) {
  if (gtk_main_level() > 0) gtk_main_quit();
}

// Once per display, right before the loop first runs (GTK installs its own
// handler when it opens the display).
void watchForDisplayLoss(GdkDisplay* display) {
  static GdkDisplay* watched = nullptr;
  if (watched == display) return;
  watched = display;
  XSetIOErrorHandler(&onDisplayIoError);
  XSetIOErrorExitHandler(GDK_DISPLAY_XDISPLAY(display), &onDisplayIoErrorExit,
                         nullptr);
}

}  // namespace

MainMessageLoopStd::MainMessageLoopStd() {
  standin::journal::record("MainMessageLoopStd");
  // Signals become events of the default main context, dispatched while the
  // loop runs; a signal that came earlier is dispatched as soon as it does.
  // A hang-up (the terminal or session went away) ends the host as a
  // termination request does, so it still shuts down in order.
  termSource_ = g_unix_signal_add(SIGTERM, &MainMessageLoopStd::onSignal, this);
  interruptSource_ =
      g_unix_signal_add(SIGINT, &MainMessageLoopStd::onSignal, this);
  hangUpSource_ =
      g_unix_signal_add(SIGHUP, &MainMessageLoopStd::onSignal, this);
}

MainMessageLoopStd::~MainMessageLoopStd() {
  g_source_remove(termSource_);
  g_source_remove(interruptSource_);
  g_source_remove(hangUpSource_);
  standin::journal::record("MainMessageLoopStd deleted");
}

int MainMessageLoopStd::run() {
  standin::journal::record("MainMessageLoopStd::run");
  if (runOverride()) return runOverride()();
  GdkDisplay* display = gdk_display_get_default();
  if (!display) {
    throw std::logic_error("the message loop needs GTK with a display");
  }
  watchForDisplayLoss(display);
  // The product's components command the windows while the loop runs.
  std::unique_ptr<commandsocket::CommandEndpoint> commands;
  try {
    commands = std::make_unique<commandsocket::CommandEndpoint>(
        browserclient_detail::openProductWindow);
  } catch (const std::exception& failure) {
    loopChannel.write(kDisplayLostSeverity,
                      "no command endpoint: ", failure.what());
  }
  if (!quitRequested_ && !displayLost) gtk_main();
  commands.reset();
  const int exitCode = displayLost ? kDisplayLostExitCode : 0;
  standin::journal::record("MainMessageLoopStd::run returns " +
                           std::to_string(exitCode));
  return exitCode;
}

void MainMessageLoopStd::quit() {
  quitRequested_ = true;
  if (gtk_main_level() > 0) gtk_main_quit();
}

int MainMessageLoopStd::onSignal(void* self) {
  standin::journal::record("MainMessageLoopStd quit by signal");
  static_cast<MainMessageLoopStd*>(self)->quit();
  return G_SOURCE_CONTINUE;
}

void MainMessageLoopStd::setRunOverrideForTesting(std::function<int()> run) {
  runOverride() = std::move(run);
}

}  // namespace client
