// A native window's life: made, opened (newWindow, in named steps),
// commanded (apply), closed; and the process's table of open windows. The
// page, its socket and the window's looks are in page_site.cpp,
// page_socket.cpp and window_geometry.cpp; the web engine is reached
// through page_platform.h alone.
#include "nativewindow/native_window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <stdexcept>

#include "close_requests.h"
#include "journal/journal.h"
#include "open_windows.h"
#include "page_platform.h"
#include "page_site.h"
#include "remembered_permissions.h"
#include "window_reports.h"
#include "window_scale.h"
#include "windowrules/command_checks.h"
#include "windowrules/command_texts.h"
#include "windowrules/page_origins.h"

namespace {

using nativewindow_detail::CloseRequests;
using nativewindow_detail::openWindows;
using nativewindow_detail::RememberedPermissions;
using nativewindow_detail::webEngine;
using nativewindow_detail::WindowReports;

std::string flagText(bool flag) { return flag ? "true" : "false"; }

std::string rectText(const CefRect& rect) {
  return std::to_string(rect.x) + "," + std::to_string(rect.y) + "," +
         std::to_string(rect.width) + "," + std::to_string(rect.height);
}

}  // namespace

namespace nativewindow_detail {

std::vector<NativeWindow*>& openWindows() {
  static std::vector<NativeWindow*> windows;
  return windows;
}

}  // namespace nativewindow_detail

scoped_refptr<NativeWindow> NativeWindow::makeNativeWindow(
    std::string id, bool flag1, bool flag2,
    scoped_refptr<window_notifier::ITarvexWindowInterface> handler,
    const std::string& text1, std::string text2) {
  standin::journal::record("NativeWindow::makeNativeWindow " + id + " " +
                           flagText(flag1) + " " + flagText(flag2) + " [" +
                           text1 + "] [" + text2 + "]");
  return scoped_refptr<NativeWindow>(
      new NativeWindow(std::move(id), std::move(handler)));
}

NativeWindow::NativeWindow(
    std::string id,
    scoped_refptr<window_notifier::ITarvexWindowInterface> handler)
    : id_(std::move(id)),
      handler_(std::move(handler)),
      site_(std::make_unique<Site>(*this)),
      permissions_(std::make_unique<RememberedPermissions>()) {}

NativeWindow::~NativeWindow() = default;

void NativeWindow::newWindow(std::string url, CefRect rect, bool visible,
                             std::string kind, std::string text, bool flag) {
  standin::journal::record("NativeWindow::newWindow " + id_ + " " + url + " " +
                           rectText(rect) + " " + flagText(visible) + " " +
                           kind + " [" + text + "] " + flagText(flag));
  if (widget_) throw std::logic_error("window " + id_ + " is already open");
  if (!gdk_display_get_default()) return;  // no display: recorded only

  rememberOpening(std::move(url), rect, visible);
  createToplevel();
  embedSocket();
  connectSignals();
  watchTheWindow();
  showAsOpen();
  openPage();
}

// The address, rectangle (at least 1 by 1) and visibility opened with; the
// address the product opened the window with is trusted for the window's
// life, wherever the page goes.
void NativeWindow::rememberOpening(std::string url, CefRect rect,
                                   bool visible) {
  address_ = std::move(url);
  if (const auto entry = pageorigins::entryFor(address_)) {
    trustedOrigins_.push_back(*entry);
  }
  // GTK and X count device pixels; the product gives logical ones.
  rect_ = CefRect(nativewindow_detail::toDevice(rect.x),
                  nativewindow_detail::toDevice(rect.y),
                  nativewindow_detail::toDevice(std::max(1, rect.width)),
                  nativewindow_detail::toDevice(std::max(1, rect.height)));
  visible_ = visible;
}

// The GTK top-level window, titled, sized and placed; not shown yet.
void NativeWindow::createToplevel() {
  widget_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  updateTitle();
  gtk_window_set_default_size(GTK_WINDOW(widget_), rect_.width, rect_.height);
  gtk_window_move(GTK_WINDOW(widget_), rect_.x, rect_.y);
}

// The window's end, moves and drops reach this object, which the open
// window keeps alive until it is destroyed.
void NativeWindow::connectSignals() {
  addRef();
  g_signal_connect(widget_, "destroy", G_CALLBACK(&NativeWindow::onDestroy),
                   this);
  g_signal_connect(widget_, "configure-event",
                   G_CALLBACK(&NativeWindow::onConfigure), this);
  g_signal_connect(widget_, "drag-data-received",
                   G_CALLBACK(&NativeWindow::onDropReceived), this);
}

