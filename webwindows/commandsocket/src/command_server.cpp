/*
 * Runs the command socket: a listening Unix socket watched by GLib, and for each accepted client a
 * read watch that feeds a frame decoder and hands every complete envelope to the handler. Outgoing
 * envelopes become one shared Frame queued on each receiving client and written without blocking,
 * with a write watch only while a socket is full. A one-second timer closes clients stalled
 * mid-frame or not reading, then resumes paused reading. Frame counts its bytes in pendingOutput_,
 * and while a handler runs (dispatching_) drops wait in dropped_ until readFrom no longer uses the
 * client.
 */
#include "command_server.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>

#include "diaglog/diaglog.h"
#include "windowrules/command_texts.h"

namespace commandsocket {
namespace {

ostra::log::diagnostic_logger commandChannel("browserclient::commands");
constexpr ostra::log::Severity kInformation = 8;
constexpr ostra::log::Severity kError = 512;

using Clock = std::chrono::steady_clock;

// The length check comes before the memcpy so that the path and its terminating NUL fit in
// sun_path; bind fails if anything already exists at `path`, so a stale socket must be removed
// first.
int makeListeningSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (!CommandServer::fitsSocketAddress(path)) {
    throw std::runtime_error("command socket path too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd =
      ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("cannot make the command socket");
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0) {
    // errno is read before close, which may overwrite it.
    const std::string reason = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("cannot listen at " + path + ": " + reason);
  }
  return fd;
}

}  // namespace

// Strictly less, to leave room for the NUL: with Linux's 108-byte sun_path, a path of 107 bytes
// fits and one of 108 does not.
bool CommandServer::fitsSocketAddress(const std::string& socketPath) {
  return socketPath.size() < sizeof(sockaddr_un::sun_path);
}

// One framed envelope on its way to clients; its bytes are counted in the
// server's total while any client's queue holds it.
struct CommandServer::Frame {
  // The counter is shared so each Frame can lower it in its destructor, which runs when the last
  // queue or holder releases the frame.
  Frame(std::string framed, std::shared_ptr<std::size_t> total)
      : bytes(std::move(framed)), total_(std::move(total)) {
    *total_ += bytes.size();
  }
  ~Frame() { *total_ -= bytes.size(); }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  const std::string bytes;

