// What the X server knows of the windows a page's dialogs open: which
// window a dialog says it belongs to, whether it is modal, and the colour
// on the screen (a dialog drawn inside a page shows over it). Kept apart
// from the tests because Xlib's macros clash with GoogleTest.
#pragma once

#include <optional>
#include <string>

#include "x11_input.h"

namespace tarvexwindow::testing {

// The X id of the first viewable window titled `title` (WM_NAME), nothing
// while there is none.
std::optional<unsigned long> windowTitled(const std::string& display,
                                          const std::string& title);

// WM_TRANSIENT_FOR of `window` (0 when it has none), and whether its
// _NET_WM_STATE holds _NET_WM_STATE_MODAL.
struct DialogHints {
  unsigned long transientFor = 0;
  bool modal = false;
};
DialogHints dialogHintsOf(const std::string& display, unsigned long window);

// Whether `window`, or a window inside it, has the keyboard (X's input
// focus; GTK gives it to a child of its top-level under a window manager).
bool hasKeyboard(const std::string& display, unsigned long window);

// The screen's colour at `point` as 0xRRGGBB, nothing when it cannot be
// read.
std::optional<unsigned> screenColourAt(const std::string& display,
                                       ScreenPoint point);

}  // namespace tarvexwindow::testing
