// What the command endpoint does with each envelope a client sends: open a
// window, list the windows, answer position requests, close a window, or
// hand the commands to the window its id names. Answers and errors go out
// through the sender given (to every client); see docs/window-protocol.md.
//
// Threading: the GTK main thread only.
#pragma once

#include <functional>

#include "cefclient_messages.pb.h"
#include "command_routing.h"

namespace browserclient_detail {

class WindowCommands {
 public:
  using Envelope = cefclient_messages::windowMessage;
  using Sender = std::function<void(const Envelope&)>;

  explicit WindowCommands(Sender send) : send_(std::move(send)) {}

  // Carries out `message`; never throws for a bad envelope (it answers with
  // an error and changes nothing).
  void handle(const Envelope& message);

 private:
  void openWindow(const Envelope& message);
  void commandWindow(const Envelope& message);

  Sender send_;
};

}  // namespace browserclient_detail