 private:
  std::shared_ptr<std::size_t> total_;
};

struct CommandServer::Client {
  CommandServer* server = nullptr;
  ClientId id = 0;
  int fd = -1;
  long pid = 0;
  unsigned readWatch = 0;
  unsigned writeWatch = 0;
  bool readingPaused = false;  // unfinished frames are over their total
  windowframing::FrameDecoder decoder;
  std::deque<SharedFrame> queue;   // frames not yet written, in order
  std::size_t writtenOfFront = 0;  // bytes of queue.front() written
  std::size_t queuedBytes = 0;     // bytes of the queue not yet written
  std::size_t missed = 0;          // events left out since last told
  // Restarted whenever the socket accepts bytes or an empty queue receives a frame; the stall
  // check compares it with kReaderPatience.
  Clock::time_point lastTaken = Clock::now();  // the socket last took bytes
  // The zero time point means no frame is in progress.
  Clock::time_point partialSince{};            // when a frame in progress began
};

CommandServer::CommandServer(std::string socketPath, Handler handler)
    : path_(std::move(socketPath)), handler_(std::move(handler)) {
  // If this throws, no GLib source has been added yet, so nothing is left behind.
  listenFd_ = makeListeningSocket(path_);
  listenWatch_ =
      g_unix_fd_add(listenFd_, G_IO_IN,
                    reinterpret_cast<GUnixFDSourceFunc>(&onConnection), this);
  stallTimer_ = g_timeout_add_seconds(1, &onStallCheck, this);
  commandChannel.write(kInformation, "listening for window commands at ",
                       path_);
}

// Sources are removed before their descriptors are closed so that no callback runs on a closed fd.
CommandServer::~CommandServer() {
  g_source_remove(listenWatch_);
  g_source_remove(stallTimer_);
  for (auto& client : clients_) {
    if (client->readWatch) g_source_remove(client->readWatch);
    if (client->writeWatch) g_source_remove(client->writeWatch);
    ::close(client->fd);
  }
  ::close(listenFd_);
  ::unlink(path_.c_str());
}

int CommandServer::onConnection(int, unsigned, void* self) {
  static_cast<CommandServer*>(self)->accept();
  return G_SOURCE_CONTINUE;
}

// Accepts until accept4 fails (EAGAIN once the nonblocking backlog is empty), so one wakeup takes
// every waiting connection.
void CommandServer::accept() {
  for (;;) {
    const int fd =
        ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // If getsockopt fails, credentials stays zeroed and the record shows process 0.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        credentials.uid != ::geteuid()) {
      commandChannel.write(kError, "refused a command client of another user, ",
                           "process ", credentials.pid);
      ::close(fd);
      continue;
    }
    if (clients_.size() >= kMaxClients) {
      commandChannel.write(kError,
                           "refused a command client: too many "
                           "clients, process ",
                           credentials.pid);
      ::close(fd);
      continue;
    }
    auto client = std::make_unique<Client>();
    client->server = this;
    client->id = nextClientId_++;
    client->fd = fd;
    client->pid = credentials.pid;
    // The watch's data points at the heap Client, which stays put while the vector of unique_ptrs
    // grows.
    client->readWatch = g_unix_fd_add(
        fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        reinterpret_cast<GUnixFDSourceFunc>(&onClientReadable), client.get());
    clients_.push_back(std::move(client));
  }
}

int CommandServer::onClientReadable(int, unsigned, void* data) {
  auto* client = static_cast<Client*>(data);
  CommandServer* server = client->server;
  if (server->readFrom(*client)) return G_SOURCE_CONTINUE;
  return G_SOURCE_REMOVE;  // readFrom dropped the client
}

// Hands every complete envelope to the handler; false once the client is
// dropped or its reading paused.
bool CommandServer::readFrom(Client& client) {
  // Checked before reading, so the total can exceed the cap by at most one read per client;
  // returning false ends this watch until resumeReading adds a new one.
  if (unfinishedInput() >= kMaxUnfinishedInputTotal) {
    pauseReading(client);
    return false;
  }
  char buffer[64 * 1024];
  // One read per callback; the level-triggered watch fires again while more bytes wait.
  const ssize_t n = ::read(client.fd, buffer, sizeof buffer);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    // Zeroed so drop does not remove the source that is dispatching; returning false removes it.
    client.readWatch = 0;
    drop(client, "");
    return false;
  }
  if (n < 0) return true;
  client.decoder.feed(buffer, static_cast<std::size_t>(n));
  const ClientId from = client.id;
  try {
    // While set, failed sends from the handler are only recorded in dropped_, because erasing a
    // client here would destroy `client` and its decoder mid-loop.
    dispatching_ = true;
    while (auto message = client.decoder.nextEnvelope()) {
      handler_(*message, from);
    }
    dispatching_ = false;
  } catch (const windowframing::FrameError& error) {
    dispatching_ = false;
    client.readWatch = 0;
    drop(client, std::string("unreadable frame: ") + error.what());
    dropFailed();
    return false;
  }
  // A frame in progress is timed from its first byte, however slowly the
  // rest trickles in. Between frames the decoder starts afresh, so the room
  // a large frame took is given back.
  if (!client.decoder.pendingBytes()) {
    client.partialSince = Clock::time_point{};
    client.decoder = windowframing::FrameDecoder();
  } else if (client.partialSince == Clock::time_point{}) {
    client.partialSince = Clock::now();
  }
  // Clients that failed while the handler sent are dropped now.
  dropFailed();
  // The handler's sends may have dropped this very client, so it is looked up again rather than
  // assumed present.
  return std::ranges::any_of(clients_,
                             [&](const auto& c) { return c.get() == &client; });
}

