// The command endpoint of one running message loop: a private folder with
// the command socket in it, the server on that socket, the windows' events
// passed to its clients, and the socket's path published for the product
// session (key "TarvexWindowCommandSocket") when there is one.
//
// The folder is made fresh (mkdtemp, mode 0700) in $XDG_RUNTIME_DIR, or in
// /tmp without it, so no other user can have planted anything in it.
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

namespace browserclient_detail {

inline constexpr char kCommandSocketKey[] = "TarvexWindowCommandSocket";

class CommandEndpoint {
 public:
  // Throws std::runtime_error when no socket can be made.
  CommandEndpoint();
  ~CommandEndpoint();
  CommandEndpoint(const CommandEndpoint&) = delete;
  CommandEndpoint& operator=(const CommandEndpoint&) = delete;

  const std::string& socketPath() const { return server_->path(); }

 private:
  std::string folder_;
  WindowCommands commands_;
  std::unique_ptr<CommandServer> server_;
  agent::vorn::endpointregistry::Endpoint publication_;
};

}  // namespace browserclient_detail
