// Length-delimited framing of window messages on a byte stream: each frame
// is the serialised message preceded by its length as a base-128 varint
// (protobuf's usual length-delimited form). The web helper, the native
// window stand-in and the command clients all read and write their
// `cefclient_messages::windowMessage` envelopes through this one unit.
//
// Limits: a frame longer than kMaxFrameSize is refused before any of it is
// buffered, and so is a length prefix longer than ten bytes; a frame whose
// bytes do not parse as an initialised envelope is refused too. Refusals
// throw FrameError; the stream is unusable after one (the caller drops the
// connection).
//
// Threading: a FrameDecoder is a plain value owned by its caller, used by
// one thread at a time. The free functions are reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "cefclient_messages.pb.h"

namespace windowframing {

// The largest message a frame may carry.
inline constexpr std::size_t kMaxFrameSize = 64u << 20;

// A frame that is too long, has a malformed length or does not parse.
class FrameError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Appends `message`, framed, to `out`. Throws FrameError when the message is
// larger than kMaxFrameSize or lacks required fields.
void appendFrame(std::string& out,
                 const cefclient_messages::windowMessage& message);

// `message` framed, as one string.
std::string encodeFrame(const cefclient_messages::windowMessage& message);

// Parses one frame's payload (without its length prefix) into an envelope.
// Throws FrameError when it does not parse or is not initialised.
cefclient_messages::windowMessage parseEnvelope(std::string_view payload);

// Splits a byte stream into frames, whatever sizes the stream arrives in.
class FrameDecoder {
 public:
  // Takes the next bytes of the stream.
  void feed(const char* data, std::size_t size);

  // The next complete frame's payload, or nothing while more bytes are
  // needed. Throws FrameError on an oversized or malformed length prefix.
  std::optional<std::string> nextPayload();

  // The next complete frame as an envelope (see parseEnvelope), or nothing
  // while more bytes are needed.
  std::optional<cefclient_messages::windowMessage> nextEnvelope();

  // Bytes received but not yet returned as a frame (a frame in progress).
  std::size_t pendingBytes() const { return buffer_.size() - consumed_; }

 private:
  std::string buffer_;  // received bytes; [consumed_, end) unread
  std::size_t consumed_ = 0;
};

}  // namespace windowframing
