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
#include <string>

#include "cefclient_messages.pb.h"
#include "windowrules/command_routing.h"

namespace commandsocket {

class WindowCommands {
 public:
  using Envelope = cefclient_messages::windowMessage;
  using Sender = std::function<void(const Envelope&)>;
  // Opens the window a newWindow `request` describes and returns its id.
  // The product's side of the host supplies it (windows are opened as the
  // product's handler wants them kept), so that the socket needs nothing of
  // the handler.
  using WindowOpener = std::function<std::string(const Envelope& request)>;

  // `send` takes the events, for every client.
  WindowCommands(WindowOpener open, Sender send)
      : open_(std::move(open)), send_(std::move(send)) {}

  // Carries out `message`, answering through `reply`; never throws for a
  // bad envelope (it answers with an error and changes nothing).
  void handle(const Envelope& message, const Sender& reply);

 private:
  void openWindow(const Envelope& message);
  void commandWindow(const Envelope& message, const Sender& reply);

  WindowOpener open_;
  Sender send_;
};

}  // namespace commandsocket
