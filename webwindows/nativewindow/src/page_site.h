// A native window as the web engine sees it: the PageSite of
// page_platform.h, handing each call to the window's own page functions
// (page_site.cpp, page_socket.cpp).
//
// Threading: the GTK main thread only. Ownership: the window owns its site
// and closes its page before it is destroyed, so the engine never calls a
// site whose window is gone.
#pragma once

#include <string>

#include "nativewindow/native_window.h"
#include "page_platform.h"

class NativeWindow::Site final : public nativewindow_detail::PageSite {
 public:
  explicit Site(NativeWindow& window) : window_(window) {}

  const std::string& windowId() const override { return window_.id_; }
  Envelope pageOpening() const override { return window_.pageOpening(); }
  void onPageEvent(const Envelope& event) override {
    window_.onPageEvent(event);
  }
  void showError(const std::string& text) override { window_.showError(text); }
  void restorePage() override { window_.restorePage(); }

 private:
  NativeWindow& window_;
};
