// The product handler lets go of each window as it closes, so a process
// that opens and closes windows for hours holds only the open ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "browserclient/tarvex_handler.h"
#include "nativewindow/native_window.h"

namespace {

struct Opened {
  scoped_refptr<NativeWindow> window;
  scoped_refptr<WindowEventHandler> handler;
};

Opened registerNew(const std::string& id) {
  scoped_refptr<WindowEventHandler> handler(new WindowEventHandler);
  handler->windowId = id;
  auto window =
      NativeWindow::makeNativeWindow(id, false, false, handler, "", "");
  client::tarvex_interface::getTarvexHandler()->registerWindow(window, handler);
  return {window, handler};
}

TEST(ProductHandlerTest, AClosedWindowIsLetGoAndAnOpenOneKept) {
  constexpr int kWindows = 20;
  std::vector<Opened> windows;
  for (int i = 0; i < kWindows; ++i) {
    windows.push_back(registerNew("handler-test-" + std::to_string(i)));
  }
  for (const Opened& opened : windows) {
    EXPECT_FALSE(opened.window->hasOneRef()) << "not kept while open";
  }
  // Every window but the last closes (as NativeWindow tells its handler).
  for (int i = 0; i + 1 < kWindows; ++i) windows[i].handler->windowClosed();
  for (int i = 0; i + 1 < kWindows; ++i) {
    EXPECT_TRUE(windows[i].window->hasOneRef())
        << windows[i].handler->windowId << " is still held after closing";
  }
  EXPECT_FALSE(windows.back().window->hasOneRef());
  windows.back().handler->windowClosed();
  EXPECT_TRUE(windows.back().window->hasOneRef());
}

}  // namespace
