// libFuzzer entry for the window host's command endpoint as a client meets
// it: any bytes, cut into reads of any size, go through the frame decoder,
// and each envelope that comes out is routed as the endpoint routes it.
// The same bytes, parsed without the initialisation test, are routed too,
// so envelopes that lack required fields reach the router as well.
//
// Properties: routing never throws; a refusal has a reason, and every
// reply the endpoint would send is an envelope a client can decode again;
// an envelope routed to a window passes the range checks again here, so a
// value the window cannot take is never let through; newWindow and the
// host's list are taken only alone, so nothing beside them is dropped.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "windowframing/framing.h"
#include "windowrules/command_routing.h"

namespace {

using windowrules::CommandAction;
using windowrules::Envelope;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "window command property broken: %s\n", what);
  std::abort();
}

// A reply as a client reads it: framed, decoded, and unchanged.
void requireDecodable(const Envelope& reply) {
  const std::string frame = windowframing::encodeFrame(reply);
  windowframing::FrameDecoder client;
  client.feed(frame.data(), frame.size());
  const auto copy = client.nextEnvelope();
  if (!copy || copy->SerializeAsString() != reply.SerializeAsString()) {
    broken("a reply does not decode to itself");
  }
}

bool within(int value, int low, int high) {
  return value >= low && value <= high;
}

template <class Size>
bool sizeFits(const Size& s) {
  return within(s.width(), 1, 32767) && within(s.height(), 1, 32767);
}

template <class Rectangle>
bool rectangleFits(const Rectangle& r) {
  return within(r.x(), -32768, 32767) && within(r.y(), -32768, 32767) &&
         sizeFits(r);
}

bool holdsNul(const std::string& text) {
  return text.find('\0') != std::string::npos;
}

// What a window must never be handed, checked apart from the router.
bool valuesFit(const Envelope& m) {
  return (!m.has_size() || sizeFits(m.size())) &&
         (!m.has_minsize() || sizeFits(m.minsize())) &&
         (!m.has_maxsize() || sizeFits(m.maxsize())) &&
         (!m.has_position() || rectangleFits(m.position())) &&
         (!m.has_outerposition() || rectangleFits(m.outerposition())) &&
         (!m.has_zoomlevel() || within(m.zoomlevel().zoomlevel(), 25, 500)) &&
         (!m.has_screenshotinfo() ||
          (within(m.screenshotinfo().value1(), 0, 1) &&
           within(m.screenshotinfo().value2(), 0, 1) &&
           !holdsNul(m.screenshotinfo().text()))) &&
         (!m.has_url() || !holdsNul(m.url().url())) &&
         (!m.has_icon() || !holdsNul(m.icon().icon())) &&
         (!m.has_printtopdfinfo() || !holdsNul(m.printtopdfinfo().text())) &&
         (!m.has_downloaddir() || !holdsNul(m.downloaddir().directory()));
}

// Whether `m` holds nothing but its id, what `keep` clears and
// fields unknown to the schema: newWindow and the host's list travel alone.
template <class Keep>
bool alone(const Envelope& m, Keep keep) {
  Envelope rest = m;
  rest.clear_windowid();
  keep(rest);
  rest.mutable_unknown_fields()->clear();
  return rest.ByteSizeLong() == 0;
}

void route(const Envelope& message, bool everyIdOpen) {
  const auto isOpen = [everyIdOpen](const std::string& id) {
    return everyIdOpen || id == "window-7-1" || id == "window-7-2";
  };
  const auto route = windowrules::routeCommand(message, isOpen);
  switch (route.action) {
    case CommandAction::Refuse:
      if (route.reason.empty()) broken("a refusal without a reason");
      requireDecodable(
          windowrules::errorReply(message.windowid(), route.reason));
      return;
    case CommandAction::OpenWindow:
      if (!message.IsInitialized() || !message.has_newwindowinfo() ||
          message.newwindowinfo().text1().empty() ||
          !within(message.newwindowinfo().value3(), 1, 32767) ||
          !within(message.newwindowinfo().value4(), 1, 32767) ||
          holdsNul(message.newwindowinfo().text1())) {
        broken("a window would open from an unusable newWindow");
      }
      if (!alone(message, [](Envelope& m) { m.clear_newwindowinfo(); })) {
        broken("a command beside newWindow would be dropped");
      }
      requireDecodable(windowrules::openedReply(message, "window-7-3"));
      return;
    case CommandAction::ListWindows:
      if (message.windowid() != windowrules::kHostAddress) {
        broken("a window's envelope was taken for the host's");
      }
      if (!alone(message, [](Envelope& m) { m.clear_command(); })) {
        broken("a command beside list would be dropped");
      }
      requireDecodable(
          windowrules::windowListReply({"window-7-1", "window-7-2"}));
      return;
    case CommandAction::TellScale:
      if (message.windowid() != windowrules::kHostAddress) {
        broken("a window's envelope was taken for the host's");
      }
      if (!alone(message, [](Envelope& m) { m.clear_command(); })) {
        broken("a command beside scale would be dropped");
      }
      requireDecodable(windowrules::scaleReply(2));
      return;
    case CommandAction::CommandWindow:
      if (!message.IsInitialized() || !isOpen(message.windowid()) ||
          !valuesFit(message)) {
        broken("a window would be handed an envelope it cannot take");
      }
      return;
  }
  broken("an action outside the known ones");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the rest is cut into reads, and whether
  // every window id counts as open (so the value checks are reached
  // without guessing an id).
  const std::size_t piece = 1 + data[0] % 64;
  const bool everyIdOpen = (data[0] & 0x80) != 0;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;

  windowframing::FrameDecoder decoder;
  try {
    for (std::size_t at = 0; at < length; at += piece) {
      decoder.feed(bytes + at, std::min(piece, length - at));
      while (auto message = decoder.nextEnvelope())
        route(*message, everyIdOpen);
    }
  } catch (const windowframing::FrameError&) {
    // Refused: the endpoint closes that client.
  }

  Envelope partial;
  if (partial.ParsePartialFromArray(bytes, static_cast<int>(length))) {
    route(partial, everyIdOpen);
  }
  return 0;
}
