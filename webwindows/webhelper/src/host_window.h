// The host's top-level window seen from inside a page's plug, for the
// dialogs a page opens (its file chooser): they belong to the window the
// user sees, which lives in another process (the host), not to the plug.
// Kept apart from the rest because Xlib's headers define macros (Status,
// None, Bool) that clash with other headers.
//
// Threading: the GTK main thread (it talks to the X server on GDK's
// connection).
#pragma once

#include <gtk/gtk.h>

#include <optional>

namespace webhelper {

// The X id of the host's top-level client window holding `plug`: the
// nearest ancestor of the plug's socket with WM_STATE (a window manager's
// frame sits above it and is skipped), or, with no window manager, the
// ancestor that is a child of the root window. Nothing while the plug is
// not embedded or its socket has gone.
std::optional<unsigned long> hostTopLevelOf(GtkWidget* plug);

// Makes the realized `dialog` transient for, and modal to, the foreign
// top-level `host`. Returns the foreign GdkWindow, which the caller keeps
// (a reference) while the dialog lives.
GdkWindow* attachToHostWindow(GtkWidget* dialog, unsigned long host);

// Gives `dialog` the size `width` x `height` (at most the screen's) and
// places it over the middle of `host` (a foreign window, or null: the
// screen's middle).
void placeOver(GtkWidget* dialog, GdkWindow* host, int width, int height);

}  // namespace webhelper
