// A drag source of files over XDND, as a file manager is, for the tests
// that drop files on a window. Kept apart from the tests because Xlib's
// macros clash with GoogleTest.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tarvexwindow::testing {

// What became of one drop.
struct DropOutcome {
  bool targetAware = false;       // the window said it takes XDND drops
  std::optional<bool> accepted;   // its XdndStatus, if it sent one
  std::optional<bool> succeeded;  // its XdndFinished, if the drop was made
};

// Drags a text/uri-list holding `uriList` to the middle of the top-level
// window `target` on `display` and drops it there if the window accepts it
// (otherwise it leaves). The messages go to the window even when it does
// not say it takes drops, so a window that ignores them is tested too.
// Each answer is waited for until `patience` passes.
DropOutcome dropUriList(const std::string& display, unsigned long target,
                        const std::string& uriList,
                        std::chrono::seconds patience);

}  // namespace tarvexwindow::testing
