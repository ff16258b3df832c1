/*
 * Implements the varint-prefixed framing declared in the header. Encoding checks the message, then
 * writes the varint length followed by the serialised bytes. Decoding keeps received bytes in
 * buffer_ and reads a prefix from the unread part. It advances consumed_ only once a whole frame
 * is present, so a partial frame is left in place for the next feed. nextEnvelope runs
 * parseEnvelope on what nextPayload returns.
 */
#include "windowframing/framing.h"

#include <cstring>

namespace windowframing {
namespace {

constexpr std::size_t kMaxVarintBytes = 10;

// Seven bits per byte, lowest first, with the high bit set on every byte but the last: 300 becomes
// 0xAC (44 | 0x80), then 0x02.
void appendVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

struct LengthPrefix {
  std::uint64_t length;
  std::size_t bytes;  // how many bytes the prefix took
};

// Decodes a varint at the start of `data`; nothing while it is incomplete.
std::optional<LengthPrefix> readLengthPrefix(std::string_view data) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    // A tenth byte is the most a 64-bit value can need; if there is still no terminating byte by
    // then, the prefix is refused below.
    if (i == kMaxVarintBytes) break;
    const auto byte = static_cast<unsigned char>(data[i]);
    value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
    if (!(byte & 0x80)) return LengthPrefix{value, i + 1};
  }
  // Reached only when no terminating byte was found: ten or more bytes means the prefix is too
  // long, while fewer means it may still be arriving.
  if (data.size() >= kMaxVarintBytes) {
    throw FrameError("frame length prefix is longer than ten bytes");
  }
  return std::nullopt;
}

}  // namespace

void appendFrame(std::string& out,
                 const cefclient_messages::windowMessage& message) {
  if (!message.IsInitialized()) {
    throw FrameError("window message lacks required fields");
  }
  // ByteSizeLong caches the sizes that SerializeWithCachedSizesToArray relies on, so it must come
  // first. Both checks run before out is touched, leaving out unchanged on a throw.
  const std::size_t size = message.ByteSizeLong();
  if (size > kMaxFrameSize) {
    throw FrameError("window message of " + std::to_string(size) +
                     " bytes is over the frame limit");
  }
  appendVarint(out, size);
  const std::size_t start = out.size();
  out.resize(start + size);
  message.SerializeWithCachedSizesToArray(
      reinterpret_cast<std::uint8_t*>(out.data() + start));
}

std::string encodeFrame(const cefclient_messages::windowMessage& message) {
  std::string out;
  appendFrame(out, message);
  return out;
}

cefclient_messages::windowMessage parseEnvelope(std::string_view payload) {
  cefclient_messages::windowMessage message;
  // ParseFromArray also fails when a required field is missing, which is how an uninitialised
  // envelope is refused here.
  if (!message.ParseFromArray(payload.data(),
                              static_cast<int>(payload.size()))) {
    throw FrameError("frame of " + std::to_string(payload.size()) +
                     " bytes is not a complete window message");
  }
  return message;
}

void FrameDecoder::feed(const char* data, std::size_t size) {
  // Drop what has been returned before growing, so the buffer holds at most
  // one frame in progress plus what arrived with it.
  if (consumed_ > 0) {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  buffer_.append(data, size);
}

std::optional<std::string> FrameDecoder::nextPayload() {
  const std::string_view unread = std::string_view(buffer_).substr(consumed_);
  const auto prefix = readLengthPrefix(unread);
  if (!prefix) return std::nullopt;
  // Checked before waiting for the body, so an oversized length is refused without buffering any
  // of the frame.
  if (prefix->length > kMaxFrameSize) {
    throw FrameError("frame length " + std::to_string(prefix->length) +
                     " is over the limit of " + std::to_string(kMaxFrameSize));
  }
  const std::size_t length = static_cast<std::size_t>(prefix->length);
  // prefix->bytes never exceeds unread.size(), so the subtraction cannot wrap. A short body
  // returns nothing and leaves consumed_ as it was.
  if (unread.size() - prefix->bytes < length) return std::nullopt;
  std::string payload(unread.substr(prefix->bytes, length));
  // The buffer is only compacted by the next feed, so pendingBytes and later reads rely on
  // consumed_.
  consumed_ += prefix->bytes + length;
  return payload;
}

std::optional<cefclient_messages::windowMessage> FrameDecoder::nextEnvelope() {
  const auto payload = nextPayload();
  if (!payload) return std::nullopt;
  return parseEnvelope(*payload);
}

}  // namespace windowframing
