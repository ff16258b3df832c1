// The page's place in the window: the XEmbed socket the helper's plug
// joins (or the text shown when no page can run), the focus a joining plug
// is told of, and the drops the window takes for the product instead of the
// page.
#include "nativewindow/native_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>

#include "diaglog/diaglog.h"

namespace {

ostra::log::diagnostic_logger windowChannel("nativewindow::window");
constexpr ostra::log::Severity kInformation = 8;

// Keeps the socket when its plug goes (the helper ended): a restarted
// helper plugs the page into it again.
gboolean keepSocket(GtkWidget*, void*) { return TRUE; }

}  // namespace

// The XEmbed socket the page's plug joins, filling the window.
void NativeWindow::embedSocket() {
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
  embedSocket();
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
  report(dropped);
}
