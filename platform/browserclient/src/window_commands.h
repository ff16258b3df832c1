// What the command endpoint does with each envelope a client sends: open a
// window, list the windows, answer position requests, close a window, or
// hand the commands to the window its id names. The answers to a request
// (the window list, rectangles, refusals) go back through the reply sender
// given with it, to the asking client alone; a window's opening is news
// for every client and goes out through the event sender; see
// docs/window-protocol.md.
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

  // `send` takes the events, for every client.
  explicit WindowCommands(Sender send) : send_(std::move(send)) {}

  // Carries out `message`, answering through `reply`; never throws for a
  // bad envelope (it answers with an error and changes nothing).
  void handle(const Envelope& message, const Sender& reply);

 private:
  void openWindow(const Envelope& message);
  void commandWindow(const Envelope& message, const Sender& reply);

  Sender send_;
};

}  // namespace browserclient_detail
