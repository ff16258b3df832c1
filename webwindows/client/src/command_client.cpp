/*
 * Opens a Unix stream socket to a host, refuses it unless the kernel reports the listener as this
 * user, and then exchanges framed envelopes over it. send() and sendBytes() write until every byte
 * has gone. Reads take up to 64 KiB at a time into a FrameDecoder. next() takes envelopes from the
 * decoder before it waits on the socket, and await() and awaitAnswer() are loops over next() with
 * a filter. The free functions build envelopes and classify the host's text commands by window id
 * and the texts shared with the host.
 */
#include "windowclient/command_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <sstream>
#include <thread>

#include "windowrules/command_texts.h"

namespace windowclient {
namespace {

namespace texts = windowrules::texts;

// The largest read at once: the host's own read size, so a slow reader
// paces itself in the same steps.
constexpr std::size_t kReadSize = 64 * 1024;

// strerror reads errno, so this must run before any other call that could change it.
std::string lastError() { return std::strerror(errno); }

int connectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path of exactly sizeof sun_path bytes is refused as well, because the copy below includes
  // the terminating NUL.
  if (path.size() >= sizeof address.sun_path) {
    throw Unreachable("socket path too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Unreachable("cannot make a socket: " + lastError());
  int result = 0;
  // A signal that interrupts connect() makes it try again and does not make the host unreachable.
  do {
    result =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // The reason is taken before close(), which may set errno itself.
    const std::string reason = lastError();
    ::close(fd);
    throw Unreachable("cannot connect to " + path + ": " + reason);
  }
  return fd;
}

// Nothing is sent to a socket another user serves: the listener's
// credentials, as the kernel gives them, must be this user's.
void requireServedByThisUser(int fd, const std::string& path) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    throw Unreachable("cannot tell who serves " + path + ": " + lastError() +
                      "; nothing sent");
  }
  // Compared with the effective uid, the identity this process acts as.
  if (credentials.uid != ::geteuid()) {
    throw Unreachable(
        "the command socket " + path + " is served by another user (uid " +
        std::to_string(credentials.uid) + ", process " +
        std::to_string(credentials.pid) + "); not trusted, nothing sent");
  }
}

// Milliseconds left until `deadline` for poll(), at least 0; a far
// deadline waits in steps of a minute rather than overflowing.
int millisecondsUntil(Clock::time_point deadline) {
  // The rounding up keeps a deadline 0.4 ms away from becoming a poll of 0 ms that returns at
  // once. A deadline 90 s away gives 60000, and next() polls again after that step.
  const auto now = Clock::now();
  if (deadline <= now) return 0;
  constexpr auto kLongestStep = std::chrono::minutes(1);
  const auto left =
      deadline - now > kLongestStep
          ? std::chrono::milliseconds(kLongestStep)
          : std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
  return static_cast<int>(left.count());
}

}  // namespace

