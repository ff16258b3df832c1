#include "nativewindow/native_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <stdexcept>

#include "close_requests.h"
#include "diaglog/diaglog.h"
#include "journal/journal.h"
#include "web_engine.h"
#include "window_reports.h"
#include "windowrules/command_checks.h"
#include "windowrules/command_texts.h"
#include "windowrules/page_origins.h"

namespace {

using nativewindow_detail::CloseRequests;
using nativewindow_detail::WebEngine;
using nativewindow_detail::WindowReports;
using standin::journal::escapeForLog;

ostra::log::diagnostic_logger windowChannel("nativewindow::window");
constexpr ostra::log::Severity kInformation = 8;
constexpr ostra::log::Severity kError = 512;

// The open windows, in the order they opened; main thread only.
std::vector<NativeWindow*>& openWindows() {
  static std::vector<NativeWindow*> windows;
  return windows;
}

NativeWindow::EventObserver& eventObserver() {
  static NativeWindow::EventObserver observer;
  return observer;
}

std::string flagText(bool flag) { return flag ? "true" : "false"; }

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
  standin::journal::record("NativeWindow::newWindow " + id_ + " " + url + " " +
                           rectText(rect) + " " + flagText(visible) + " " +
                           kind + " [" + text + "] " + flagText(flag));
  if (widget_) throw std::logic_error("window " + id_ + " is already open");
  if (!gdk_display_get_default()) return;  // no display: recorded only

  address_ = std::move(url);
  // The address the product opened the window with is trusted for the
  // window's life, wherever the page goes.
  if (const auto entry = pageorigins::entryFor(address_)) {
    trustedOrigins_.push_back(*entry);
  }
  rect_ = CefRect(rect.x, rect.y, std::max(1, rect.width),
                  std::max(1, rect.height));
  visible_ = visible;
  widget_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  updateTitle();
  gtk_window_set_default_size(GTK_WINDOW(widget_), rect_.width, rect_.height);
  gtk_window_move(GTK_WINDOW(widget_), rect_.x, rect_.y);
  makeSocket();
  // The open window keeps this object alive until it is destroyed.
  addRef();
  g_signal_connect(widget_, "destroy", G_CALLBACK(&NativeWindow::onDestroy),
                   this);
  g_signal_connect(widget_, "configure-event",
                   G_CALLBACK(&NativeWindow::onConfigure), this);
  g_signal_connect(widget_, "drag-data-received",
                   G_CALLBACK(&NativeWindow::onDropReceived), this);
  watchTheWindow();
  openWindows().push_back(this);
  if (visible) gtk_widget_show_all(widget_);
  WebEngine::instance().attach(this);
}

// The clients hear of the window's geometry, state and focus, and of the
// user's wish to close it, which the page and the clients decide.
void NativeWindow::watchTheWindow() {
  const auto tellClients = [](const Envelope& event) {
    if (eventObserver()) eventObserver()(event);
  };
  reports_ = std::make_unique<WindowReports>(
      id_, widget_, [this] { return position(); },
      [this] { return outerPosition(); }, tellClients);
  closeRequests_ = std::make_unique<CloseRequests>(
      id_, CloseRequests::Hooks{[this](const Envelope& m) {
                                  WebEngine::instance().send(this, m);
                                },
                                tellClients, [this] { close(); }});
  g_signal_connect(widget_, "delete-event",
                   G_CALLBACK(&NativeWindow::onDeleteEvent), this);
}

int NativeWindow::onDeleteEvent(GtkWidget*, void*, void* self) {
  // May close the window, and with it release this object.
  static_cast<NativeWindow*>(self)->closeRequests_->userAsked();
  return TRUE;  // the window stays until its page and clients agree
}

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
  WebEngine::instance().send(this, addressed);
  if (closing) {
    close();
  } else if (!closeCommand.empty()) {
    closeRequests_->apply(closeCommand);  // may close the window
  }
}

// What a page opened anew (by a restarted helper) must still know: the
// origins trusted, and whether the page may navigate by itself.
void NativeWindow::rememberForThePage(Envelope& message) {
  if (message.has_allownavigation()) {
    navigationAllowed_ = message.allownavigation().allow();
  }
  const auto origin =
      message.has_command()
          ? windowrules::texts::argumentOf(message.command().command(),
                                           windowrules::texts::kTrustPrefix)
          : std::nullopt;
  if (!origin) return;
  const std::string entry = pageorigins::entryFor(*origin).value();
  if (std::ranges::find(trustedOrigins_, entry) == trustedOrigins_.end()) {
    trustedOrigins_.push_back(entry);
  }
  message.mutable_command()->set_command(windowrules::texts::trust(entry));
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
  info->set_flag2(!navigationAllowed_);
  std::string trusted;
  for (const auto& entry : trustedOrigins_) trusted += entry + "\n";
  info->set_text4(trusted);
  info->set_text5("");
  return message;
}

