/*
 * Opens a window that a client asked for over the command socket. It creates a new id and an event
 * handler that carries the id, builds the native window, and applies a non-empty title as a
 * separate title message. It then registers both with the shared product handler, which keeps them
 * while the window is open.
 */
#include "product_windows.h"

#include "browserclient/tarvex_handler.h"
#include "browsercommon/browsercommon.h"
#include "nativewindow/native_window.h"

namespace browserclient_detail {

std::string openProductWindow(
    const cefclient_messages::windowMessage& request) {
  const auto& info = request.newwindowinfo();
  const std::string id = browsercommon::generateWindowID();
  scoped_refptr<WindowEventHandler> handler(new WindowEventHandler);
  handler->windowId = id;
  auto window =
      NativeWindow::makeNativeWindow(id, false, false, handler, "", "");
  // value1 to value4 fill CefRect's x, y, width and height in that order.
  window->newWindow(
      info.text1(),
      CefRect(info.value1(), info.value2(), info.value3(), info.value4()),
      info.flag1(), "Standard", "", false);
  if (!info.text2().empty()) {
    cefclient_messages::windowMessage title;
    title.mutable_title()->set_title(info.text2());
    window->apply(title);
  }
  client::tarvex_interface::getTarvexHandler()->registerWindow(window, handler);
  return id;
}

}  // namespace browserclient_detail
