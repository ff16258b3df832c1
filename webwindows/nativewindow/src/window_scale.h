// The windows' scale: how many device pixels a logical pixel is. Clients
// give and get sizes and positions in logical pixels, as a page's CSS
// pixels are, so that a window opened as 400x300 shows its page a 400x300
// viewport on any screen. GTK 2 knows no scale, so the host converts at
// the toolkit's edge; the web helper is started with the same scale, so its
// pages render at the screen's density.
//
// The scale is GDK_SCALE when that holds a whole number from 1 to 8, else
// the screen's resolution in steps of 96 dpi (192 dpi: 2), at least 1;
// read once, when first asked, and kept for the process's life.
//
// Threading: the GTK main thread only (it asks GDK for the screen).
#pragma once

#include "cef/app.h"

namespace nativewindow_detail {

int windowScale();

// A logical length or coordinate in device pixels, kept within what X11
// can take.
int toDevice(int logical);
// A device length or coordinate in logical pixels (rounded down).
int toLogical(int device);
CefRect toLogical(const CefRect& device);

}  // namespace nativewindow_detail