void NativeWindow::onPageEvent(const Envelope& event) {
  if (event.has_command() &&
      event.command().command() == windowrules::texts::kCloseAllowed) {
    closeRequests_->pageAgreed();  // may close the window
    return;
  }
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
      windowrules::texts::isError(event.command().command())) {
    windowChannel.write(kError, id_, " ",
                        escapeForLog(event.command().command()));
  }
  if (eventObserver()) eventObserver()(event);
}

void NativeWindow::updateTitle() {
  if (!widget_) return;
  showTitle(pageTitle_.empty() ? address_ : pageTitle_);
}

void NativeWindow::showTitle(const std::string& title) {
  // Far more than a title bar shows, far less than an X request holds.
  constexpr std::size_t kMaxShownTitle = 4096;
  if (title.size() <= kMaxShownTitle) {
    gtk_window_set_title(GTK_WINDOW(widget_), title.c_str());
    return;
  }
  std::size_t keep = kMaxShownTitle;
  // Back to the start of a UTF-8 character (10xxxxxx continues one).
  while (keep > 0 && (static_cast<unsigned char>(title[keep]) & 0xc0) == 0x80) {
    --keep;
  }
  gtk_window_set_title(GTK_WINDOW(widget_),
                       (title.substr(0, keep) + "\u2026").c_str());
}

// The XEmbed socket the page's plug joins, filling the window.
void NativeWindow::makeSocket() {
  socket_ = gtk_socket_new();
  g_signal_connect(socket_, "plug-removed", G_CALLBACK(&keepSocket), nullptr);
  g_signal_connect(socket_, "plug-added",
                   G_CALLBACK(&NativeWindow::onPlugAdded), this);
  gtk_container_add(GTK_CONTAINER(widget_), socket_);
  gtk_widget_realize(socket_);  // the helper needs its X window now
  gtk_widget_show(socket_);     // seen once the window is
}

void NativeWindow::showError(const std::string& text) {
  if (!widget_) return;
  if (GtkWidget* shown = gtk_bin_get_child(GTK_BIN(widget_))) {
    gtk_widget_destroy(shown);
  }
  socket_ = nullptr;
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_container_add(GTK_CONTAINER(widget_), label);
  gtk_widget_show(label);
}

void NativeWindow::restorePage() {
  if (!widget_ || socket_) return;
  if (GtkWidget* shown = gtk_bin_get_child(GTK_BIN(widget_))) {
    gtk_widget_destroy(shown);
  }
  makeSocket();
}

