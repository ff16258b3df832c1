/*
 * Each member is a lambda making the real call. gtk_init_check's gboolean becomes bool, and
 * endForToolkit uses gtk_init, which ends the process itself.
 */
#include "tarvexwindow/system_calls.h"

#include <gtk/gtk.h>
#include <unistd.h>

namespace tarvexwindow {

SystemCalls::SystemCalls()
    : processId([] { return ::getpid(); }),
      setProcessGroup(
          [](pid_t pid, pid_t group) { return ::setpgid(pid, group); }),
      effectiveUserId([] { return ::geteuid(); }),
      initToolkit([](int* argc, char*** argv) {
        return ::gtk_init_check(argc, argv) != FALSE;
      }),
      endForToolkit([](int* argc, char*** argv) { ::gtk_init(argc, argv); }) {}

}  // namespace tarvexwindow
