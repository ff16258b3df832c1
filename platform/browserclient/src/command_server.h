// The window host's command endpoint: a Unix-domain stream socket on which
// the product's components (and tarvexctl) send framed `windowMessage`
// envelopes to the windows and hear every reply and event.
//
// Only processes of this user may connect (checked from the peer's
// credentials); others are closed at once with a record. A client that
// sends a frame that cannot be read, leaves half a frame for longer than
// kStalledFrameLimit, or does not read its events until kMaxPendingOutput
// bytes wait for it, is closed with a record; the host and every other
// client go on. Nothing ever blocks the main loop on a client.
//
// Threading: the GTK main thread only; every callback runs from the
// default main context (no thread and no lock of its own). Ownership: the
// server owns its socket, its folder and its clients; destroying it closes
// them and removes the socket file.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cefclient_messages.pb.h"
#include "windowframing/framing.h"

namespace browserclient_detail {

inline constexpr std::size_t kMaxPendingOutput = 16u << 20;
inline constexpr auto kStalledFrameLimit = std::chrono::seconds(10);
inline constexpr std::size_t kMaxClients = 256;

class CommandServer {
 public:
  // Whether `socketPath` fits a Unix socket's address (107 bytes).
  static bool fitsSocketAddress(const std::string& socketPath);

  using Envelope = cefclient_messages::windowMessage;
  // Handles one envelope from a client; what it sends goes to `broadcast`.
  using Handler = std::function<void(const Envelope&)>;

  // Listens at `socketPath` (whose folder must be private to this user).
  // Throws std::runtime_error when the socket cannot be made.
  CommandServer(std::string socketPath, Handler handler);
  ~CommandServer();
  CommandServer(const CommandServer&) = delete;
  CommandServer& operator=(const CommandServer&) = delete;

  // Sends `message` to every connected client.
  void broadcast(const Envelope& message);

  const std::string& path() const { return path_; }
  std::size_t clientCount() const { return clients_.size(); }

 private:
  struct Client;

  static int onConnection(int fd, unsigned condition, void* self);
  static int onClientReadable(int fd, unsigned condition, void* client);
  static int onClientWritable(int fd, unsigned condition, void* client);
  static int onStallCheck(void* self);
  void accept();
  bool readFrom(Client& client);
  bool flush(Client& client);
  void drop(Client& client, const std::string& why);

  std::string path_;
  Handler handler_;
  int listenFd_ = -1;
  unsigned listenWatch_ = 0;
  unsigned stallTimer_ = 0;
  std::vector<std::unique_ptr<Client>> clients_;
  bool dispatching_ = false;  // a handler runs: drop clients later
  std::vector<Client*> dropped_;
};

}  // namespace browserclient_detail
