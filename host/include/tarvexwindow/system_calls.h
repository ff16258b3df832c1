// The operating-system and toolkit calls the window host makes directly,
// gathered so that tests can run the host's start-up with their own
// process id, user id, group call and toolkit start. A default-built
// SystemCalls makes the real calls.
//
// Thread-safety: a SystemCalls is a plain value; the host uses it on its
// main thread only.
#pragma once

#include <sys/types.h>

#include <functional>

namespace tarvexwindow {

struct SystemCalls {
  SystemCalls();

  std::function<pid_t()> processId;                  // getpid
  std::function<int(pid_t, pid_t)> setProcessGroup;  // setpgid
  std::function<uid_t()> effectiveUserId;            // geteuid
  // gtk_init_check: false when GTK cannot start (no display).
  std::function<bool(int*, char***)> initToolkit;
  // gtk_init after a failed start: GTK writes its own message and ends the
  // process with its own status (1).
  std::function<void(int*, char***)> endForToolkit;
};

}  // namespace tarvexwindow