// A sum over at most kMaxClients decoders, taken on each read and each stall check.
std::size_t CommandServer::unfinishedInput() const {
  std::size_t total = 0;
  for (const auto& client : clients_) total += client->decoder.pendingBytes();
  return total;
}

// Reading waits (the stall check resumes it) while the clients' unfinished
// frames hold their total; a sender that stalls meanwhile is closed.
void CommandServer::pauseReading(Client& client) {
  client.readWatch = 0;  // the watch ends as its callback returns false
  client.readingPaused = true;
}

// All paused clients resume together, and only once the total is back under the cap.
void CommandServer::resumeReading() {
  if (unfinishedInput() >= kMaxUnfinishedInputTotal) return;
  for (auto& client : clients_) {
    if (!client->readingPaused) continue;
    client->readingPaused = false;
    client->readWatch = g_unix_fd_add(
        client->fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        reinterpret_cast<GUnixFDSourceFunc>(&onClientReadable), client.get());
  }
}

CommandServer::SharedFrame CommandServer::makeFrame(const Envelope& message) {
  std::string framed;
  windowframing::appendFrame(framed, message);
  // The frame counts toward pendingOutput_ from here on, before any client queues it.
  return std::make_shared<const Frame>(std::move(framed), pendingOutput_);
}

void CommandServer::broadcast(const Envelope& message) {
  const SharedFrame frame = makeFrame(message);
  for (auto& client : clients_) deliver(*client, frame, Kind::Event);
  // Inside a handler, readFrom drops the failed clients once dispatch is over.
  if (!dispatching_) dropFailed();
}

void CommandServer::sendTo(ClientId to, const Envelope& message) {
  const auto found = std::ranges::find_if(
      clients_, [&](const auto& client) { return client->id == to; });
  if (found == clients_.end()) return;  // gone meanwhile
  deliver(**found, makeFrame(message), Kind::Answer);
  if (!dispatching_) dropFailed();
}

// Queues `frame` for `client` within the limits (see the header).
void CommandServer::deliver(Client& client, const SharedFrame& frame,
                            Kind kind) {
  // A client already marked for dropping gets nothing more.
  if (std::ranges::find(dropped_, &client) != dropped_.end()) return;
  const std::size_t size = frame->bytes.size();
  // The total counts this frame already (from its making), once.
  const bool fits =
      client.queue.empty() || (client.queuedBytes + size <= kMaxPendingOutput &&
                               *pendingOutput_ <= kMaxPendingOutputTotal);
  if (!fits) {
    if (kind == Kind::Answer) {
      commandChannel.write(kError,
                           "closing a command client that does not read "
                           "its answers, process ",
                           client.pid);
      dropped_.push_back(&client);
    } else {
      ++client.missed;
    }
    return;
  }
  // Without this reset, a client idle for long would look as if its socket had taken nothing for
  // all that time.
  if (client.queue.empty()) client.lastTaken = Clock::now();
  client.queue.push_back(frame);
  client.queuedBytes += size;
  // With a write watch already set, it will write the frame. A failed write only marks the client,
  // because broadcast is still iterating over clients_.
  if (!client.writeWatch && !flush(client)) dropped_.push_back(&client);
}

void CommandServer::dropFailed() {
  // The list is emptied before the loop; a client listed twice is harmless because drop ignores
  // clients no longer present.
  for (Client* failed : std::exchange(dropped_, {})) drop(*failed, "");
}

int CommandServer::onClientWritable(int, unsigned, void* data) {
  auto* client = static_cast<Client*>(data);
  if (client->server->flush(*client) && !client->queue.empty()) {
    return G_SOURCE_CONTINUE;
  }
  // Cleared so the next deliver writes directly instead of waiting on a watch that is ending.
  client->writeWatch = 0;
  return G_SOURCE_REMOVE;
}

