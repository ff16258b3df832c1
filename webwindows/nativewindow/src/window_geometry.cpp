// The window commands the host window carries out itself: title, icon,
// geometry, size limits, state, stacking, modality, resizability. Every
// value is checked (command_checks.cpp) before any is applied, so a refused
// envelope changes nothing. Also the title shown, and raising and lowering
// the process's windows.
#include "nativewindow/native_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <stdexcept>

#include "open_windows.h"
#include "window_scale.h"

namespace {

using nativewindow_detail::toDevice;
using nativewindow_detail::toLogical;

// Without a window manager the outer rectangle is the window's own; with
// one, the manager places the frame around the requested rectangle.
template <class Rectangle>
CefRect moveAndResize(GtkWindow* window, const Rectangle& r) {
  const CefRect device(toDevice(r.x()), toDevice(r.y()), toDevice(r.width()),
                       toDevice(r.height()));
  gtk_window_move(window, device.x, device.y);
  gtk_window_resize(window, device.width, device.height);
  return device;
}

void applyState(GtkWindow* window, const std::string& state) {
  if (state == "hidden") {
    gtk_widget_hide(GTK_WIDGET(window));
    return;
  }
  gtk_widget_show_all(GTK_WIDGET(window));
  if (state == "minimized") gtk_window_iconify(window);
  if (state == "maximized") gtk_window_maximize(window);
  if (state == "fullscreen") gtk_window_fullscreen(window);
  if (state == "normal") {
    gtk_window_unfullscreen(window);
    gtk_window_unmaximize(window);
    gtk_window_deiconify(window);
  }
}

// The image in `path`; throws std::invalid_argument when it cannot be read.
GdkPixbuf* readIcon(const std::string& path) {
  GError* error = nullptr;
  GdkPixbuf* icon = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!icon) {
    const std::string reason = error->message;
    g_error_free(error);
    throw std::invalid_argument("icon not set: " + reason);
  }
  return icon;
}

}  // namespace

using nativewindow_detail::openWindows;

void NativeWindow::applyGeometry(const Envelope& m) {
  GtkWindow* window = GTK_WINDOW(widget_);
  // The icon file is read before anything changes: one that cannot be read
  // refuses the whole envelope.
  GdkPixbuf* icon = m.has_icon() ? readIcon(m.icon().icon()) : nullptr;
  if (m.has_title()) showTitle(m.title().title());
  if (icon) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  if (m.has_size()) {
    rect_.width = toDevice(m.size().width());
    rect_.height = toDevice(m.size().height());
    gtk_window_resize(window, rect_.width, rect_.height);
  }
  if (m.has_position()) rect_ = moveAndResize(window, m.position());
  if (m.has_outerposition()) rect_ = moveAndResize(window, m.outerposition());
  if (m.has_minsize() || m.has_maxsize()) {
    GdkGeometry hints{};
    int mask = 0;
    if (m.has_minsize()) {
      hints.min_width = toDevice(m.minsize().width());
      hints.min_height = toDevice(m.minsize().height());
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (m.has_maxsize()) {
      hints.max_width = toDevice(m.maxsize().width());
      hints.max_height = toDevice(m.maxsize().height());
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window, nullptr, &hints,
                                  static_cast<GdkWindowHints>(mask));
  }
  if (m.has_ontop()) gtk_window_set_keep_above(window, m.ontop().ontop());
  if (m.has_alwaysontop()) {
    gtk_window_set_keep_above(window, m.alwaysontop().alwaysontop());
  }
  if (m.has_resizable()) {
    gtk_window_set_resizable(window, m.resizable().resizable());
  }
  if (m.has_windowmodal())
    gtk_window_set_modal(window, m.windowmodal().modal());
  if (m.has_windowstate()) applyState(window, m.windowstate().state());
  if (m.has_dragdrop()) acceptDrops(m.dragdrop().enabled());
  if (m.has_allwindowsactivated()) {
    setAllActivated(m.allwindowsactivated().activated());
  }
}

// The last rectangle asked for or reported by the X server, whichever came
// later: GTK applies a resize asynchronously, and an answer must already
// show the change it acknowledges. In logical pixels, as clients see it;
// rect_ holds device pixels, as GTK and X do.
CefRect NativeWindow::position() const { return toLogical(rect_); }

int NativeWindow::onConfigure(GtkWidget*, GdkEventConfigure* event,
                              void* self) {
  static_cast<NativeWindow*>(self)->rect_ =
      CefRect(event->x, event->y, event->width, event->height);
  return FALSE;
}

CefRect NativeWindow::outerPosition() const {
  if (!widget_ || !widget_->window) return position();
  GdkRectangle frame{};
  gdk_window_get_frame_extents(widget_->window, &frame);
  return toLogical(CefRect(frame.x, frame.y, frame.width, frame.height));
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

int NativeWindow::scale() { return nativewindow_detail::windowScale(); }