// The clients hear of the window's geometry, state and focus, and of the
// user's wish to close it, which the page and the clients decide.
void NativeWindow::watchTheWindow() {
  reports_ = std::make_unique<WindowReports>(
      id_, widget_, [this] { return position(); },
      [this] { return outerPosition(); }, &NativeWindow::report);
  closeRequests_ = std::make_unique<CloseRequests>(
      id_, CloseRequests::Hooks{[this](const Envelope& m) {
                                  webEngine().applyToPage(*site_, m);
                                },
                                &NativeWindow::report, [this] { close(); }});
  g_signal_connect(widget_, "delete-event",
                   G_CALLBACK(&NativeWindow::onDeleteEvent), this);
}

int NativeWindow::onDeleteEvent(GtkWidget*, void*, void* self) {
  // May close the window, and with it release this object.
  static_cast<NativeWindow*>(self)->closeRequests_->userAsked();
  return TRUE;  // the window stays until its page and clients agree
}

// Counted among the open windows, and shown when it is to be visible.
void NativeWindow::showAsOpen() {
  openWindows().push_back(this);
  if (visible_) gtk_widget_show_all(widget_);
}

// The web engine opens the page into the window's socket.
void NativeWindow::openPage() { webEngine().openPage(*site_); }

void NativeWindow::close() {
  if (widget_) gtk_widget_destroy(widget_);
}

void NativeWindow::apply(const Envelope& message) {
  if (!widget_) return;
  Envelope addressed = message;
  addressed.set_windowid(id_);
  if (!addressed.IsInitialized()) {
    throw std::invalid_argument("window message for " + id_ +
                                " lacks required fields");
  }
  windowrules::checkCommands(addressed);
  // Answers to a close the user asked for stay with the window.
  const std::string closeCommand =
      addressed.has_command() &&
              CloseRequests::isCloseCommand(addressed.command().command())
          ? addressed.command().command()
          : "";
  if (!closeCommand.empty()) {
    closeRequests_->check(closeCommand);
    addressed.clear_command();
  }
  applyGeometry(addressed);
  rememberForThePage(addressed);
  const bool closing =
      addressed.has_command() &&
      addressed.command().command() == windowrules::texts::kClose;
  if (closing) addressed.clear_command();  // the window closes its page
  // The page takes the focus inside its plug; the keyboard reaches the plug
  // only while this window has it.
  if (addressed.has_command() &&
      addressed.command().command() == windowrules::texts::kFocus) {
    setActivated(true);
  }
  if (addressed.has_command()) {
    permissions_->noteAnswer(addressed.command().command());
  }
  webEngine().applyToPage(*site_, addressed);
  if (closing) {
    close();
  } else if (!closeCommand.empty()) {
    closeRequests_->apply(closeCommand);  // may close the window
  }
}

int NativeWindow::openWindowCount() {
  return static_cast<int>(openWindows().size());
}

NativeWindow* NativeWindow::findOpen(const std::string& id) {
  for (NativeWindow* window : openWindows()) {
    if (window->id() == id) return window;
  }
  return nullptr;
}

std::vector<std::string> NativeWindow::openWindowIds() {
  std::vector<std::string> ids;
  for (const NativeWindow* window : openWindows()) ids.push_back(window->id());
  return ids;
}

NativeWindow::EventObserver& NativeWindow::eventObserver() {
  static EventObserver observer;
  return observer;
}

void NativeWindow::setEventObserver(EventObserver observer) {
  eventObserver() = std::move(observer);
}

void NativeWindow::report(const Envelope& event) {
  if (eventObserver()) eventObserver()(event);
}

void NativeWindow::setRemoteDebuggingPort(int port) {
  webEngine().setRemoteDebuggingPort(port);
}

void NativeWindow::setPageOptions(WebPageOptions options) {
  webEngine().setPageOptions(std::move(options));
}

void NativeWindow::onDestroy(GtkWidget*, void* data) {
  auto* self = static_cast<NativeWindow*>(data);
  webEngine().closePage(*self->site_);
  self->reports_.reset();
  self->closeRequests_->cancel();
  self->widget_ = nullptr;
  self->socket_ = nullptr;
  std::erase(openWindows(), self);
  standin::journal::record("NativeWindow closed " + self->id_);
  if (eventObserver()) {
    Envelope closed;
    closed.set_windowid(self->id_);
    closed.mutable_command()->set_command(
        std::string(windowrules::texts::kClosed));
    report(closed);
  }
  if (self->handler_) self->handler_->windowClosed();
  if (openWindows().empty() && gtk_main_level() > 0) gtk_main_quit();
  self->release();  // the reference the open window held
}
