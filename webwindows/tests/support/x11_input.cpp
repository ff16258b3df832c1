/*
 * Sends synthetic keyboard and pointer input through XTEST over one connection kept by X11Input,
 * and answers two queries over fresh connections: a titled window's screen origin and whether a
 * window manager announces itself. Each input method ends with XSync, so the server has handled
 * its events before the call returns. The input methods use the display without checking it, so
 * they assume available() was true.
 */
#include "x11_input.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tarvexwindow::testing {

// Keeps Xlib's types out of the header. `display` stays null when opening fails, and hasXTest then
// stays false.
struct X11Input::Connection {
  Display* display = nullptr;
  bool hasXTest = false;
};

X11Input::X11Input(const std::string& display)
    : connection_(std::make_unique<Connection>()) {
  connection_->display = XOpenDisplay(display.c_str());
  int event = 0, error = 0, major = 0, minor = 0;
  connection_->hasXTest =
      connection_->display &&
      XTestQueryExtension(connection_->display, &event, &error, &major, &minor);
}

X11Input::~X11Input() {
  if (connection_->display) XCloseDisplay(connection_->display);
}

bool X11Input::available() const { return connection_->hasXTest; }

void X11Input::moveTo(ScreenPoint point) {
  Display* display = connection_->display;
  // Absolute motion on the default screen. XSync ensures a following click or key lands with the
  // pointer already there.
  XTestFakeMotionEvent(display, DefaultScreen(display), point.x, point.y,
                       CurrentTime);
  XSync(display, False);
}

void X11Input::click(ScreenPoint point, unsigned button) {
  moveTo(point);
  Display* display = connection_->display;
  // Press and release are sent back to back at the point moveTo just set.
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  XSync(display, False);
}

namespace {

void tapKey(Display* display, KeySym symbol) {
  const KeyCode code = XKeysymToKeycode(display, symbol);
  // A keysym with no key in the current keymap is skipped silently, so that character is not
  // typed.
  if (code == 0) return;
  // Shift is held when the key's unshifted keysym differs from the wanted one. 'A' shares its key
  // with 'a', whose level 0 is 'a', so it is typed with Shift, while 'a' is sent plain.
  const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != symbol;
  const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
  if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
  XTestFakeKeyEvent(display, code, True, CurrentTime);
  XTestFakeKeyEvent(display, code, False, CurrentTime);
  if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
}

}  // namespace

void X11Input::type(const std::string& text) {
  Display* display = connection_->display;
  // Printable ASCII characters are their own keysyms.
  for (const char c : text) tapKey(display, static_cast<KeySym>(c));
  XSync(display, False);
}

void X11Input::pressKey(const std::string& keysymName,
                        const std::string& modifierName) {
  Display* display = connection_->display;
  // An empty name means no modifier. An unknown name yields keycode 0, so it is not pressed
  // either.
  const KeyCode modifier =
      modifierName.empty()
          ? 0
          : XKeysymToKeycode(display, XStringToKeysym(modifierName.c_str()));
  if (modifier) XTestFakeKeyEvent(display, modifier, True, CurrentTime);
  // Going through tapKey, the key also gets Shift when its keysym needs it, and an unknown keysym
  // name sends nothing.
  tapKey(display, XStringToKeysym(keysymName.c_str()));
  if (modifier) XTestFakeKeyEvent(display, modifier, False, CurrentTime);
  XSync(display, False);
}

namespace {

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

// Depth first, the topmost children first.
Window findTitled(Display* display, Window parent, const std::string& title) {
  if (viewableAndTitled(display, parent, title)) return parent;
  Window root = 0, parentReturn = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root, &parentReturn, &children, &count)) {
    return 0;
  }
  Window found = 0;
  // XQueryTree lists children bottom to top, so counting down visits the topmost first. Unlike a
  // one-level check, this recurses to any depth.
  for (unsigned int i = count; i > 0 && !found; --i) {
    found = findTitled(display, children[i - 1], title);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

std::optional<ScreenPoint> windowOriginTitled(const std::string& displayName,
                                              const std::string& title) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return std::nullopt;
  std::optional<ScreenPoint> origin;
  const Window root = DefaultRootWindow(display);
  if (const Window window = findTitled(display, root, title)) {
    ScreenPoint point;
    Window child = 0;
    // Translating (0, 0) gives the corner of the window's own contents, inside any frame around
    // it.
    if (XTranslateCoordinates(display, window, root, 0, 0, &point.x, &point.y,
                              &child)) {
      origin = point;
    }
  }
  XCloseDisplay(display);
  return origin;
}

bool windowManagerRunning(const std::string& displayName) {
  Display* display = XOpenDisplay(displayName.c_str());
  if (!display) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const bool running =
      XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1,
                         False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      type == XA_WINDOW && count == 1;
  if (data) XFree(data);
  XCloseDisplay(display);
  return running;
}

}  // namespace tarvexwindow::testing
