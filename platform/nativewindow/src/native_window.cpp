/*
 * Implements NativeWindow on GTK. makeNativeWindow records the call in the journal and builds the
 * object. newWindow records the call and, when a display exists, opens a top-level window holding
 * a GtkSocket for the web engine's page, lists the window as open and attaches it to WebEngine.
 * apply checks a message, applies it to the host window and forwards it to the engine, while
 * onPageEvent logs and passes on the engine's events. onDestroy undoes newWindow's registrations,
 * notifies the observer and the handler, and drops the reference newWindow took.
 */
#include "nativewindow/native_window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <stdexcept>

#include "diaglog/diaglog.h"
#include "journal/journal.h"
#include "web_engine.h"

namespace {

using nativewindow_detail::WebEngine;
using standin::journal::escapeForLog;

ostra::log::diagnostic_logger windowChannel("nativewindow::window");
// kInformation is used for page address and pop-up notes, kError for web process exits and "error
// " commands.
constexpr ostra::log::Severity kInformation = 8;
constexpr ostra::log::Severity kError = 512;

// The open windows, in the order they opened; main thread only.
std::vector<NativeWindow*>& openWindows() {
  static std::vector<NativeWindow*> windows;
  return windows;
}

// Empty until setEventObserver is called, so each caller tests it before calling.
NativeWindow::EventObserver& eventObserver() {
  static NativeWindow::EventObserver observer;
  return observer;
}

std::string flagText(bool flag) { return flag ? "true" : "false"; }

// For example, a rectangle at 10,20 sized 800x600 gives "10,20,800,600".
std::string rectText(const CefRect& rect) {
  return std::to_string(rect.x) + "," + std::to_string(rect.y) + "," +
         std::to_string(rect.width) + "," + std::to_string(rect.height);
}

// Keeps the socket when its plug goes (the helper ended): a restarted
// helper plugs the page into it again.
gboolean keepSocket(GtkWidget*, void*) { return TRUE; }

}  // namespace

scoped_refptr<NativeWindow> NativeWindow::makeNativeWindow(
    std::string id, bool flag1, bool flag2,
    scoped_refptr<window_notifier::ITarvexWindowInterface> handler,
    const std::string& text1, std::string text2) {
  // Texts are bracketed so that empty or spaced values stay visible, for example "[a] []" when
  // text2 is empty.
  standin::journal::record("NativeWindow::makeNativeWindow " + id + " " +
                           flagText(flag1) + " " + flagText(flag2) + " [" +
                           text1 + "] [" + text2 + "]");
  return scoped_refptr<NativeWindow>(
      new NativeWindow(std::move(id), std::move(handler)));
}

NativeWindow::NativeWindow(
    std::string id,
    scoped_refptr<window_notifier::ITarvexWindowInterface> handler)
    : id_(std::move(id)), handler_(std::move(handler)) {}

NativeWindow::~NativeWindow() = default;

void NativeWindow::newWindow(std::string url, CefRect rect, bool visible,
                             std::string kind, std::string text, bool flag) {
  // The call is recorded before any check, so a refused or display-less call still shows in the
  // journal.
  standin::journal::record("NativeWindow::newWindow " + id_ + " " + url + " " +
                           rectText(rect) + " " + flagText(visible) + " " +
                           kind + " [" + text + "] " + flagText(flag));
  if (widget_) throw std::logic_error("window " + id_ + " is already open");
  // With no display, widget_ stays null, which makes apply, close, updateTitle and showError do
  // nothing.
  if (!gdk_display_get_default()) return;  // no display: recorded only

  address_ = std::move(url);
  // Sizes are clamped to at least 1, so a 0 by -5 request becomes 1x1; x and y are kept as given.
  rect_ = CefRect(rect.x, rect.y, std::max(1, rect.width),
                  std::max(1, rect.height));
  visible_ = visible;
  widget_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // No page title exists yet on first opening, so the title shown is the address.
  updateTitle();
  gtk_window_set_default_size(GTK_WINDOW(widget_), rect_.width, rect_.height);
  gtk_window_move(GTK_WINDOW(widget_), rect_.x, rect_.y);
  socket_ = gtk_socket_new();
  g_signal_connect(socket_, "plug-removed", G_CALLBACK(&keepSocket), nullptr);
  gtk_container_add(GTK_CONTAINER(widget_), socket_);
  gtk_widget_realize(socket_);  // the helper needs its X window now
  // The open window keeps this object alive until it is destroyed.
  addRef();
  // onDestroy drops the reference taken by addRef above.
  g_signal_connect(widget_, "destroy", G_CALLBACK(&NativeWindow::onDestroy),
                   this);
  g_signal_connect(widget_, "configure-event",
                   G_CALLBACK(&NativeWindow::onConfigure), this);
  // The list keeps opening order, so findOpen returns the earliest window when ids repeat.
  openWindows().push_back(this);
  if (visible) gtk_widget_show_all(widget_);
  // Attaching comes last, after the socket has its X window and the window is listed as open.
  WebEngine::instance().attach(this);
}

