// The helper's handling of X errors. Kept apart from the rest because Xlib's
// headers define macros (Status, None, Bool) that clash with other headers.
#pragma once

namespace webhelper {

// Every window of ours lives inside a window of the host, which can go at
// any moment: a window closed just after it opened is gone, and our plug
// inside it with it, before the page is plugged in or drawn. X then reports
// our requests about those windows as errors (BadWindow, BadDrawable), which
// GDK takes as fatal to the whole helper and every page in it, and which
// can arrive at any later point. From this call on no X error ends the
// helper. Call once, on the main thread, after gtk_init.
void ignoreXErrors();

}  // namespace webhelper