// Writes what the socket takes now; false when the client has gone.
bool CommandServer::flush(Client& client) {
  while (!client.queue.empty()) {
    const std::string& bytes = client.queue.front()->bytes;
    const ssize_t n =
        ::send(client.fd, bytes.data() + client.writtenOfFront,
               bytes.size() - client.writtenOfFront, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    // Zero bytes or any other error means the client is gone.
    if (n <= 0) return false;
    client.lastTaken = Clock::now();
    // Partial writes resume at the offset: if a 100-byte frame takes 60, the next send starts at
    // byte 60 with 40 left.
    client.writtenOfFront += static_cast<std::size_t>(n);
    client.queuedBytes -= static_cast<std::size_t>(n);
    if (client.writtenOfFront == bytes.size()) {
      client.queue.pop_front();
      client.writtenOfFront = 0;
      // The notice joins the now-empty queue and this loop goes on to write it.
      if (client.queue.empty() && client.missed) tellMissed(client);
    }
  }
  if (!client.queue.empty() && !client.writeWatch) {
    client.writeWatch = g_unix_fd_add(
        client.fd, G_IO_OUT,
        reinterpret_cast<GUnixFDSourceFunc>(&onClientWritable), &client);
  }
  return true;
}

// A client that fell behind hears how much it missed once it has caught
// up, so it knows to ask again for what it needs.
void CommandServer::tellMissed(Client& client) {
  // The window id "*" marks the notice as concerning no single window.
  Envelope notice;
  notice.set_windowid("*");
  notice.mutable_command()->set_command(windowrules::texts::error(
      std::string(windowrules::texts::kMissedPrefix) +
      std::to_string(client.missed) +
      " events: they came faster than this client read them"));
  // Reset before queuing, so later missed events count from zero.
  client.missed = 0;
  const SharedFrame frame = makeFrame(notice);
  client.queue.push_back(frame);
  client.queuedBytes += frame->bytes.size();
}

int CommandServer::onStallCheck(void* self) {
  auto* server = static_cast<CommandServer*>(self);
  const auto now = Clock::now();
  // Clients are collected first because drop erases from clients_ during the scan.
  std::vector<Client*> stalled;
  std::vector<Client*> notReading;
  for (auto& client : server->clients_) {
    // else-if keeps a client in at most one list, so it is dropped once with one reason.
    if (client->partialSince != Clock::time_point{} &&
        now - client->partialSince > kStalledFrameLimit) {
      stalled.push_back(client.get());
    } else if (client->missed && !client->queue.empty() &&
               now - client->lastTaken > kReaderPatience) {
      notReading.push_back(client.get());
    }
  }
  for (Client* client : stalled) server->drop(*client, "half a frame stalled");
  for (Client* client : notReading) {
    commandChannel.write(kError,
                         "closing a command client that does not read "
                         "its events, process ",
                         client->pid);
    server->drop(*client, "");
  }
  // Runs after the drops, whose decoders no longer count toward unfinished input.
  server->resumeReading();
  return G_SOURCE_CONTINUE;
}

void CommandServer::drop(Client& client, const std::string& why) {
  const auto found = std::ranges::find_if(
      clients_, [&](const auto& c) { return c.get() == &client; });
  // A client not found (already dropped) is a no-op.
  if (found == clients_.end()) return;
  if (!why.empty()) {
    commandChannel.write(kError, "closing a command client, process ",
                         client.pid, ": ", why);
  }
  if (client.readWatch) g_source_remove(client.readWatch);
  if (client.writeWatch) g_source_remove(client.writeWatch);
  ::close(client.fd);
  // Erasing destroys the Client; its queued frames are released, lowering pendingOutput_. Callers
  // must not touch `client` afterwards.
  clients_.erase(found);
}

}  // namespace commandsocket
