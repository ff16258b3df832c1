/*
 * Finds windows on an X display by title and acts on them, each public function over a fresh Xlib
 * connection that it closes before returning, so no state is kept between calls. findTopLevelPlace
 * walks the root's children in stacking order and looks into each one and its direct children,
 * which covers a window manager's frame. closeWindowTitled, topLevelWindowTitled and stackedAbove
 * are built on it; screenPixel reads one pixel of the root window.
 */
#include "x11_close_window.h"

#include <optional>
#include <utility>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tarvexwindow::testing {

namespace {

// The && chain stops at the first failing step, so attributes are read only for a matching name;
// the fetched name is freed whatever the outcome.
bool isViewableTitled(Display* connection, Window window,
                      const std::string& title) {
  char* name = nullptr;
  XWindowAttributes attributes;
  const bool found = XFetchName(connection, window, &name) && name &&
                     title == name &&
                     XGetWindowAttributes(connection, window, &attributes) &&
                     attributes.map_state == IsViewable;
  if (name) XFree(name);
  return found;
}

// `window` when it is the viewable window titled `title`, or its child that
// is: a window manager puts each top-level window into a frame of its own.
Window titledWithin(Display* connection, Window window,
                    const std::string& title) {
  if (isViewableTitled(connection, window, title)) return window;
  Window rootReturn = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(connection, window, &rootReturn, &parent, &children,
                  &count)) {
    return 0;
  }
  Window found = 0;
  // Only direct children are checked, one level below `window`. With two matching children, the
  // one listed lower in the stack wins.
  for (unsigned int i = 0; i < count && !found; ++i) {
    if (isViewableTitled(connection, children[i], title)) found = children[i];
  }
  if (children) XFree(children);
  return found;
}

// The place from the bottom, among the root's children (which X lists
// bottom to top), of the one holding the viewable top-level window titled
// `title`, and that window; nothing when there is none.
std::optional<std::pair<unsigned, Window>> findTopLevelPlace(
    Display* connection, const std::string& title) {
  Window rootReturn = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(connection, DefaultRootWindow(connection), &rootReturn,
                  &parent, &children, &count)) {
    return std::nullopt;
  }
  std::optional<std::pair<unsigned, Window>> found;
  // `i` is the position of the root child holding the window (its frame when it has one), not of
  // the window itself: a frame at index 4 gives (4, inner window).
  for (unsigned int i = 0; i < count && !found; ++i) {
    if (const Window window = titledWithin(connection, children[i], title)) {
      found.emplace(i, window);
    }
  }
  if (children) XFree(children);
  return found;
}

// The viewable child of the root window titled `title`, or 0.
Window findTopLevel(Display* connection, const std::string& title) {
  const auto found = findTopLevelPlace(connection, title);
  return found ? found->second : 0;
}

}  // namespace

bool closeWindowTitled(const std::string& display, const std::string& title) {
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return false;
  const Window window = findTopLevel(connection, title);
  bool sent = false;
  if (window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    // WM_PROTOCOLS with WM_DELETE_WINDOW in the first data field is what a window manager's close
    // button sends; the client still decides whether to close.
    event.xclient.message_type = XInternAtom(connection, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] =
        static_cast<long>(XInternAtom(connection, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // A true result means only that the request was sent, not that the window closed; callers wait
    // for that themselves.
    sent = XSendEvent(connection, window, False, NoEventMask, &event);
  }
  // XSync waits until the server has processed the message, so it is not lost when the connection
  // closes.
  XSync(connection, False);
  XCloseDisplay(connection);
  return sent;
}

bool stackedAbove(const std::string& display, const std::string& upper,
                  const std::string& lower) {
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return false;
  const auto upperPlace = findTopLevelPlace(connection, upper);
  const auto lowerPlace = findTopLevelPlace(connection, lower);
  XCloseDisplay(connection);
  // Frame positions are compared: upper at index 6 and lower at 3 gives true. Two windows inside
  // the same frame share an index and give false.
  return upperPlace && lowerPlace && upperPlace->first > lowerPlace->first;
}

unsigned long topLevelWindowTitled(const std::string& display,
                                   const std::string& title) {
  Display* connection = XOpenDisplay(display.c_str());
  if (!connection) return 0;
  const Window window = findTopLevel(connection, title);
  XCloseDisplay(connection);
  return window;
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
    // Only the low 24 bits of the pixel value are kept. A null image leaves `colour` empty.
    colour = static_cast<unsigned>(XGetPixel(image, 0, 0)) & 0xffffffu;
    XDestroyImage(image);
  }
  XCloseDisplay(display);
  return colour;
}

}  // namespace tarvexwindow::testing
