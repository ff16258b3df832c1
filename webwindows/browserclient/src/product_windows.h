// How a window a client asks for over the command socket is opened: as the
// product opens its own, registered with the product handler so that the
// handler keeps it while it is open and closes it at shutdown.
//
// Threading: the GTK main thread only.
#pragma once

#include <string>

#include "cefclient_messages.pb.h"

namespace browserclient_detail {

// Opens the window the newWindow `request` describes (address, rectangle,
// visibility, title) and returns its id.
std::string openProductWindow(const cefclient_messages::windowMessage& request);

}  // namespace browserclient_detail
