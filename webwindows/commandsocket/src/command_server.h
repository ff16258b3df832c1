// The window host's command endpoint: a Unix-domain stream socket on which
// the product's components (and tarvexctl) send framed `windowMessage`
// envelopes to the windows and hear the answers and events.
//
// Who hears what: an answer to a client's own request (sendTo) goes to
// that client alone; an event (broadcast) goes to every client. A frame
// is shared by the clients it goes to, not copied.
//
// Limits, so that no client can close another or grow the host without
// bound:
// - Output: any one frame is taken by a client whose queue is empty, so
//   no frame the host may send (at most windowframing::kMaxFrameSize) is
//   undeliverable. Behind it at most kMaxPendingOutput bytes wait for a
//   client, and at most kMaxPendingOutputTotal bytes for all of them. An
//   event that does not fit is left out for that client, which is told,
//   once its queue has emptied, how many it missed ("error missed <n>
//   events ..."); an answer that does not fit closes that client alone. A
//   client whose socket has taken nothing for kReaderPatience while events
//   were left out for it does not read: it is closed with a record.
// - Input: a client that sends a frame that cannot be read, or leaves half
//   a frame for longer than kStalledFrameLimit, is closed with a record.
//   Unfinished frames of all clients together hold at most
//   kMaxUnfinishedInputTotal bytes (plus one read, 64 KiB, a client):
//   beyond that, reading from clients waits until frames finish or their
//   senders are closed as stalled.
// - At most kMaxClients clients at once.
// In all, the socket holds at most about 128 + 256 + 64 MiB. Nothing ever
// blocks the main loop on a client; the host and every other client go on.
//
// Only processes of this user may connect (checked from the peer's
// credentials); others are closed at once with a record.
//
// Threading: the GTK main thread only; every callback runs from the
// default main context (no thread and no lock of its own). Ownership: the
// server owns its socket, its folder and its clients; destroying it closes
// them and removes the socket file.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cefclient_messages.pb.h"
#include "windowframing/framing.h"

namespace commandsocket {

inline constexpr std::size_t kMaxPendingOutput = 16u << 20;
inline constexpr std::size_t kMaxPendingOutputTotal = 256u << 20;
inline constexpr std::size_t kMaxUnfinishedInputTotal = 128u << 20;
inline constexpr auto kStalledFrameLimit = std::chrono::seconds(10);
inline constexpr auto kReaderPatience = std::chrono::seconds(2);
inline constexpr std::size_t kMaxClients = 256;

class CommandServer {
 public:
  // Whether `socketPath` fits a Unix socket's address (107 bytes).
  static bool fitsSocketAddress(const std::string& socketPath);

  using Envelope = cefclient_messages::windowMessage;
  // Names a connected client for as long as the server lives (never reused).
  using ClientId = std::uint64_t;
  // Handles one envelope from client `from`; its answers go to sendTo(from),
  // its events to broadcast.
  using Handler = std::function<void(const Envelope&, ClientId from)>;

  // Listens at `socketPath` (whose folder must be private to this user).
  // Throws std::runtime_error when the socket cannot be made.
  CommandServer(std::string socketPath, Handler handler);
  ~CommandServer();
  CommandServer(const CommandServer&) = delete;
  CommandServer& operator=(const CommandServer&) = delete;

  // Sends the event `message` to every connected client.
  void broadcast(const Envelope& message);
  // Sends the answer `message` to client `to`, if it is still connected.
  void sendTo(ClientId to, const Envelope& message);

  const std::string& path() const { return path_; }
  std::size_t clientCount() const { return clients_.size(); }

 private:
  struct Client;
  struct Frame;
  using SharedFrame = std::shared_ptr<const Frame>;
  enum class Kind { Answer, Event };

  static int onConnection(int fd, unsigned condition, void* self);
  static int onClientReadable(int fd, unsigned condition, void* client);
  static int onClientWritable(int fd, unsigned condition, void* client);
  static int onStallCheck(void* self);
  void accept();
  bool readFrom(Client& client);
  void pauseReading(Client& client);
  void resumeReading();
  std::size_t unfinishedInput() const;
  SharedFrame makeFrame(const Envelope& message);
  void deliver(Client& client, const SharedFrame& frame, Kind kind);
  bool flush(Client& client);
  void tellMissed(Client& client);
  void dropFailed();
  void drop(Client& client, const std::string& why);

  std::string path_;
  Handler handler_;
  int listenFd_ = -1;
  unsigned listenWatch_ = 0;
  unsigned stallTimer_ = 0;
  std::vector<std::unique_ptr<Client>> clients_;
  ClientId nextClientId_ = 1;
  // Bytes of the frames waiting for clients, each counted once.
  std::shared_ptr<std::size_t> pendingOutput_ =
      std::make_shared<std::size_t>(0);
  bool dispatching_ = false;  // a handler runs: drop clients later
  std::vector<Client*> dropped_;
};

}  // namespace commandsocket