void NativeWindow::close() {
  // Destroying the widget emits "destroy", and all cleanup happens in onDestroy.
  if (widget_) gtk_widget_destroy(widget_);
}

void NativeWindow::apply(const Envelope& message) {
  if (!widget_) return;
  Envelope addressed = message;
  // The window id is overwritten with this window's own, whatever the sender put there.
  addressed.set_windowid(id_);
  if (!addressed.IsInitialized()) {
    throw std::invalid_argument("window message for " + id_ +
                                " lacks required fields");
  }
  // Every value is checked before applyGeometry changes anything, so a range error leaves the
  // window untouched.
  checkCommands(addressed);
  applyGeometry(addressed);
  const bool closing =
      addressed.has_command() && addressed.command().command() == "close";
  if (closing) addressed.clear_command();  // the window closes its page
  WebEngine::instance().send(this, addressed);
  // Closing comes after send, because onDestroy detaches the window and the engine must still
  // receive the rest of the message.
  if (closing) close();
}

NativeWindow::Envelope NativeWindow::pageOpening() const {
  Envelope message;
  message.set_windowid(id_);
  auto* info = message.mutable_newwindowinfo();
  info->set_text1(address_);
  info->set_value1(rect_.x);
  info->set_value2(rect_.y);
  info->set_value3(rect_.width);
  info->set_value4(rect_.height);
  info->set_value5(
      socket_ ? static_cast<int>(gtk_socket_get_id(GTK_SOCKET(socket_))) : 0);
  info->set_flag1(visible_);
  info->set_text2("");
  info->set_text3("");
  info->set_flag2(false);
  info->set_text4("");
  info->set_text5("");
  return message;
}

// The parts of an event are handled independently, so one event can update the title and log
// several notes. Outside text is escaped before it is logged, and the observer sees every event
// last.
void NativeWindow::onPageEvent(const Envelope& event) {
  if (event.has_title()) {
    pageTitle_ = event.title().title();
    updateTitle();
  }
  if (event.has_updateurlinfo()) {
    address_ = event.updateurlinfo().url();
    windowChannel.write(kInformation, id_, " page address ",
                        escapeForLog(address_));
  }
  if (event.has_popupwindowinfo()) {
    windowChannel.write(kInformation, id_, " pop-up requested for ",
                        escapeForLog(event.popupwindowinfo().text1()));
  }
  if (event.has_renderprocessexitinfo()) {
    windowChannel.write(kError, id_, " web process ended, status ",
                        event.renderprocessexitinfo().status());
  }
  if (event.has_command() &&
      event.command().command().rfind("error ", 0) == 0) {
    windowChannel.write(kError, id_, " ",
                        escapeForLog(event.command().command()));
  }
  if (eventObserver()) eventObserver()(event);
}

void NativeWindow::updateTitle() {
  if (!widget_) return;
  const std::string& title = pageTitle_.empty() ? address_ : pageTitle_;
  gtk_window_set_title(GTK_WINDOW(widget_), title.c_str());
}

void NativeWindow::showError(const std::string& text) {
  if (!widget_) return;
  // A GtkWindow holds a single child, so the socket must go before the label is added. With
  // socket_ null, pageOpening then reports 0.
  if (socket_) gtk_widget_destroy(socket_);
  socket_ = nullptr;
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_container_add(GTK_CONTAINER(widget_), label);
  gtk_widget_show(label);
}

int NativeWindow::openWindowCount() {
  return static_cast<int>(openWindows().size());
}

// Linear search in opening order; returns null when no open window has the id.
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

void NativeWindow::setEventObserver(EventObserver observer) {
  eventObserver() = std::move(observer);
}

void NativeWindow::setRemoteDebuggingPort(int port) {
  WebEngine::instance().setRemoteDebuggingPort(port);
}

// Runs for every destruction, whether from close() or from the user. widget_ and socket_ are
// cleared early so later calls become no-ops. The observer is sent a synthesized "closed" command.
void NativeWindow::onDestroy(GtkWidget*, void* data) {
  auto* self = static_cast<NativeWindow*>(data);
  WebEngine::instance().detach(self);
  self->widget_ = nullptr;
  self->socket_ = nullptr;
  std::erase(openWindows(), self);
  standin::journal::record("NativeWindow closed " + self->id_);
  if (eventObserver()) {
    Envelope closed;
    closed.set_windowid(self->id_);
    closed.mutable_command()->set_command("closed");
    eventObserver()(closed);
  }
  if (self->handler_) self->handler_->windowClosed();
  // gtk_main_quit is called only when a GTK main loop is running and this was the last open
  // window.
  if (openWindows().empty() && gtk_main_level() > 0) gtk_main_quit();
  // Must stay last, since dropping this reference may destroy the object itself.
  self->release();  // the reference the open window held
}
