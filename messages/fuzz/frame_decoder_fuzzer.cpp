// libFuzzer entry for the frame decoder, as a command endpoint meets it:
// any bytes, arriving in pieces of any size. Whatever decodes must encode
// and decode again to the same bytes; everything else must be refused with
// FrameError, never with a crash or a read past the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "windowframing/framing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the rest is cut into reads.
  const std::size_t piece = 1 + data[0] % 64;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;

  windowframing::FrameDecoder decoder;
  try {
    for (std::size_t at = 0; at < length; at += piece) {
      decoder.feed(bytes + at, std::min(piece, length - at));
      while (auto message = decoder.nextEnvelope()) {
        const std::string frame = windowframing::encodeFrame(*message);
        windowframing::FrameDecoder again;
        again.feed(frame.data(), frame.size());
        const auto copy = again.nextEnvelope();
        if (!copy ||
            copy->SerializeAsString() != message->SerializeAsString()) {
          std::fprintf(stderr, "a decoded frame did not survive re-encoding\n");
          std::abort();
        }
      }
    }
  } catch (const windowframing::FrameError&) {
    // Refused: the stream is dropped, as a reader would.
  }
  return 0;
}
