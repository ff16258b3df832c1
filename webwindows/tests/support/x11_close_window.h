// Closing a window from outside, as a window manager's close button does.
// Kept apart from the tests because Xlib's macros clash with GoogleTest.
#pragma once

#include <optional>
#include <string>

namespace tarvexwindow::testing {

// Finds the viewable top-level window titled `title` on `display` and asks
// it to close (WM_DELETE_WINDOW). False when there is no such window yet.
bool closeWindowTitled(const std::string& display, const std::string& title);

// The viewable top-level window titled `title` on `display`, or 0 when
// there is none.
unsigned long topLevelWindowTitled(const std::string& display,
                                   const std::string& title);

// Whether the viewable top-level window titled `upper` is stacked above the
// one titled `lower`; false while either is missing.
bool stackedAbove(const std::string& display, const std::string& upper,
                  const std::string& lower);

}  // namespace tarvexwindow::testing

namespace tarvexwindow::testing {

// The colour (0xRRGGBB) of the screen's pixel at (`x`, `y`) on `display`,
// or nothing when the display cannot be read.
std::optional<unsigned> screenPixel(const std::string& display, int x, int y);

}  // namespace tarvexwindow::testing
