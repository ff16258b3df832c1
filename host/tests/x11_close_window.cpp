/*
 * Test helpers that talk to an X server directly through Xlib. closeWindowTitled asks the first
 * viewable top-level window with a given title to close, as a window manager's close request does.
 * screenPixel reads one pixel of the root window. Each call opens its own connection and closes it
 * before returning, so nothing is kept between calls.
 */
#include "x11_close_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tarvexwindow::testing {

bool closeWindowTitled(const std::string& display, const std::string& title) {
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return false;
  const Window root = DefaultRootWindow(connection);
  Window rootReturn = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  bool sent = false;
  // Only direct children of the root are examined, and the loop stops at the first window the
  // message is sent to.
  if (XQueryTree(connection, root, &rootReturn, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !sent; ++i) {
      char* name = nullptr;
      XWindowAttributes attributes;
      if (XFetchName(connection, children[i], &name) && name && title == name &&
          XGetWindowAttributes(connection, children[i], &attributes) &&
          attributes.map_state == IsViewable) {
        // A WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, which a window taking part in
        // that protocol treats as a request to close.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = children[i];
        event.xclient.message_type =
            XInternAtom(connection, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(
            XInternAtom(connection, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        sent = XSendEvent(connection, children[i], False, NoEventMask, &event);
      }
      if (name) XFree(name);
    }
    if (children) XFree(children);
  }
  // Waits until the server has handled the requests, the sent event included, before the
  // connection is closed.
  XSync(connection, False);
  XCloseDisplay(connection);
  return sent;
}

}  // namespace tarvexwindow::testing

namespace tarvexwindow::testing {

std::optional<unsigned> screenPixel(const std::string& displayName, int x,
                                    int y) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return std::nullopt;
  std::optional<unsigned> colour;
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1,
                            AllPlanes, ZPixmap);
  if (image) {
    // Keeps only the low 24 bits of the pixel value and drops anything above them.
    colour = static_cast<unsigned>(XGetPixel(image, 0, 0)) & 0xffffffu;
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return colour;
}

}  // namespace tarvexwindow::testing
