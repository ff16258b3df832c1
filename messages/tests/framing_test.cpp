// The length-delimited framing of envelopes: frames survive any split of
// the stream, and broken input (oversize or malformed lengths, bytes that
// are not an envelope) is refused with FrameError without reading past
// what arrived.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windowframing/framing.h"

namespace {

using cefclient_messages::windowMessage;
using windowframing::FrameDecoder;
using windowframing::FrameError;

windowMessage titled(const std::string& id, const std::string& title) {
  windowMessage message;
  message.set_windowid(id);
  message.mutable_title()->set_title(title);
  return message;
}

std::vector<windowMessage> decodeAll(FrameDecoder& decoder) {
  std::vector<windowMessage> messages;
  while (auto message = decoder.nextEnvelope()) messages.push_back(*message);
  return messages;
}

TEST(FramingTest, FramesSurviveEverySplitOfTheStream) {
  const std::string stream =
      windowframing::encodeFrame(titled("a", "one")) +
      windowframing::encodeFrame(titled("b", "")) +
      windowframing::encodeFrame(titled("c", std::string(300, 'x')));
  for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk) {
    SCOPED_TRACE("chunk " + std::to_string(chunk));
    FrameDecoder decoder;
    std::vector<windowMessage> got;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      const std::string piece = stream.substr(at, chunk);
      decoder.feed(piece.data(), piece.size());
      for (auto& m : decodeAll(decoder)) got.push_back(m);
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].title().title(), "one");
    EXPECT_EQ(got[1].windowid(), "b");
    EXPECT_EQ(got[2].title().title().size(), 300u);
    EXPECT_EQ(decoder.pendingBytes(), 0u);
  }
}

TEST(FramingTest, LengthPrefixIsAVarint) {
  windowMessage message;
  message.set_windowid("w");
  EXPECT_EQ(windowframing::encodeFrame(message),
            std::string("\x03\x0a\x01w", 4));
}

TEST(FramingTest, IncompleteFramesWaitForMoreBytes) {
  const std::string frame = windowframing::encodeFrame(titled("w", "t"));
  const std::string cases[] = {
      "",                                 // nothing yet
      std::string("\x80", 1),             // a length still being written
      frame.substr(0, frame.size() - 1),  // all but the last byte
      std::string("\xff\xff\x01", 3),     // a long frame barely begun
  };
  for (const auto& bytes : cases) {
    FrameDecoder decoder;
    decoder.feed(bytes.data(), bytes.size());
    EXPECT_FALSE(decoder.nextPayload());
    EXPECT_EQ(decoder.pendingBytes(), bytes.size());
  }
}

struct BrokenCase {
  const char* name;
  std::string bytes;
};

TEST(FramingTest, BrokenFramesAreRefused) {
  const BrokenCase cases[] = {
      // 64 MiB + 1 as a varint: refused before any of the frame arrives.
      {"over the limit", std::string("\x81\x80\x80\x20", 4)},
      {"huge length", std::string("\xff\xff\xff\xff\xff\xff\xff\xff\x7f", 9)},
      {"length prefix of eleven bytes", std::string(11, '\xff')},
      {"not a message", std::string("\x03\xff\xff\xff", 4)},
      {"envelope without its window id", std::string("\x02\x12\x00", 3)},
      {"truncated field inside", std::string("\x03\x0a\x05w", 4)},
      {"sub-message lacking a required field",
       std::string("\x07\x0a\x01w\x22\x02\x08\x01", 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameDecoder decoder;
    decoder.feed(c.bytes.data(), c.bytes.size());
    EXPECT_THROW(decoder.nextEnvelope(), FrameError);
  }
}

TEST(FramingTest, LargestFrameIsAcceptedAndOneByteMoreIsNot) {
  windowMessage message;
  message.set_windowid("w");
  // windowId (tag, length, "w") and the title sub-message (tag, 4-byte
  // length, inner tag, 4-byte length, text) fill the limit exactly.
  const std::size_t overhead = 3 + 1 + 4 + 1 + 4;
  message.mutable_title()->set_title(
      std::string(windowframing::kMaxFrameSize - overhead, 't'));
  ASSERT_EQ(message.ByteSizeLong(), windowframing::kMaxFrameSize);
  const std::string frame = windowframing::encodeFrame(message);
  FrameDecoder decoder;
  decoder.feed(frame.data(), frame.size());
  EXPECT_TRUE(decoder.nextEnvelope());

  message.mutable_title()->mutable_title()->push_back('t');
  std::string out;
  EXPECT_THROW(windowframing::appendFrame(out, message), FrameError);
  EXPECT_TRUE(out.empty());
}

TEST(FramingTest, UninitialisedMessagesAreNotSent) {
  windowMessage message;  // no window id
  std::string out;
  EXPECT_THROW(windowframing::appendFrame(out, message), FrameError);
}

}  // namespace
