// A client of the web windows' command socket: the one piece of code that
// connects to a TARVEXWindow's socket, sends it framed `windowMessage`
// envelopes and reads its answers and events back. tarvexctl, the
// end-to-end tests and the benchmark all speak to the host through it, so a
// fix to how frames are written, read or timed out reaches all of them.
// docs/window-protocol.md gives the envelopes and texts.
//
// Everything that goes wrong is thrown: Unreachable when no host of this
// user can be reached (nothing has been sent), ConnectionClosed when the
// host closes or breaks an open connection, TimedOut when an awaited answer
// does not come in time, Refused when the host answers the awaited window
// with an error event. A timeout of next() or await() is not an error: they
// return nothing.
//
// Threading: a CommandClient is used by one thread at a time (it may pass
// from one thread to another between calls); separate clients share
// nothing. The free functions are reentrant.
//
// Ownership: a CommandClient owns its socket and closes it when destroyed;
// envelopes are returned by value.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cefclient_messages.pb.h"
#include "windowframing/framing.h"

namespace windowclient {

using Envelope = cefclient_messages::windowMessage;
using Clock = std::chrono::steady_clock;
using Accepts = std::function<bool(const Envelope&)>;

// No host of this user at the path: it could not be connected to, or the
// process serving it is another user's. Nothing was sent.
class Unreachable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The host closed the connection, or it broke, while it was open.
class ConnectionClosed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An awaited answer did not come in time.
class TimedOut : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The host answered the awaited window with an error event; what() is the
// reason it gave.
class Refused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One connection to a host's command socket.
class CommandClient {
 public:
  // Connects to the socket at `socketPath` and checks, from the kernel's
  // record of the listener, that this user serves it. Throws Unreachable
  // when either fails.
  explicit CommandClient(const std::string& socketPath);
  ~CommandClient();
  CommandClient(const CommandClient&) = delete;
  CommandClient& operator=(const CommandClient&) = delete;

  // Sends `message` as one whole frame. Throws ConnectionClosed when the
  // host has closed the connection (the frame may be partly sent), and
  // windowframing::FrameError when `message` cannot be framed.
  void send(const Envelope& message);

  // Sends `bytes` as they are, frame or not: for tests of what the host
  // does with broken or unfinished frames. Throws ConnectionClosed as
  // send() does.
  void sendBytes(std::string_view bytes);

  // The next envelope from the host, or nothing once `deadline` has
  // passed. Throws ConnectionClosed when the host closes or breaks the
  // connection first, and windowframing::FrameError when what it sent is
  // not a frame (the connection is unusable after either).
  std::optional<Envelope> next(Clock::time_point deadline);

  // The first envelope `accepts` takes; those before it are passed over.
  // Nothing once `deadline` has passed; throws as next() does.
  std::optional<Envelope> await(const Accepts& accepts,
                                Clock::time_point deadline);

  // The answer to a request about `windowId`: the first envelope `answers`
  // takes, waiting at most `patience`. An error event about `windowId`
  // before it ends the wait with Refused (holding the reason); TimedOut
  // when `patience` runs out; otherwise throws as next() does.
  Envelope awaitAnswer(const std::string& windowId, const Accepts& answers,
                       std::chrono::seconds patience);

  // Makes this a slow reader: each read from the socket (64 KiB at most)
  // comes after `pause`. For tests of how the host treats such clients.
  void setReadPause(std::chrono::milliseconds pause) { readPause_ = pause; }

 private:
  // Takes what the socket holds into the decoder, waiting until
  // `deadline` for something to come; false when nothing came.
  bool readSome(Clock::time_point deadline);

  int fd_ = -1;
  windowframing::FrameDecoder decoder_;
  std::chrono::milliseconds readPause_{0};
};

// The window id the host itself answers under (the `list` command's).
inline constexpr std::string_view kHostId = "*";

// The start of the host's answer to `list`: "windows <id> <id> ...".
inline constexpr std::string_view kWindowsPrefix = "windows ";

// An envelope to window `windowId`, to fill in.
Envelope addressedTo(const std::string& windowId);

// An envelope to window `windowId` carrying the text command `command`.
Envelope commandTo(const std::string& windowId, std::string_view command);

// An envelope asking for window `windowId`'s rectangle.
Envelope positionRequestTo(const std::string& windowId);

// The text command `m` carries, or an empty text.
std::string commandOf(const Envelope& m);

// The reason of `m` when it is an error event about `windowId`.
std::optional<std::string> errorReason(const Envelope& m,
                                       std::string_view windowId);

bool isErrorAbout(const Envelope& m, std::string_view windowId);

// Whether `m` tells that window `windowId` has closed.
bool isClosedEvent(const Envelope& m, std::string_view windowId);

// Whether `m` tells that the bridge message `requestId` of window
// `windowId` has its answer.
bool isRepliedEvent(const Envelope& m, std::string_view windowId,
                    std::string_view requestId);

// Whether `m` is the host's answer to `list`.
bool isWindowList(const Envelope& m);

// The window ids of the host's answer to `list`.
std::vector<std::string> listedWindows(const Envelope& m);

}  // namespace windowclient
