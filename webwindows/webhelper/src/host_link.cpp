#include "host_link.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>

#include "callback_guard.h"
#include "windowrules/command_texts.h"

namespace webhelper {

HostLink::HostLink(int inputFd, int outputFd, Handler onMessage,
                   std::function<void()> onClosed)
    : inputFd_(inputFd),
      outputFd_(outputFd),
      onMessage_(std::move(onMessage)),
      onClosed_(std::move(onClosed)) {
  ::fcntl(inputFd_, F_SETFL, ::fcntl(inputFd_, F_GETFL) | O_NONBLOCK);
  watch_ = g_unix_fd_add(
      inputFd_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      reinterpret_cast<GUnixFDSourceFunc>(guarded<&onReadable>), this);
}

HostLink::~HostLink() {
  if (watch_) g_source_remove(watch_);
}

int HostLink::onReadable(int, unsigned, void* self) {
  auto* link = static_cast<HostLink*>(self);
  if (link->readAvailable()) return G_SOURCE_CONTINUE;
  link->watch_ = 0;
  link->close();
  return G_SOURCE_REMOVE;
}

// False when the link has ended.
bool HostLink::readAvailable() {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(inputFd_, buffer, sizeof buffer);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    decoder_.feed(buffer, static_cast<std::size_t>(n));
    try {
      while (auto message = decoder_.nextEnvelope()) {
        deliver(std::move(*message));
        if (closed_) return false;
      }
    } catch (const windowframing::FrameError& error) {
      std::fprintf(stderr,
                   "tarvex-web-helper: unreadable input from the host: %s\n",
                   error.what());
      return false;
    }
  }
}

// One envelope the host sent to its handler; what the handler could not
// do is the host's to hear, not the end of every page.
void HostLink::deliver(cefclient_messages::windowMessage message) {
  const std::string windowId = message.windowid();
  try {
    onMessage_(std::move(message));
  } catch (const std::exception& failure) {
    cefclient_messages::windowMessage error;
    error.set_windowid(windowId);
    error.mutable_command()->set_command(windowrules::texts::error(
        std::string("the page could not carry out a command: ") +
        failure.what()));
    send(error);
  }
}

void HostLink::send(const cefclient_messages::windowMessage& message) {
  if (closed_) return;
  std::string frame;
  try {
    frame = windowframing::encodeFrame(message);
  } catch (const windowframing::FrameError& tooLarge) {
    // The pages' own limits keep their messages and results well below a
    // frame's; whatever still passes one is dropped with an error to the
    // clients, never taken for a broken link.
    cefclient_messages::windowMessage error;
    error.set_windowid(message.windowid());
    error.mutable_command()->set_command(windowrules::texts::error(
        "an answer of the page was too large to send (" +
        std::to_string(message.ByteSizeLong()) + " bytes) and was dropped"));
    frame = windowframing::encodeFrame(error);
  }
  std::size_t written = 0;
  while (written < frame.size()) {
    const ssize_t n =
        ::write(outputFd_, frame.data() + written, frame.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close();
      return;
    }
    written += static_cast<std::size_t>(n);
  }
}

void HostLink::close() {
  if (closed_) return;
  closed_ = true;
  if (onClosed_) onClosed_();
}

}  // namespace webhelper
