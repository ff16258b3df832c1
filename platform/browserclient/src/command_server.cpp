/*
 * Serves framed envelopes over a Unix stream socket from the GLib main loop without blocking it.
 * accept admits peers of the same effective uid up to kMaxClients; each client's read watch feeds
 * its FrameDecoder, and every complete envelope goes to the handler. broadcast frames a message
 * once and queues it on every client, sending at once and adding a write watch when the socket is
 * full. Clients that fail while a handler runs are collected in dropped_ and dropped afterwards,
 * because dropping destroys the Client that readFrom and broadcast are still using. A one-second
 * timer drops clients whose half-read frame is older than kStalledFrameLimit.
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
#include <stdexcept>

#include "diaglog/diaglog.h"

namespace browserclient_detail {
namespace {

ostra::log::diagnostic_logger commandChannel("browserclient::commands");
constexpr ostra::log::Severity kInformation = 8;
constexpr ostra::log::Severity kError = 512;

using Clock = std::chrono::steady_clock;

// The socket is non-blocking and close-on-exec; bind fails when anything already exists at `path`,
// which the fresh folder rules out.
int makeListeningSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (!CommandServer::fitsSocketAddress(path)) {
    throw std::runtime_error("command socket path too long: " + path);
  }
  // Copies the terminating NUL too; fitsSocketAddress has already made sure it fits.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd =
      ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("cannot make the command socket");
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 64) != 0) {
    // Saved before close, which may change errno.
    const std::string reason = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("cannot listen at " + path + ": " + reason);
  }
  return fd;
}

}  // namespace

bool CommandServer::fitsSocketAddress(const std::string& socketPath) {
  // Strictly less, leaving room for the NUL: with Linux's 108-byte sun_path, a 107-byte path fits
  // and a 108-byte one does not.
  return socketPath.size() < sizeof(sockaddr_un::sun_path);
}

// One connected peer; readWatch and writeWatch are GLib source ids, 0 meaning none, and a zero
// partialSince means no frame is half read.
struct CommandServer::Client {
  CommandServer* server = nullptr;
  int fd = -1;
  long pid = 0;
  unsigned readWatch = 0;
  unsigned writeWatch = 0;
  windowframing::FrameDecoder decoder;
  std::string pending;               // framed envelopes not yet written
  Clock::time_point partialSince{};  // when a frame in progress began
};

CommandServer::CommandServer(std::string socketPath, Handler handler)
    : path_(std::move(socketPath)), handler_(std::move(handler)) {
  listenFd_ = makeListeningSocket(path_);
  listenWatch_ =
      g_unix_fd_add(listenFd_, G_IO_IN,
                    reinterpret_cast<GUnixFDSourceFunc>(&onConnection), this);
  // Polls every second for stalled partial frames; see onStallCheck.
  stallTimer_ = g_timeout_add_seconds(1, &onStallCheck, this);
  commandChannel.write(kInformation, "listening for window commands at ",
                       path_);
}

// Sources are removed before their descriptors are closed, so no callback runs on a closed fd;
// unlinking the socket lets the endpoint remove its folder.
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
  // Keeps the listening watch alive for later connections.
  return G_SOURCE_CONTINUE;
}

void CommandServer::accept() {
  // Drains every pending connection in one wake-up; accept4 on the non-blocking socket fails once
  // the queue is empty, which ends the loop.
  for (;;) {
    const int fd =
        ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // SO_PEERCRED reports the peer's uid and pid at connect time; a peer of another uid, or one
    // whose credentials cannot be read (pid logged as 0), is closed.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        credentials.uid != ::geteuid()) {
      commandChannel.write(kError, "refused a command client of another user, ",
                           "process ", credentials.pid);
      ::close(fd);
      continue;
    }
    // At 256 clients the next connection is closed at once.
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
    client->fd = fd;
    client->pid = credentials.pid;
    // The Client is heap-allocated, so this pointer stays valid as clients_ grows.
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
  // readFrom cleared readWatch before dropping, so drop left this source alone and GLib removes it
  // on this return.
  return G_SOURCE_REMOVE;  // readFrom dropped the client
}

// Hands every complete envelope to the handler; false once the client is
// dropped.
bool CommandServer::readFrom(Client& client) {
  // A 64 KiB buffer; one read may hold several envelopes or part of one.
  char buffer[64 * 1024];
  const ssize_t n = ::read(client.fd, buffer, sizeof buffer);
  // EOF or a real error drops the client silently; EAGAIN and EINTR just wait for the next
  // wake-up.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    client.readWatch = 0;
    drop(client, "");
    return false;
  }
  if (n < 0) return true;
  client.decoder.feed(buffer, static_cast<std::size_t>(n));
  try {
    // While set, broadcast queues failed clients instead of erasing them, since erasing could free
    // `client` under this loop.
    dispatching_ = true;
    while (auto message = client.decoder.nextEnvelope()) handler_(*message);
    dispatching_ = false;
  } catch (const windowframing::FrameError& error) {
    dispatching_ = false;
    client.readWatch = 0;
    drop(client, std::string("unreadable frame: ") + error.what());
    // Clients a broadcast queued before the bad frame are dropped too.
    for (Client* failed : std::exchange(dropped_, {})) drop(*failed, "");
    return false;
  }
  // A frame in progress is timed from its first byte, however slowly the
  // rest trickles in.
  if (!client.decoder.pendingBytes()) {
    client.partialSince = Clock::time_point{};
  } else if (client.partialSince == Clock::time_point{}) {
    client.partialSince = Clock::now();
  }
  // Clients that failed while the handler broadcast are dropped now.
  for (Client* failed : std::exchange(dropped_, {})) drop(*failed, "");
  return std::ranges::any_of(clients_,
                             [&](const auto& c) { return c.get() == &client; });
}

void CommandServer::broadcast(const Envelope& message) {
  std::string frame;
  windowframing::appendFrame(frame, message);
  for (auto& client : clients_) {
    // With 16 MiB (16,777,216 bytes) as the limit, a client holding 16,777,000 pending bytes is
    // dropped by a 300-byte frame; its pending is cleared and it is queued, not erased, keeping
    // this loop's iterator valid.
    if (client->pending.size() + frame.size() > kMaxPendingOutput) {
      commandChannel.write(kError,
                           "closing a command client that does not "
                           "read its events, process ",
                           client->pid);
      client->pending.clear();
      dropped_.push_back(client.get());
      continue;
    }
    client->pending += frame;
    // With a write watch active, pending is drained by onClientWritable, so the new frame simply
    // waits behind it.
    if (!client->writeWatch && !flush(*client))
      dropped_.push_back(client.get());
  }
  if (!dispatching_) {
    for (Client* failed : std::exchange(dropped_, {})) drop(*failed, "");
  }
}

int CommandServer::onClientWritable(int, unsigned, void* data) {
  auto* client = static_cast<Client*>(data);
  // The watch stays while data remains; it ends when all is sent or the send failed.
  if (client->server->flush(*client) && !client->pending.empty()) {
    return G_SOURCE_CONTINUE;
  }
  client->writeWatch = 0;
  return G_SOURCE_REMOVE;
}

// Writes what the socket takes now; false when the client has gone.
bool CommandServer::flush(Client& client) {
  while (!client.pending.empty()) {
    const ssize_t n = ::send(client.fd, client.pending.data(),
                             client.pending.size(), MSG_NOSIGNAL);
    // MSG_NOSIGNAL makes a vanished peer an EPIPE error rather than SIGPIPE; a partial send erases
    // only what went out.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) return false;
    client.pending.erase(0, static_cast<std::size_t>(n));
  }
  // Writing resumes when the socket takes more; the check avoids a second watch when called from
  // onClientWritable.
  if (!client.pending.empty() && !client.writeWatch) {
    client.writeWatch = g_unix_fd_add(
        client.fd, G_IO_OUT,
        reinterpret_cast<GUnixFDSourceFunc>(&onClientWritable), &client);
  }
  return true;
}

int CommandServer::onStallCheck(void* self) {
  auto* server = static_cast<CommandServer*>(self);
  const auto now = Clock::now();
  // Collected first, since drop erases from clients_ and would invalidate this loop.
  std::vector<Client*> stalled;
  for (auto& client : server->clients_) {
    if (client->partialSince != Clock::time_point{} &&
        now - client->partialSince > kStalledFrameLimit) {
      stalled.push_back(client.get());
    }
  }
  for (Client* client : stalled) server->drop(*client, "half a frame stalled");
  return G_SOURCE_CONTINUE;
}

void CommandServer::drop(Client& client, const std::string& why) {
  const auto found = std::ranges::find_if(
      clients_, [&](const auto& c) { return c.get() == &client; });
  // A client queued twice, or already gone, is ignored.
  if (found == clients_.end()) return;
  if (!why.empty()) {
    commandChannel.write(kError, "closing a command client, process ",
                         client.pid, ": ", why);
  }
  if (client.readWatch) g_source_remove(client.readWatch);
  if (client.writeWatch) g_source_remove(client.writeWatch);
  ::close(client.fd);
  // Erasing destroys the Client; pointers to it must not be used afterwards.
  clients_.erase(found);
}

}  // namespace browserclient_detail
