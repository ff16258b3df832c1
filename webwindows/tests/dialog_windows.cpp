/*
 * Answers questions about X windows for the dialog tests, and each call opens its own display
 * connection through open(), which closes when the call returns, so no state lasts between calls.
 * windowTitled searches the window tree depth-first from the root, dialogHintsOf reads one
 * window's transient-for hint and _NET_WM_STATE atoms, hasKeyboard climbs from the focus window
 * through its parents, and screenColourAt reads one root pixel. When the display cannot be opened,
 * each call gives its empty answer.
 */
#include "dialog_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace tarvexwindow::testing {
namespace {

using DisplayPointer = std::unique_ptr<Display, int (*)(Display*)>;

// Windows come and go while the tree is read (a dialog closing): a request
// about one that has gone fails, which must not end the test (Xlib's own
// handler exits), so such a window is simply not found.
int ignoreError(Display*, XErrorEvent*) { return 0; }

// The handler is set for the whole process before connecting, so it covers every connection opened
// here; an empty pointer means the display could not be opened.
DisplayPointer open(const std::string& name) {
  XSetErrorHandler(ignoreError);
  return DisplayPointer(XOpenDisplay(name.c_str()), XCloseDisplay);
}

bool viewableAndTitled(Display* display, Window window,
                       const std::string& title) {
  char* name = nullptr;
  XWindowAttributes attributes;
  const bool match = XFetchName(display, window, &name) && name &&
                     title == name &&
                     XGetWindowAttributes(display, window, &attributes) &&
                     attributes.map_state == IsViewable;
  if (name) XFree(name);
  return match;
}

// Checks `parent` itself before its children, and visits the children last to first: XQueryTree
// lists them bottom to top, so the topmost match is found first. Gives 0 when nothing matches or
// the tree cannot be read because the window has gone.
Window findTitled(Display* display, Window parent, const std::string& title) {
  if (viewableAndTitled(display, parent, title)) return parent;
  Window root = 0, parentReturn = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &parentReturn, &children, &count)) {
    return 0;
  }
  Window found = 0;
  for (unsigned int i = count; i > 0 && !found; --i) {
    found = findTitled(display, children[i - 1], title);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

std::optional<unsigned long> windowTitled(const std::string& displayName,
                                          const std::string& title) {
  const DisplayPointer display = open(displayName);
  if (!display) return std::nullopt;
  const Window found =
      findTitled(display.get(), DefaultRootWindow(display.get()), title);
  if (!found) return std::nullopt;
  return found;
}

DialogHints dialogHintsOf(const std::string& displayName,
                          unsigned long window) {
  DialogHints hints;
  const DisplayPointer display = open(displayName);
  if (!display) return hints;
  Window parent = 0;
  if (XGetTransientForHint(display.get(), window, &parent)) {
    hints.transientFor = parent;
  }
  const Atom state = XInternAtom(display.get(), "_NET_WM_STATE", False);
  const Atom modal = XInternAtom(display.get(), "_NET_WM_STATE_MODAL", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Reads at most 64 atoms. No property, or one that is not a 32-bit atom list, leaves modal
  // false.
  if (XGetWindowProperty(display.get(), window, state, 0, 64, False, XA_ATOM,
                         &type, &format, &count, &after, &data) == Success &&
      type == XA_ATOM && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) hints.modal |= atoms[i] == modal;
  }
  if (data) XFree(data);
  return hints;
}

bool hasKeyboard(const std::string& displayName, unsigned long window) {
  const DisplayPointer display = open(displayName);
  if (!display) return false;
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display.get(), &focus, &revert);
  const Window root = DefaultRootWindow(display.get());
  // Focus on a child of `window` reaches `window` one parent step up. Reaching the root, None or
  // PointerRoot means the keyboard is elsewhere.
  while (focus != None && focus != PointerRoot && focus != root) {
    if (focus == window) return true;
    Window rootReturn = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display.get(), focus, &rootReturn, &parent, &children,
                    &count)) {
      return false;
    }
    if (children) XFree(children);
    focus = parent;
  }
  return false;
}

std::optional<unsigned> screenColourAt(const std::string& displayName,
                                       ScreenPoint point) {
  const DisplayPointer display = open(displayName);
  if (!display) return std::nullopt;
  // A 1x1 image taken from the root window; for a point off the screen, no image comes back.
  XImage* image = XGetImage(display.get(), DefaultRootWindow(display.get()),
                            point.x, point.y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  // Keeps only the low 24 bits, so a pixel of 0xff00ff00 reads as 0x00ff00.
  return static_cast<unsigned>(pixel & 0xffffff);
}

}  // namespace tarvexwindow::testing
