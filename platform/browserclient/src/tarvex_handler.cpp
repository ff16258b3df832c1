#include "browserclient/tarvex_handler.h"

#include "diaglog/diaglog.h"
#include "journal/journal.h"

namespace {

ostra::log::diagnostic_logger handlerChannel("browserclient::tarvexhandler");

constexpr ostra::log::Severity kHandlerSeverity = 8;

void report(const std::string& call) {
  standin::journal::recordQuietly(call);
  handlerChannel.write(kHandlerSeverity, call);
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
    NativeWindow::setRemoteDebuggingPort(port);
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
