#include "browserclient/tarvex_handler.h"

#include "diaglog/diaglog.h"
#include "journal/journal.h"
#include "page_settings.h"

namespace {

ostra::log::diagnostic_logger handlerChannel("browserclient::tarvexhandler");

constexpr ostra::log::Severity kHandlerSeverity = 8;
constexpr ostra::log::Severity kWarning = 256;

void report(const std::string& call) {
  standin::journal::recordQuietly(call);
  handlerChannel.write(kHandlerSeverity, call);
}

// WebKit's inspector server cannot tell who connects to it: any local user
// could drive the pages (and through them the product). It opens only with
// the second, explicit opt-in, and says so.
int permittedInspectorPort(int port) {
  if (port <= 0) return 0;
  const std::string where = "127.0.0.1:" + std::to_string(port);
  if (!browserclient_detail::unsafeRemoteDebuggingAllowed()) {
    handlerChannel.write(
        kWarning, "remote debugging stays off: the inspector on " + where +
                      " would let any local user drive the pages; "
                      "--allow-unsafe-remote-debugging opens it");
    return 0;
  }
  handlerChannel.write(kWarning,
                       "remote debugging on " + where +
                           ": any local user can drive the pages through "
                           "it; unsafe on a shared machine");
  return port;
}

// The product's handler: reports each call and keeps the registered windows
// while they are open; a window that closes is let go at once (its
// handler's windowClosed), so closed windows leave nothing behind. The
// windows still open when the browser has shut down are closed then.
class ReportingTarvexHandler : public client::tarvex_interface::TarvexHandler {
 public:
  void beforeMessageLoop() override {
    report("TarvexHandler::beforeMessageLoop");
  }

  void setRemoteDebuggingPort(int port) override {
    report("TarvexHandler::setRemoteDebuggingPort " + std::to_string(port));
    NativeWindow::setRemoteDebuggingPort(permittedInspectorPort(port));
  }

  void registerWindow(scoped_refptr<NativeWindow> window,
                      scoped_refptr<WindowEventHandler> handler) override {
    report("TarvexHandler::registerWindow " + window->id() + " " +
           handler->windowId);
    windows_.push_back(Registered{std::move(window), std::move(handler)});
  }

  void afterBrowserShutdown() override {
    report("TarvexHandler::afterBrowserShutdown");
    std::vector<Registered> windows;
    windows.swap(windows_);
    for (auto& registered : windows) registered.window->close();
  }

  // Lets go of the window `handler` reports for.
  void forget(const WindowEventHandler* handler) {
    std::erase_if(windows_, [&](const Registered& registered) {
      return registered.handler.get() == handler;
    });
  }

 private:
  struct Registered {
    scoped_refptr<NativeWindow> window;
    scoped_refptr<WindowEventHandler> handler;
  };
  std::vector<Registered> windows_;
};

}  // namespace

WindowEventHandler::WindowEventHandler() {
  standin::journal::record("WindowEventHandler");
}

WindowEventHandler::~WindowEventHandler() = default;

void WindowEventHandler::windowClosed() {
  standin::journal::record("WindowEventHandler::windowClosed " + windowId);
  // The window holds this handler while it tells it, so letting go of both
  // here is safe.
  static_cast<ReportingTarvexHandler&>(
      *client::tarvex_interface::getTarvexHandler())
      .forget(this);
}

namespace client::tarvex_interface {

TarvexHandler::~TarvexHandler() = default;

std::shared_ptr<TarvexHandler> getTarvexHandler() {
  static const std::shared_ptr<TarvexHandler> handler =
      std::make_shared<ReportingTarvexHandler>();
  return handler;
}

}  // namespace client::tarvex_interface