// connectTo sets fd_ in the initializer list. A throwing constructor body runs no destructor, so
// the catch closes the socket itself before rethrowing.
CommandClient::CommandClient(const std::string& socketPath)
    : fd_(connectTo(socketPath)) {
  try {
    requireServedByThisUser(fd_, socketPath);
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

CommandClient::~CommandClient() { ::close(fd_); }

// encodeFrame runs before anything is written, so a message that cannot be framed sends no bytes.
void CommandClient::send(const Envelope& message) {
  sendBytes(windowframing::encodeFrame(message));
}

// MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE. A
// short write removes the sent prefix and goes round again, and an empty view sends nothing.
void CommandClient::sendBytes(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw ConnectionClosed("the host closed the connection");
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Returns false on a timeout, on a poll or recv interrupted by a signal, and on EAGAIN. next()
// then checks its deadline again, so an interruption neither ends the wait early nor loses bytes.
// The pause comes before every poll, even when bytes are already waiting.
bool CommandClient::readSome(Clock::time_point deadline) {
  if (readPause_.count() > 0) std::this_thread::sleep_for(readPause_);
  pollfd readable{fd_, POLLIN, 0};
  const int ready = ::poll(&readable, 1, millisecondsUntil(deadline));
  if (ready < 0 && errno != EINTR) {
    throw ConnectionClosed("cannot wait on the connection: " + lastError());
  }
  if (ready <= 0) return false;
  char buffer[kReadSize];
  const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return false;
  if (n < 0) {
    throw ConnectionClosed("the connection to the host broke: " + lastError());
  }
  // A recv of 0 bytes is the peer's orderly close, even with half a frame in the decoder.
  if (n == 0) throw ConnectionClosed("the host closed the connection");
  decoder_.feed(buffer, static_cast<std::size_t>(n));
  return true;
}

// The decoder is asked first, so frames already read, several from one read, come back without
// touching the socket, even once the deadline has passed. readSome's result is not needed, because
// the loop asks the decoder and checks the clock again either way.
std::optional<Envelope> CommandClient::next(Clock::time_point deadline) {
  for (;;) {
    if (auto message = decoder_.nextEnvelope()) return message;
    if (Clock::now() >= deadline) return std::nullopt;
    readSome(deadline);
  }
}

// Envelopes that `accepts` rejects are dropped and are not kept for later calls.
std::optional<Envelope> CommandClient::await(const Accepts& accepts,
                                             Clock::time_point deadline) {
  while (auto message = next(deadline)) {
    if (accepts(*message)) return message;
  }
  return std::nullopt;
}

// The deadline is fixed once, so passed-over envelopes do not extend the wait. The error check
// comes before `answers`, so an error event about `windowId` ends the wait even when `answers`
// would take it, while errors about other windows are passed over.
Envelope CommandClient::awaitAnswer(const std::string& windowId,
                                    const Accepts& answers,
                                    std::chrono::seconds patience) {
  const auto deadline = Clock::now() + patience;
  while (auto message = next(deadline)) {
    if (auto reason = errorReason(*message, windowId)) throw Refused(*reason);
    if (answers(*message)) return *message;
  }
  // With a patience of 1 s the text is "no answer within 1 s".
  throw TimedOut("no answer within " + std::to_string(patience.count()) + " s");
}

Envelope addressedTo(const std::string& windowId) {
  Envelope message;
  message.set_windowid(windowId);
  return message;
}

Envelope commandTo(const std::string& windowId, std::string_view command) {
  Envelope message = addressedTo(windowId);
  message.mutable_command()->set_command(std::string(command));
  return message;
}

// mutable_getpositioninfo() makes the field present even with all four values zero, and
// has_getpositioninfo() reports that presence.
Envelope positionRequestTo(const std::string& windowId) {
  Envelope message = addressedTo(windowId);
  auto* get = message.mutable_getpositioninfo();
  get->set_x(0);
  get->set_y(0);
  get->set_width(0);
  get->set_height(0);
  return message;
}

// An envelope without a command and a command with empty text give the same result.
std::string commandOf(const Envelope& m) {
  return m.has_command() ? m.command().command() : std::string();
}

std::optional<std::string> errorReason(const Envelope& m,
                                       std::string_view windowId) {
  // Only command envelopes about `windowId` qualify. In the tests "error no such window" gives "no
  // such window", while "errorless" gives nothing.
  if (m.windowid() != windowId || !m.has_command()) return std::nullopt;
  return texts::argumentOf(m.command().command(), texts::kErrorPrefix);
}

bool isErrorAbout(const Envelope& m, std::string_view windowId) {
  return errorReason(m, windowId).has_value();
}

bool isClosedEvent(const Envelope& m, std::string_view windowId) {
  return m.windowid() == windowId && m.has_command() &&
         m.command().command() == texts::kClosed;
}

bool isRepliedEvent(const Envelope& m, std::string_view windowId,
                    std::string_view requestId) {
  return m.windowid() == windowId && m.has_command() &&
         m.command().command() == texts::replied(requestId);
}

// The host's id must match, and the text must start with "windows " including its space, so
// "windows " counts and "windowsill" does not.
bool isWindowList(const Envelope& m) {
  return m.windowid() == kHostId && m.has_command() &&
         texts::argumentOf(m.command().command(), kWindowsPrefix).has_value();
}

// Words split on whitespace, so repeated spaces give no empty ids. An envelope that is not a list
// gives an empty vector through value_or("").
std::vector<std::string> listedWindows(const Envelope& m) {
  std::vector<std::string> ids;
  std::istringstream words(
      texts::argumentOf(commandOf(m), kWindowsPrefix).value_or(""));
  for (std::string id; words >> id;) ids.push_back(id);
  return ids;
}

}  // namespace windowclient
