// The checks every envelope for a window passes before anything of it is
// applied: sizes and positions X11 can take, a zoom the page can show, a
// window state and a command the window knows, absolute file paths. A window
// applies an envelope whole or not at all, so every value it could refuse is
// refused here first.
//
// Free of GTK, so that the command socket's fuzz target and unit tests run
// them without a display. Threading: plain functions of their arguments;
// any thread.
#pragma once

#include "cefclient_messages.pb.h"

namespace windowrules {

// Throws std::invalid_argument, saying which value and why, for the first
// value of `message` a window would refuse.
void checkCommands(const cefclient_messages::windowMessage& message);

}  // namespace windowrules
