#include "x_errors.h"

#include <gdk/gdkx.h>

namespace webhelper {

void ignoreXErrors() {
  // A trap never popped: every request from here on is in its range, so
  // GDK records its errors instead of ending the process. GDK's own traps
  // inside it still see the errors of their requests.
  gdk_x11_display_error_trap_push(gdk_display_get_default());
}

}  // namespace webhelper
