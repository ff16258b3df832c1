/*
 * Finds the top-level X window that holds an embedded plug and ties a dialog to it. hostTopLevelOf
 * climbs from the plug's socket through XQueryTree parents until a window carries WM_STATE or sits
 * directly under the root. The climb runs inside a GDK error trap, since the host may destroy
 * windows meanwhile. attachToHostWindow wraps that id as a foreign GdkWindow for the dialog, and
 * placeOver then sizes and centres the dialog over it.
 */
#include "host_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtkx.h>

#include <algorithm>

namespace webhelper {
namespace {

bool hasWmState(Display* display, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom wmState = XInternAtom(display, "WM_STATE", False);
  // A zero-length read fetches no data but still reports the property's type, which stays 0 when
  // the window has no WM_STATE.
  const bool found =
      XGetWindowProperty(display, window, wmState, 0, 0, False, AnyPropertyType,
                         &type, &format, &items, &after, &data) == Success &&
      type != 0;
  if (data) XFree(data);
  return found;
}

// The parent of `window`, or 0 when the window has gone or is the root.
Window parentOf(Display* display, Window window, Window* root) {
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, root, &parent, &children, &count)) return 0;
  if (children) XFree(children);
  return parent;
}

}  // namespace

std::optional<unsigned long> hostTopLevelOf(GtkWidget* plug) {
  GdkWindow* socket = gtk_plug_get_socket_window(GTK_PLUG(plug));
  if (!socket) return std::nullopt;
  GdkDisplay* gdkDisplay = gtk_widget_get_display(plug);
  Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
  // The host may close its window at any moment: errors are expected.
  gdk_x11_display_error_trap_push(gdkDisplay);
  std::optional<unsigned long> found;
  Window window = GDK_WINDOW_XID(socket), root = 0;
  // The depth cap of 64 bounds the climb; running out leaves the result empty.
  for (int depth = 0; window && depth < 64; ++depth) {
    if (hasWmState(display, window)) {
      found = window;
      break;
    }
    const Window parent = parentOf(display, window, &root);
    if (parent && parent == root) {
      found = window;  // no window manager marked a client on the way
      break;
    }
    window = parent;
  }
  // Any X error during the climb discards even a window already found.
  if (gdk_x11_display_error_trap_pop(gdkDisplay)) return std::nullopt;
  return found;
}

GdkWindow* attachToHostWindow(GtkWidget* dialog, unsigned long host) {
  GdkDisplay* display = gtk_widget_get_display(dialog);
  GdkWindow* own = gtk_widget_get_window(dialog);
  gdk_x11_display_error_trap_push(display);
  GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, host);
  if (foreign) gdk_window_set_transient_for(own, foreign);
  gdk_x11_display_error_trap_pop_ignored(display);
  // The modal hint is set even when no foreign window could be made.
  gdk_window_set_modal_hint(own, TRUE);
  return foreign;
}

void placeOver(GtkWidget* dialog, GdkWindow* host, int width, int height) {
  GdkDisplay* display = gtk_widget_get_display(dialog);
  gdk_x11_display_error_trap_push(display);
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(
      display, host ? host : gtk_widget_get_window(dialog));
  GdkRectangle area{0, 0, width, height};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  // The size is clamped to the work area: 2400 x 900 on a 1920 x 1040 area becomes 1920 x 900.
  width = std::min(width, area.width);
  height = std::min(height, area.height);
  if (host) {
    gdk_window_get_origin(host, &area.x, &area.y);
    area.width = gdk_window_get_width(host);
    area.height = gdk_window_get_height(host);
  }
  gdk_x11_display_error_trap_pop_ignored(display);
  gtk_window_resize(GTK_WINDOW(dialog), width, height);
  // Without a host, area is the work area, or 0,0 and the requested size when there is no monitor.
  // With a host at x 100 that is 800 wide, a 600-wide dialog goes to 100 + 100 = 200. The max with
  // 0 keeps a dialog larger than its host from getting negative coordinates.
  gtk_window_move(GTK_WINDOW(dialog),
                  std::max(0, area.x + (area.width - width) / 2),
                  std::max(0, area.y + (area.height - height) / 2));
}

}  // namespace webhelper
