// A person's keyboard and mouse on an X display, through the XTEST
// extension: the server takes these events as real input and routes them
// by its own pointer and focus, so a test sees what a user would. Kept apart
// from the tests because Xlib's macros clash with GoogleTest.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace tarvexwindow::testing {

struct ScreenPoint {
  int x = 0;
  int y = 0;
};

// One connection to `display` that sends input. Not thread-safe: one test
// thread drives it. Each call returns once the server has taken its events.
class X11Input {
 public:
  explicit X11Input(const std::string& display);
  ~X11Input();
  X11Input(const X11Input&) = delete;
  X11Input& operator=(const X11Input&) = delete;

  // False when the display cannot be opened or lacks XTEST.
  bool available() const;

  void moveTo(ScreenPoint point);
  // Moves there, then presses and releases `button` (1 left, 4 and 5 the
  // wheel up and down).
  void click(ScreenPoint point, unsigned button = 1);
  // Types printable ASCII `text` on the server's keymap, with Shift where
  // a character needs it.
  void type(const std::string& text);
  // Presses and releases the key of `keysymName` ("Tab", "Return", ...),
  // with the key of `modifierName` ("Control_L", ...) held when given.
  void pressKey(const std::string& keysymName,
                const std::string& modifierName = "");

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

// The screen position of the top-left corner of the first viewable window
// titled `title` anywhere in `display`'s tree (inside a window manager's
// frame too), or nothing while there is none.
std::optional<ScreenPoint> windowOriginTitled(const std::string& display,
                                              const std::string& title);

// Whether a window manager runs on `display` (one that says so through
// _NET_SUPPORTING_WM_CHECK, as every current one does).
bool windowManagerRunning(const std::string& display);

}  // namespace tarvexwindow::testing
