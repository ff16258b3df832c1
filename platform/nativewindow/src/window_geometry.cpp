// The window commands the host window carries out itself: title, icon,
// geometry, size limits, state, stacking, modality, resizability. Every
// value is checked before any is applied, so a refused envelope changes
// nothing.
#include <gtk/gtk.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "nativewindow/native_window.h"

namespace {

// What X11 can take (16-bit coordinates, sizes 1..32767).
constexpr int kMinCoordinate = -32768;
constexpr int kMaxCoordinate = 32767;
constexpr int kMinSize = 1;
constexpr int kMaxSize = 32767;
// The accepted zoom level is given in percent, from 25 to 500 inclusive.
constexpr int kMinZoomPercent = 25;
constexpr int kMaxZoomPercent = 500;

// Both bounds are inclusive. For example, requireWithin(0, 1, 32767, "size width") throws "size
// width 0 is outside 1..32767".
void requireWithin(int value, int low, int high, const std::string& what) {
  if (value < low || value > high) {
    throw std::invalid_argument(what + " " + std::to_string(value) +
                                " is outside " + std::to_string(low) + ".." +
                                std::to_string(high));
  }
}

// Works for any message type with x(), y(), width() and height(). The label names the failing
// field, for example "position x".
template <class Rectangle>
void requireRectangle(const Rectangle& r, const std::string& what) {
  requireWithin(r.x(), kMinCoordinate, kMaxCoordinate, what + " x");
  requireWithin(r.y(), kMinCoordinate, kMaxCoordinate, what + " y");
  requireWithin(r.width(), kMinSize, kMaxSize, what + " width");
  requireWithin(r.height(), kMinSize, kMaxSize, what + " height");
}

template <class Size>
void requireSize(const Size& s, const std::string& what) {
  requireWithin(s.width(), kMinSize, kMaxSize, what + " width");
  requireWithin(s.height(), kMinSize, kMaxSize, what + " height");
}

// The only state names accepted; checkCommands refuses any other name before anything is applied.
const std::set<std::string>& windowStates() {
  static const std::set<std::string> states{
      "normal", "minimized", "maximized", "fullscreen", "hidden", "shown"};
  return states;
}

// Without a window manager the outer rectangle is the window's own; with
// one, the manager places the frame around the requested rectangle.
template <class Rectangle>
CefRect moveAndResize(GtkWindow* window, const Rectangle& r) {
  // The requested rectangle is returned as is; onConfigure later replaces rect_ with what the X
  // server reports.
  gtk_window_move(window, r.x(), r.y());
  gtk_window_resize(window, r.width(), r.height());
  return CefRect(r.x(), r.y(), r.width(), r.height());
}

void applyState(GtkWindow* window, const std::string& state) {
  if (state == "hidden") {
    gtk_widget_hide(GTK_WIDGET(window));
    return;
  }
  // Every state except "hidden" shows the window first, so a hidden window asked to be "minimized"
  // is shown and then iconified. "shown" only shows the window.
  gtk_widget_show_all(GTK_WIDGET(window));
  if (state == "minimized") gtk_window_iconify(window);
  if (state == "maximized") gtk_window_maximize(window);
  if (state == "fullscreen") gtk_window_fullscreen(window);
  if (state == "normal") {
    // "normal" undoes all three of fullscreen, maximized and minimized.
    gtk_window_unfullscreen(window);
    gtk_window_unmaximize(window);
    gtk_window_deiconify(window);
  }
}

}  // namespace

// This function only throws and changes nothing. Title, icon and the boolean fields are not
// checked here.
void NativeWindow::checkCommands(const Envelope& m) {
  if (m.has_size()) requireSize(m.size(), "size");
  if (m.has_minsize()) requireSize(m.minsize(), "minimum size");
  if (m.has_maxsize()) requireSize(m.maxsize(), "maximum size");
  if (m.has_position()) requireRectangle(m.position(), "position");
  if (m.has_outerposition()) {
    requireRectangle(m.outerposition(), "outer position");
  }
  if (m.has_zoomlevel()) {
    requireWithin(m.zoomlevel().zoomlevel(), kMinZoomPercent, kMaxZoomPercent,
                  "zoom level");
  }
  if (m.has_windowstate() && !windowStates().count(m.windowstate().state())) {
    throw std::invalid_argument("unknown window state \"" +
                                m.windowstate().state() + "\"");
  }
}

// Fields are applied in a fixed order, and a later one overwrites rect_. For example, size 800x600
// with position 0,0,1024,768 leaves rect_ at 0,0,1024,768.
void NativeWindow::applyGeometry(const Envelope& m) {
  GtkWindow* window = GTK_WINDOW(widget_);
  if (m.has_title()) gtk_window_set_title(window, m.title().title().c_str());
  if (m.has_icon()) {
    GError* error = nullptr;
    if (!gtk_window_set_icon_from_file(window, m.icon().icon().c_str(),
                                       &error)) {
      // The reason is copied before g_error_free releases the message it points to.
      const std::string reason = error->message;
      g_error_free(error);
      throw std::invalid_argument("icon not set: " + reason);
    }
  }
  if (m.has_size()) {
    gtk_window_resize(window, m.size().width(), m.size().height());
    rect_.width = m.size().width();
    rect_.height = m.size().height();
  }
  if (m.has_position()) rect_ = moveAndResize(window, m.position());
  if (m.has_outerposition()) rect_ = moveAndResize(window, m.outerposition());
  if (m.has_minsize() || m.has_maxsize()) {
    // The hints start zeroed, and the mask tells GTK which fields to read, so an absent minimum or
    // maximum is not taken as 0.
    GdkGeometry hints{};
    int mask = 0;
    if (m.has_minsize()) {
      hints.min_width = m.minsize().width();
      hints.min_height = m.minsize().height();
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (m.has_maxsize()) {
      hints.max_width = m.maxsize().width();
      hints.max_height = m.maxsize().height();
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window, nullptr, &hints,
                                  static_cast<GdkWindowHints>(mask));
  }
  if (m.has_ontop()) gtk_window_set_keep_above(window, m.ontop().ontop());
  // Both ontop and alwaysontop set keep-above; when a message carries both, alwaysontop is applied
  // last and wins.
  if (m.has_alwaysontop()) {
    gtk_window_set_keep_above(window, m.alwaysontop().alwaysontop());
  }
  if (m.has_resizable()) {
    gtk_window_set_resizable(window, m.resizable().resizable());
  }
  if (m.has_windowmodal())
    gtk_window_set_modal(window, m.windowmodal().modal());
  if (m.has_windowstate()) applyState(window, m.windowstate().state());
}

// The last rectangle asked for or reported by the X server, whichever came
// later: GTK applies a resize asynchronously, and an answer must already
// show the change it acknowledges.
CefRect NativeWindow::position() const { return rect_; }

int NativeWindow::onConfigure(GtkWidget*, GdkEventConfigure* event,
                              void* self) {
  static_cast<NativeWindow*>(self)->rect_ =
      CefRect(event->x, event->y, event->width, event->height);
  // Returning FALSE lets GTK's own configure handling run as well.
  return FALSE;
}

CefRect NativeWindow::outerPosition() const {
  // Returns position() until the window is open and realized; after that it returns the frame
  // extents, which include any window manager decoration.
  if (!widget_ || !widget_->window) return position();
  GdkRectangle frame{};
  gdk_window_get_frame_extents(widget_->window, &frame);
  return CefRect(frame.x, frame.y, frame.width, frame.height);
}
