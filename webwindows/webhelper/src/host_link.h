// The helper's side of its link to the host: envelopes arrive framed on
// standard input and leave framed on standard output.
//
// Threading: the GTK main thread only; input is read from a main-loop watch.
// The link ends (and the helper with it) when the host closes the input,
// sends a frame that cannot be read, or stops reading the output.
#pragma once

#include <functional>

#include "cefclient_messages.pb.h"
#include "windowframing/framing.h"

namespace webhelper {

class HostLink {
 public:
  using Handler = std::function<void(cefclient_messages::windowMessage)>;

  // Reads from `inputFd`, writes to `outputFd`; `onMessage` gets each
  // envelope, `onClosed` runs once when the link ends.
  HostLink(int inputFd, int outputFd, Handler onMessage,
           std::function<void()> onClosed);
  ~HostLink();
  HostLink(const HostLink&) = delete;
  HostLink& operator=(const HostLink&) = delete;

  // Sends one envelope to the host. The host drains its end from its main
  // loop, so a blocking write only waits for that. Never throws: an
  // envelope too large for a frame is replaced by an error for its window.
  void send(const cefclient_messages::windowMessage& message);

 private:
  static int onReadable(int fd, unsigned condition, void* self);
  bool readAvailable();
  void deliver(cefclient_messages::windowMessage message);
  void close();

  int inputFd_;
  int outputFd_;
  unsigned watch_ = 0;
  bool closed_ = false;
  windowframing::FrameDecoder decoder_;
  Handler onMessage_;
  std::function<void()> onClosed_;
};

}  // namespace webhelper
