// The command endpoint of one running message loop: the command socket, the
// server on it, the windows' events passed to its clients, and the socket's
// path published for the product session (key "TarvexWindowCommandSocket")
// when there is one.
//
// With a session the socket is commands.<pid>.sock in the session's endpoint
// folder, which the registry makes and checks (the user's own, mode 0700);
// sockets there of hosts that have ended are removed first. Without one,
// when that folder breaks the registry's rules (another user made it, say)
// or is too deep for a socket's address, it is commands.sock in a folder
// made fresh (mkdtemp, mode 0700) in $XDG_RUNTIME_DIR, or in /tmp without
// it, and a record says where. Either way no other user can have planted
// anything where the socket goes.
//
// Threading: the GTK main thread only. Ownership: everything above lives as
// long as the object; destroying it closes the clients and removes the
// socket, its folder and the publication.
#pragma once

#include <memory>
#include <string>

#include "command_server.h"
#include "endpointregistry/endpoint.h"
#include "window_commands.h"

namespace commandsocket {

inline constexpr char kCommandSocketKey[] = "TarvexWindowCommandSocket";

class CommandEndpoint {
 public:
  // For the session $TARVEX_SESSION_ID names, if it names a valid one;
  // newWindow requests go to `open`. Throws std::runtime_error when no
  // socket can be made.
  explicit CommandEndpoint(WindowCommands::WindowOpener open);
  // For `session`; empty: none.
  CommandEndpoint(const std::string& session,
                  WindowCommands::WindowOpener open);
  ~CommandEndpoint();
  CommandEndpoint(const CommandEndpoint&) = delete;
  CommandEndpoint& operator=(const CommandEndpoint&) = delete;

  const std::string& socketPath() const { return server_->path(); }

 private:
  struct Place {
    std::string folder;
    std::string socketName;
    bool ownsFolder;  // made for the socket: removed with it
  };
  static Place choosePlace(const std::string& session);

  Place place_;
  WindowCommands commands_;
  std::unique_ptr<CommandServer> server_;
  agent::vorn::endpointregistry::Endpoint publication_;
};

}  // namespace commandsocket