// Drops: while they are off (the default) the socket passes every drag on
// to the page, as GtkSocket does for its plug, and the page sees it as a
// browser's page would. While on, the window itself takes drops of files
// (text/uri-list) for the product, and the page sees none: GTK asks the
// source for the list and ends the drop, and the files are reported.
void NativeWindow::acceptDrops(bool enabled) {
  if (enabled == acceptsDrops_) return;
  acceptsDrops_ = enabled;
  if (enabled) {
    static GtkTargetEntry uriList{const_cast<char*>("text/uri-list"), 0, 0};
    gtk_drag_dest_set(widget_, GTK_DEST_DEFAULT_ALL, &uriList, 1,
                      static_cast<GdkDragAction>(
                          GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
  } else {
    gtk_drag_dest_unset(widget_);
  }
  passDragsToPage();
}

// The socket proxies drags to the page only while the window takes none
// itself; a plug that joins anew (a restarted helper) is set up again.
void NativeWindow::passDragsToPage() {
  if (!socket_) return;
  GdkWindow* plug = gtk_socket_get_plug_window(GTK_SOCKET(socket_));
  if (acceptsDrops_ || !plug) {
    gtk_drag_dest_unset(socket_);
  } else {
    gtk_drag_dest_set_proxy(socket_, plug, GDK_DRAG_PROTO_XDND, TRUE);
  }
}

void NativeWindow::onPlugAdded(GtkWidget*, void* self) {
  static_cast<NativeWindow*>(self)->passDragsToPage();
  static_cast<NativeWindow*>(self)->tellPlugItsFocus();
}

// GtkSocket tells its plug that the window is active and focused only when
// that changes. A plug that joins a window already active and focused (the
// first page of a window focused as it was shown, or the page of a
// restarted helper) would never hear it, and its page would take no typing
// until the window lost the focus and got it back; so it is told here, in
// the embedding protocol's own messages.
void NativeWindow::tellPlugItsFocus() {
  GdkWindow* plug = gtk_socket_get_plug_window(GTK_SOCKET(socket_));
  if (!plug) return;
  constexpr long kWindowActivate = 1, kFocusIn = 4, kFocusCurrent = 0;
  const guint32 now = gdk_x11_get_server_time(widget_->window);
  auto tell = [&](long message, long detail) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = GDK_WINDOW_XID(plug);
    event.xclient.message_type = gdk_x11_get_xatom_by_name("_XEMBED");
    event.xclient.format = 32;
    event.xclient.data.l[0] = now;
    event.xclient.data.l[1] = message;
    event.xclient.data.l[2] = detail;
    gdk_error_trap_push();  // the plug may be gone already
    XSendEvent(GDK_WINDOW_XDISPLAY(plug), GDK_WINDOW_XID(plug), False,
               NoEventMask, &event);
    gdk_flush();
    gdk_error_trap_pop();
  };
  GtkWindow* window = GTK_WINDOW(widget_);
  if (gtk_window_is_active(window)) tell(kWindowActivate, 0);
  if (gtk_window_has_toplevel_focus(window) && gtk_widget_is_focus(socket_)) {
    tell(kFocusIn, kFocusCurrent);
  }
}

void NativeWindow::onDropReceived(GtkWidget*, GdkDragContext*, int, int,
                                  GtkSelectionData* data, unsigned, unsigned,
                                  void* self) {
  static_cast<NativeWindow*>(self)->reportDrop(
      gtk_selection_data_get_uris(data));
}

// Reports the local files among `uris` (a null-terminated list, freed
// here) as droppedFiles, as file paths in the list's order. Addresses of
// other kinds, and files of other hosts, are left out; a drop without a
// local file is not reported.
void NativeWindow::reportDrop(char** uris) {
  Envelope dropped;
  dropped.set_windowid(id_);
  for (char** uri = uris; uri && *uri; ++uri) {
    char* host = nullptr;
    char* path = g_filename_from_uri(*uri, &host, nullptr);
    const bool local = path && (!host || std::string(host) == "localhost" ||
                                std::string(host) == g_get_host_name());
    if (local) dropped.add_droppedfiles()->set_file(path);
    g_free(path);
    g_free(host);
  }
  g_strfreev(uris);
  windowChannel.write(kInformation, id_,
                      " files dropped: ", dropped.droppedfiles_size());
  if (dropped.droppedfiles_size() == 0) return;
  if (eventObserver()) eventObserver()(dropped);
}

void NativeWindow::setAllActivated(bool activated) {
  for (NativeWindow* other : openWindows()) {
    if (other != this) other->setActivated(activated);
  }
  setActivated(activated);
}

void NativeWindow::setActivated(bool activated) {
  // A hidden window stays hidden: presenting it would show it.
  if (!widget_ || !gtk_widget_get_visible(widget_)) return;
  if (activated) {
    // Asked for by a client, not by an input event, so no event gives a
    // time. Window managers take a request without one for a stale one and
    // may leave the focus where it is; the X server's current time is used.
    gtk_window_present_with_time(GTK_WINDOW(widget_),
                                 gdk_x11_get_server_time(widget_->window));
  } else {
    gdk_window_lower(widget_->window);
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

void NativeWindow::setEventObserver(EventObserver observer) {
  eventObserver() = std::move(observer);
}

void NativeWindow::setRemoteDebuggingPort(int port) {
  WebEngine::instance().setRemoteDebuggingPort(port);
}

void NativeWindow::setPageOptions(WebPageOptions options) {
  WebEngine::instance().setPageOptions(std::move(options));
}

void NativeWindow::onDestroy(GtkWidget*, void* data) {
  auto* self = static_cast<NativeWindow*>(data);
  WebEngine::instance().detach(self);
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
    eventObserver()(closed);
  }
  if (self->handler_) self->handler_->windowClosed();
  if (openWindows().empty() && gtk_main_level() > 0) gtk_main_quit();
  self->release();  // the reference the open window held
}
