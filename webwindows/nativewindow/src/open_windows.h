// The process's open native windows, in the order they opened: counted by
// NativeWindow's queries, walked by SetAllWindowsActivated.
//
// Threading: the GTK main thread only. Ownership: the table only points;
// a window enters when it opens and leaves when GTK destroys it.
#pragma once

#include <vector>

#include "nativewindow/native_window.h"

namespace nativewindow_detail {

std::vector<NativeWindow*>& openWindows();

}  // namespace nativewindow_detail
